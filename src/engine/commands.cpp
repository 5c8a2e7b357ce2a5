// src/engine/commands.cpp
// Command glue of the engine: start, stop, threads, backlog, status.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "engine/engine.h"

namespace brenk::engine {
namespace {

using app::Json;

asio::awaitable<Result<Json>> invoke_engine_start(app::App& app, nlohmann::json) {
  if (auto started = co_await start_engine(app); !started) co_return started.error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_stop(app::App& app, nlohmann::json) {
  co_await stop_engine(app);
  co_return Json(nullptr);
}

// The front end stores the new `threads` first; a restart reads it.
asio::awaitable<Result<Json>> invoke_engine_set_threads(app::App& app, nlohmann::json) {
  if (engine_state(app).current_run()) {
    if (auto started = co_await start_engine(app); !started) co_return started.error();
  }
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_set_auto_process_backlog(app::App& app, nlohmann::json args) {
  auto backlog = app::arg<bool>(args, "engine_set_auto_process_backlog", "processBacklog");
  if (!backlog) co_return backlog.error();
  EngineState& state = engine_state(app);
  state.process_backlog_->write(*backlog);
  state.wake_queue();
  co_await emit_engine_status(app);
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_get_status(app::App& app, nlohmann::json) {
  co_return serialize_engine_status(co_await build_engine_status(app));
}

Result<Json> invoke_get_max_threads(app::App&, const nlohmann::json&) { return Json(get_max_threads()); }

}  // namespace

std::vector<app::CommandSpec> engine_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("engine_start", invoke_engine_start));
  commands.push_back(app::task_command("engine_stop", invoke_engine_stop));
  commands.push_back(app::task_command("engine_set_threads", invoke_engine_set_threads));
  commands.push_back(app::task_command("engine_set_auto_process_backlog", invoke_engine_set_auto_process_backlog));
  commands.push_back(app::task_command("engine_get_status", invoke_engine_get_status));
  commands.push_back(app::main_command("get_max_threads", invoke_get_max_threads));
  return commands;
}

}  // namespace brenk::engine
