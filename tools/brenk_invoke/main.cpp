// tools/brenk_invoke/main.cpp
// brenk-invoke: runs commands through the real dispatcher without a window,
// against the data folder named by XDG_DATA_HOME (else ~/.local/share).
//
//   brenk-invoke [options] <command> '<json args>' [<command> '<json args>' ...]
//
// Options:
//   --wait-events NAME   after the commands, wait until an event NAME was
//                        emitted (repeatable; counts repeat: give a name twice
//                        to wait for two of them)
//   --linger MS          after the commands (and waits), keep running MS ms
//                        so events of background work are printed
//   --timeout MS         how long each answer and each wait may take (30000)
//   --no-background      do not start the background tasks
//   --service NAME=URL   use URL as the base address of the outside service
//                        NAME (gw2api, wingman, github, forum, ...); https,
//                        or http on a loopback host (repeatable)
//
// Output, one line each, in the order they happen:
//   answer <command> <json>     a command's value
//   error <command> <text>      a command's error text
//   event <name> <json>         an emitted event (null when it has none)
// Log lines go to standard error and to logs/brenk.log.
//
// Exit status: 0 every command answered a value; 1 some command answered an
// error; 2 bad usage or start-up failed; 3 a wait or answer timed out.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app/prewritten.h"
#include "app/services.h"
#include "support/logging.h"
#include "shell/shell.h"

namespace {

std::mutex g_out_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(g_out_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints every event as it comes and counts them for --wait-events.
class PrintingSink final : public brenk::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    print_line(fmt::format("event {} {}", name, payload.dump()));
    {
      std::lock_guard lock(mutex_);
      ++counts_[std::string(name)];
    }
    changed_.notify_all();
  }

  bool wait_for(const std::string& name, std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return counts_[name] >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::size_t> counts_;
};

int usage(const char* message) {
  std::fprintf(stderr, "brenk-invoke: %s\n", message);
  std::fprintf(stderr,
               "usage: brenk-invoke [--wait-events NAME]... [--linger MS] [--timeout MS] [--no-background]\n"
               "                    [--service NAME=URL]...\n"
               "                    <command> '<json args>' [<command> '<json args>' ...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> wait_events;
  long linger_ms = 0;
  long timeout_ms = 30000;
  bool background = true;
  std::vector<std::string> services;
  std::vector<std::pair<std::string, nlohmann::json>> calls;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto number = [&](long& out) -> bool {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      out = std::strtol(argv[++i], &end, 10);
      return end != nullptr && *end == '\0' && out >= 0;
    };
    if (arg == "--wait-events") {
      if (i + 1 >= argc) return usage("--wait-events needs an event name");
      wait_events.emplace_back(argv[++i]);
    } else if (arg == "--linger") {
      if (!number(linger_ms)) return usage("--linger needs a number of milliseconds");
    } else if (arg == "--timeout") {
      if (!number(timeout_ms)) return usage("--timeout needs a number of milliseconds");
    } else if (arg == "--no-background") {
      background = false;
    } else if (arg == "--service") {
      if (i + 1 >= argc) return usage("--service needs NAME=URL");
      services.emplace_back(argv[++i]);
    } else if (arg == "--help" || arg == "-h") {
      usage("runs commands through the dispatcher");
      return 0;
    } else {
      if (i + 1 >= argc) return usage("every command needs a JSON arguments object");
      nlohmann::json args;
      try {
        args = nlohmann::json::parse(argv[i + 1]);
      } catch (const nlohmann::json::exception& e) {
        return usage(fmt::format("arguments of {} are not JSON: {}", arg, e.what()).c_str());
      }
      calls.emplace_back(std::string(arg), std::move(args));
      ++i;
    }
  }
  if (calls.empty() && wait_events.empty() && linger_ms == 0) return usage("no command given");

  auto paths = brenk::app::AppPaths::from_environment();
  brenk::LoggingOptions logging;
  logging.console = brenk::ConsoleLog::Stderr;
  if (auto logged = brenk::app::init_logging(paths, logging); !logged) {
    std::fprintf(stderr, "brenk-invoke: cannot start logging: %s\n", logged.error().message.c_str());
    return 2;
  }

  auto sink = std::make_shared<PrintingSink>();
  brenk::app::App app(paths, sink);
  for (const auto& service : services) {
    if (auto set = brenk::app::services(app).set_from_argument(service); !set) return usage(set.error().message.c_str());
  }
  // The harness ends after its calls; an installed update is not restarted.
  brenk::shell::register_managed_state(app, [] { print_line("restart requested"); });
  if (auto started = brenk::shell::start_core(app); !started) {
    std::fprintf(stderr, "brenk-invoke: Failed to setup app: %s\n", started.error().message.c_str());
    return 2;
  }
  if (background) brenk::shell::start_background_tasks(app);

  auto dispatcher = brenk::app::Dispatcher::create(app, brenk::shell::all_commands());
  if (!dispatcher) {
    std::fprintf(stderr, "brenk-invoke: %s\n", dispatcher.error().message.c_str());
    return 2;
  }

  int status = 0;
  for (auto& [name, args] : calls) {
    auto answered = std::make_shared<std::promise<brenk::Result<brenk::app::Json>>>();
    auto future = answered->get_future();
    dispatcher->invoke(name, std::move(args), [answered](brenk::Result<brenk::app::Json> answer) {
      answered->set_value(std::move(answer));
    });
    if (future.wait_for(std::chrono::milliseconds(timeout_ms)) != std::future_status::ready) {
      print_line(fmt::format("error {} no answer within {} ms", name, timeout_ms));
      return 3;
    }
    auto answer = future.get();
    if (answer) {
      print_line(fmt::format("answer {} {}", name, brenk::app::answer_text(*answer)));
    } else {
      print_line(fmt::format("error {} {}", name, answer.error().message));
      status = 1;
    }
  }

  std::map<std::string, std::size_t> wanted;
  for (const auto& name : wait_events) {
    std::size_t count = ++wanted[name];
    if (!sink->wait_for(name, count, std::chrono::milliseconds(timeout_ms))) {
      print_line(fmt::format("error --wait-events {} not emitted within {} ms", name, timeout_ms));
      return 3;
    }
  }
  if (linger_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
  return status;
}
