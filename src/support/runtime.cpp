// src/support/runtime.cpp
#include "support/runtime.h"

#include <algorithm>

#include "support/logging.h"

namespace brenk {

namespace {

unsigned default_workers() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::clamp(cores, 2u, 8u);
}

// Blocking work includes long waits (a parser build, a pooled connection
// held while a transaction runs); a generous fixed pool keeps one slow job
// from starving the rest.
unsigned default_blocking() {
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max(8u, cores * 2);
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : work_(asio::make_work_guard(io_)),
      blocking_(options.blocking_threads ? options.blocking_threads : default_blocking()) {
  unsigned count = options.worker_threads ? options.worker_threads : default_workers();
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] {
      // Task bodies catch their own exceptions (spawn logs them); anything
      // reaching here is a bug in a raw handler, which is logged and the
      // thread goes back to serving the queue.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (const std::exception& e) {
          logger("app_lib::runtime").error("Unhandled exception on runtime thread: {}", e.what());
        } catch (...) {
          logger("app_lib::runtime").error("Unhandled exception on runtime thread");
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  std::call_once(stopped_, [this] {
    work_.reset();
    io_.stop();
    for (auto& thread : workers_) {
      if (thread.joinable()) thread.join();
    }
    blocking_.stop();
    blocking_.join();
  });
}

void Runtime::spawn(asio::awaitable<void> task, std::string_view what) {
  asio::co_spawn(io_, std::move(task), [name = std::string(what)](std::exception_ptr error) {
    if (!error) return;
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      logger("app_lib::runtime").error("Task {} failed: {}", name, e.what());
    } catch (...) {
      logger("app_lib::runtime").error("Task {} failed with an unknown exception", name);
    }
  });
}

}  // namespace brenk
