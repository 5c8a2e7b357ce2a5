// src/app/startup.cpp
#include "app/startup.h"

#include "support/logging.h"
#include "app_db/app_db.h"
#include "guilds/guilds.h"
#include "patches/patches.h"
#include "rss/rss.h"
#include "settings/settings.h"
#include "workers/workers.h"

namespace brenk::app {

// Brings the application up in two steps: start_core prepares the settings and the database, then
// start_background_tasks spawns the areas' coroutines on the runtime. A database failure is logged
// and returned, and the caller must then not go on to the second step.
Status start_core(App& app) {
  logger("app_lib").info("Version: {}", BRENK_VERSION);
  settings::write_settings_defaults(app);
  if (auto opened = app_db::init_app_db(app); !opened) {
    logger("app_lib").error("Failed to initialize app database: {}", opened.error().message);
    return opened;
  }
  return {};
}

void start_background_tasks(App& app) {
  // In this order, as each area lands: patch-era synchronisation, news-feed
  // refresh, scanner, upload worker, guild worker.
  app.runtime().spawn(patches::run_patch_auto_sync(app), "patch auto-sync");
  // Spawning fixes only the order of the calls; a task cannot rely on an earlier one having
  // finished.
  app.runtime().spawn(rss::refresh_feeds_at_startup(app), "news feed refresh");
  app.runtime().spawn(workers::run_scanner(app), "scanner");
  app.runtime().spawn(workers::run_uploader(app), "uploader");
  app.runtime().spawn(guilds::run_guild_worker(app), "guild worker");
}

}  // namespace brenk::app
