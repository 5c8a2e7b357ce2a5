// src/shell/command_table.cpp
// Every area's command table, joined; an area adds one line here. A name
// that no table holds answers "Command {} not found".
#include "api_keys/api_keys.h"
#include "autostart/autostart.h"
#include "ei_install/ei_install.h"
#include "ei_process/ei_process.h"
#include "engine/engine.h"
#include "groups/groups.h"
#include "local_logs/download/download.h"
#include "local_logs/html_report.h"
#include "local_logs/local_logs.h"
#include "local_logs/maintenance.h"
#include "local_logs/report.h"
#include "patches/patches.h"
#include "rss/rss.h"
#include "settings/settings.h"
#include "shell/manual.h"
#include "shell/shell.h"
#include "shell/windows.h"
#include "tags/tags.h"
#include "updates/updates.h"
#include "workers/workers.h"

namespace brenk::shell {

using app::CommandSpec;

// Moves the specs from each area's table function into one vector, keeping the order of the calls
// and, within a table, its own order. Names are not compared here, so a name held by two tables
// would appear twice in the result. Where a table needs a function of another area, it receives it
// as an argument.
std::vector<CommandSpec> all_commands() {
  std::vector<CommandSpec> all;
  auto add = [&all](std::vector<CommandSpec> table) {
    for (auto& spec : table) all.push_back(std::move(spec));
  };
  add(shell_commands());
  add(window_commands());
  add(settings::settings_commands());
  add(autostart::autostart_commands());
  add(ei_process::ei_process_commands());
  add(ei_process::elite_insights_commands());
  add(ei_install::ei_install_commands());
  add(updates::updates_commands());
  add(engine::engine_commands());
  add(manual_commands());
  add(workers::workers_commands());
  add(local_logs::debug_commands());
  add(local_logs::source_commands());
  add(local_logs::report_commands());
  // The lambda fixes upload to false, which skips both the manual upload switches and the
  // upload-only shortcut in process_file_now. A log whose status is already 'parsed' therefore
  // goes on to engine::process_log_by_hand again.
  add(local_logs::html_report_commands(
      [](app::App& app, std::string path) { return process_file_now(app, std::move(path), false); }));
  add(local_logs::maintenance_commands(engine::emit_engine_status_after_change));
  add(patches::patches_commands());
  add(api_keys::api_keys_commands());
  add(tags::tags_commands(local_logs::emit_stored_row));
  add(groups::groups_commands());
  add(rss::rss_commands());
  add(local_logs::local_logs_commands());
  return all;
}

}  // namespace brenk::shell
