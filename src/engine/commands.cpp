// src/engine/commands.cpp
// Command glue of the engine: start, stop, threads, backlog, status,
// memory. The file commands (engine_queue_file, engine_process_file) span
// the engine and the upload worker and live in shell/manual.cpp.
#include <unistd.h>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "engine/detail/work.h"
#include "engine/detail/memory.h"

namespace brenk::engine {
namespace {

using app::Json;

// Failure of the start becomes the command's error; success carries no data, so the answer is
// null.
asio::awaitable<Result<Json>> invoke_engine_start(app::App& app, nlohmann::json) {
  if (auto started = co_await start_engine(app); !started) co_return started.error();
  co_return Json(nullptr);
}

// The answer is held back until stop_engine has finished. That call hands back no outcome here, so
// none is reported.
asio::awaitable<Result<Json>> invoke_engine_stop(app::App& app, nlohmann::json) {
  co_await stop_engine(app);
  co_return Json(nullptr);
}

// The front end stores the new `threads` first; a restart reads it.
asio::awaitable<Result<Json>> invoke_engine_set_threads(app::App& app, nlohmann::json) {
  // With no run present nothing is started: changing the thread count must not switch the engine
  // on, and the next start picks up the stored value.
  if (engine_state(app).current_run()) {
    if (auto started = co_await start_engine(app); !started) co_return started.error();
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_set_auto_process_backlog(app::App& app, nlohmann::json args) {
  // Parsed before any state is touched, so a missing or malformed argument leaves the switch as it
  // was.
  auto backlog = app::arg<bool>(args, "engine_set_auto_process_backlog", "processBacklog");
  if (!backlog) co_return backlog.error();
  EngineState& state = engine_state(app);
  // Written before the wake-up, so that a queue loop roused by it finds the new value. Without the
  // wake-up an idle loop could sleep out its wait, 2 s by default, before noticing older logs.
  state.process_backlog->write(*backlog);
  state.wake_queue();
  co_await emit_engine_status(app);
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_get_status(app::App& app, nlohmann::json) {
  co_return serialize_engine_status(co_await build_engine_status(app));
}

// Twice the physical cores: a machine with 8 answers 16.
Result<Json> invoke_get_max_threads(app::App&, const nlohmann::json&) { return Json(get_max_threads()); }

// Runs without suspending, as its figures are short synchronous reads. The process passes its own
// pid so that its resident memory is reported beside the parsers'.
Result<Json> invoke_engine_get_memory_report(app::App& app, const nlohmann::json&) {
  EngineState& state = engine_state(app);
  return serialize_memory_report(
      build_memory_report(state, memory_source_of(state), static_cast<uint32_t>(::getpid())));
}

Result<Json> invoke_engine_get_total_memory_bytes(app::App& app, const nlohmann::json&) {
  // Unreadable figures give 0 here, not an error, so a caller must treat 0 as unknown.
  return Json(memory_source_of(engine_state(app)).system_memory().total_bytes);
}

}  // namespace

// Handlers that await are coroutines and go through task_command; the plain functions, which
// return their result directly, go through main_command.
std::vector<app::CommandSpec> engine_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("engine_start", invoke_engine_start));
  commands.push_back(app::task_command("engine_stop", invoke_engine_stop));
  commands.push_back(app::task_command("engine_set_threads", invoke_engine_set_threads));
  commands.push_back(app::task_command("engine_set_auto_process_backlog", invoke_engine_set_auto_process_backlog));
  commands.push_back(app::task_command("engine_get_status", invoke_engine_get_status));
  commands.push_back(app::main_command("get_max_threads", invoke_get_max_threads));
  commands.push_back(app::main_command("engine_get_memory_report", invoke_engine_get_memory_report));
  commands.push_back(app::main_command("engine_get_total_memory_bytes", invoke_engine_get_total_memory_bytes));
  return commands;
}

}  // namespace brenk::engine
