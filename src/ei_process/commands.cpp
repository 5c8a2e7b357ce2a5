// src/ei_process/commands.cpp
#include "app/app.h"
#include "app/dispatcher.h"
#include "ei_process/ei_process.h"

namespace brenk::ei_process {

// Registers the reset_ei_config_files command. Its handler ignores the arguments, removes the
// files through run_blocking while the coroutine waits, and answers with JSON null or the error it
// got back.
std::vector<app::CommandSpec> ei_process_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command(
      "reset_ei_config_files", [](app::App& app, nlohmann::json) -> asio::awaitable<Result<app::Json>> {
        auto reset = co_await app.runtime().run_blocking([&app] { return reset_ei_config_files(app); });
        if (!reset) co_return reset.error();
        co_return app::Json(nullptr);
      }));
  return commands;
}

}  // namespace brenk::ei_process
