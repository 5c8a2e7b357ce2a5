// src/workers/commands.cpp
// Command glue of the full scan: engine_rescan and files_scan_zevtc.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "settings/settings.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

using app::Json;

asio::awaitable<Result<Json>> invoke_engine_rescan(app::App& app, nlohmann::json) {
  // Unlike the scanner task: stored order, repeats kept, no existence test.
  std::vector<std::string> dirs = co_await app.runtime().run_blocking([&app] { return settings::scan_directories(app); });
  if (dirs.empty()) co_return fail("No scan directories configured");
  uint64_t added = 0;
  for (auto& dir : dirs) added += co_await run_full_scan(app, std::move(dir));
  co_return Json(added);
}

Result<Json> invoke_files_scan_zevtc(app::App&, const nlohmann::json& args) {
  auto dir = app::path_arg(args, "files_scan_zevtc", "scanDir");
  if (!dir) return dir.error();
  return files_scan_zevtc(*dir);
}

}  // namespace

std::vector<app::CommandSpec> workers_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("engine_rescan", invoke_engine_rescan));
  commands.push_back(app::main_command("files_scan_zevtc", invoke_files_scan_zevtc));
  return commands;
}

}  // namespace brenk::workers
