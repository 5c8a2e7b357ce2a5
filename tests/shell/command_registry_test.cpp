// tests/shell/command_registry_test.cpp
// The front end's 109 command names. Areas register theirs as they are
// built; this test shows which are still missing and checks that nothing
// else is registered and that the 13 main-thread commands run as such.
#include <set>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app {
namespace {

using shell::all_commands;

// The set is built on the first call and lives until the program ends, so the reference stays
// valid. A registered name found here must be of kind Main, and one not found here must be of kind
// Task; moving a command between the two kinds means changing this list as well.
const std::set<std::string>& main_thread_names() {
  static const std::set<std::string> names{
      "load_config", "get_setting", "set_setting", "get_all_settings", "files_directory_exists", "app_db_url",
      "autolaunch_get", "autolaunch_set", "engine_get_total_memory_bytes", "engine_get_memory_report",
      "get_max_threads", "files_scan_zevtc", "updates_install"};
  return names;
}

// A vector and not a set, so that a name entered twice is still there to be counted. The names are
// grouped by area, and their order is not checked.
const std::vector<std::string>& all_names() {
  static const std::vector<std::string> names{
      // Application shell
      "load_config", "get_setting", "set_setting", "get_all_settings", "files_directory_exists", "app_db_url",
      "autolaunch_get", "autolaunch_set", "open_debug_window",
      // Processing pipeline
      "engine_start", "engine_stop", "engine_get_status", "engine_get_total_memory_bytes",
      "engine_get_memory_report", "engine_set_threads", "engine_set_auto_process_backlog", "engine_queue_file",
      "engine_process_file", "engine_rescan", "get_max_threads", "files_scan_zevtc", "reset_ei_config_files",
      // Log library
      "local_logs_get_last", "local_logs_get_all", "local_logs_query", "local_logs_get_stats",
      "local_logs_summary_players", "local_logs_summary_player_detail", "local_logs_summary_guilds",
      "local_logs_summary_counts", "local_logs_summary_guild_detail", "local_logs_summary_bosses",
      "local_logs_summary_boss_detail", "local_logs_search_players", "local_logs_get_cache_stats",
      "local_logs_source_exists", "local_logs_delete", "local_logs_reset_failed", "local_logs_delete_failed",
      "local_logs_get_report_by_id", "local_logs_get_report_by_path", "local_logs_get_report_by_hash",
      "local_logs_get_debug_by_id", "local_logs_get_debug_by_path", "local_logs_get_debug_summary_by_id",
      "local_logs_get_debug_summary_by_path", "local_logs_get_debug_tab_page_by_id",
      "local_logs_get_debug_tab_page_by_path", "local_logs_get_debug_ei_json_by_id",
      "local_logs_get_debug_ei_json_by_path", "local_logs_download_evtc", "local_logs_parse_now",
      "local_logs_get_profession_distribution", "local_logs_get_html", "local_logs_get_html_path",
      "local_logs_open_html",
      // Groups and tags
      "get_groups", "get_group", "get_group_guilds", "create_group", "update_group", "delete_group",
      "add_group_member", "remove_group_member", "bulk_set_members", "get_group_exclusions",
      "set_group_exclusions", "export_group", "preview_group_import", "import_group", "get_logs_for_group",
      "get_group_matches", "tags_get_all", "tags_get_active", "tags_get_for_evtc", "tags_create", "tags_update",
      "tags_delete", "tags_activate", "tags_deactivate", "evtc_tags_add", "evtc_tags_add_bulk", "evtc_tags_remove",
      "evtc_tags_remove_bulk", "evtc_tags_set", "tags_get_colors",
      // Game data services
      "get_patches", "add_patch", "update_patch", "reset_patches", "get_patch_sync_status", "sync_from_wingman",
      "local_api_keys_get_all", "local_api_keys_get_default", "local_api_keys_add", "local_api_keys_delete",
      "local_api_keys_set_default", "local_api_keys_refresh",
      // Parser installation and updates
      "ei_get_info", "ei_get_latest_version", "ei_check_updates", "ei_download_install", "ei_auto_update",
      "updates_check", "updates_download", "updates_install",
      // News feeds
      "rss_fetch_feed", "rss_get_cached_feed", "rss_clear_feed_cache",
  };
  return names;
}

// The loop checks in one direction only: what is registered must be listed, but a listed name that
// is not registered passes. This lets areas be added one at a time without breaking the test.
TEST(CommandRegistryTest, EveryRegisteredNameIsAFrontEndCommandOfItsKind) {
  const auto& names = all_names();
  ASSERT_EQ(names.size(), 109u);
  // A set drops duplicates, so an equal size proves that the 109 names all differ.
  ASSERT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 109u);
  // Here the container is already a set, so a repeated name would show as a count below 13.
  ASSERT_EQ(main_thread_names().size(), 13u);

  brenk::testing::TestApp t;
  auto dispatcher = Dispatcher::create(t.app(), all_commands());
  // Nothing below makes sense without a dispatcher, so a failed creation stops the test and prints
  // its reason.
  ASSERT_TRUE(dispatcher) << dispatcher.error().message;

  const std::set<std::string> known(names.begin(), names.end());
  for (const auto& name : dispatcher->names()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(known.count(name)) << "registered name is not one of the front end's commands";
    // The name comes from the dispatcher's own list, so the lookup is expected to find an entry.
    const CommandSpec* spec = dispatcher->find(name);
    const bool main = main_thread_names().count(name) > 0;
    // The expected kind comes from the list above and not from the spec, so a command registered
    // under the wrong kind fails here with its name in the trace.
    EXPECT_EQ(spec->kind, main ? CommandKind::Main : CommandKind::Task);
    // A spec has one handler for each kind, and the one that fits its kind must be set; otherwise
    // the command would be registered with nothing to run. The casts turn both handlers into bool,
    // which gives the two branches a common type.
    EXPECT_TRUE(main ? static_cast<bool>(spec->main) : static_cast<bool>(spec->task));
  }
  // The shell's own commands are all there.
  for (const char* name : {"load_config", "get_setting", "set_setting", "get_all_settings", "files_directory_exists",
                           "app_db_url"}) {
    // The loop above would pass with an empty dispatcher. These six names are therefore required
    // outright, and a finished area can be held to its names in the same way.
    EXPECT_TRUE(dispatcher->contains(name)) << name;
  }
}

}  // namespace
}  // namespace brenk::app
