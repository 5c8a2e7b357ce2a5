// src/support/runtime.h
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <cassert>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace brenk {

//! Thread counts of a Runtime; 0 picks a default from the machine.
struct RuntimeOptions {
  unsigned worker_threads = 0;
  unsigned blocking_threads = 0;
};

//! The shared asynchronous runtime: an io_context served by a small pool of
//! worker threads for coroutines (commands, background tasks), plus a
//! separate pool for blocking work (SQL, hashing, file walks, JSON reading).
//! Coroutines must never block a worker thread for long; they hand such work
//! to run_blocking(). All members are safe from any thread.
class Runtime {
 public:
  explicit Runtime(RuntimeOptions options = {});
  //! Stops the runtime and joins every thread (see stop()).
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  //! Executor of the worker pool; co_spawn onto it or bind timers to it.
  asio::any_io_executor executor() { return io_.get_executor(); }
  asio::io_context& io_context() { return io_; }

  //! True on one of this runtime's worker threads (where blocking is wrong).
  bool running_in_this_thread() const {
    return const_cast<asio::io_context&>(io_).get_executor().running_in_this_thread();
  }

  //! Runs f() on the blocking pool and resumes the awaiting coroutine on its
  //! own executor with f's result; an exception thrown by f is rethrown in
  //! the coroutine.
  //!
  //! g++ 12 trap: a lambda with by-value captures of non-trivial objects
  //! (shared_ptr, string, ...), or any brace-initialised aggregate holding
  //! one, written as a temporary inside a co_await expression is destroyed
  //! twice. Capture by reference (`[&]`), or name the lambda first:
  //!   auto job = [pool = std::move(pool)] { ... };
  //!   auto value = co_await runtime.run_blocking(std::move(job));
  template <class F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>>;

  //! Starts a detached task on the worker pool. An exception escaping it is
  //! logged with `what` and never ends the process.
  void spawn(asio::awaitable<void> task, std::string_view what);

  //! Runs an awaitable to completion on the runtime while the calling thread
  //! waits; rethrows its exception. Only for threads that are not this
  //! runtime's workers (the GTK thread, the harness, blocking-pool threads).
  template <class T>
  T block_on(asio::awaitable<T> task);

  //! Stops the worker pool and the blocking pool and joins their threads;
  //! pending tasks are destroyed without running further. Idempotent; must
  //! not be called from a runtime thread.
  void stop();

  unsigned worker_thread_count() const { return static_cast<unsigned>(workers_.size()); }

 private:
  template <class T>
  static asio::awaitable<void> fulfil(asio::awaitable<T> task, std::promise<T>* promise) {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      promise->set_value();
    } else {
      promise->set_value(co_await std::move(task));
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  std::once_flag stopped_;
};

template <class F>
auto Runtime::run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto& pool = blocking_;
  // The initiations are named locals, not temporaries inside co_await: g++
  // 12 destroys some temporaries of a co_await expression twice.
  if constexpr (std::is_void_v<R>) {
    auto initiation = [&pool, f = std::move(f)](auto handler) mutable {
      asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        try {
          f();
        } catch (...) {
          error = std::current_exception();
        }
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), error]() mutable { std::move(handler)(error); });
      });
    };
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr)>(std::move(initiation),
                                                                                           asio::use_awaitable);
  } else {
    auto initiation = [&pool, f = std::move(f)](auto handler) mutable {
      asio::post(pool, [f = std::move(f), handler = std::move(handler)]() mutable {
        std::exception_ptr error;
        std::optional<R> value;
        try {
          value.emplace(f());
        } catch (...) {
          error = std::current_exception();
        }
        auto executor = asio::get_associated_executor(handler);
        asio::post(executor, [handler = std::move(handler), error, value = std::move(value)]() mutable {
          std::move(handler)(error, std::move(value));
        });
      });
    };
    std::optional<R> result =
        co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, std::optional<R>)>(
            std::move(initiation), asio::use_awaitable);
    co_return std::move(*result);
  }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  assert(!running_in_this_thread() && "block_on on a runtime worker would deadlock");
  std::promise<T> promise;
  auto future = promise.get_future();
  asio::co_spawn(io_, fulfil<T>(std::move(task), &promise), [&promise](std::exception_ptr error) {
    if (error) promise.set_exception(error);
  });
  return future.get();
}

}  // namespace brenk
