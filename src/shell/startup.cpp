// src/shell/startup.cpp
#include "app_db/app_db.h"
#include "engine/engine.h"
#include "guilds/guilds.h"
#include "patches/patches.h"
#include "rss/rss.h"
#include "settings/settings.h"
#include "shell/shell.h"
#include "support/logging.h"
#include "updates/updates.h"
#include "workers/workers.h"

namespace brenk::shell {

// The database is usable once its schema is in place; the news-feed cache
// table and the shipped patch list follow, as part of the same start-up
// step.
Status open_database(app::App& app) {
  BRENK_TRY(app_db::init_app_db(app));
  auto pool = app_db::app_db_pool(app);
  if (!pool) return std::move(pool).error();
  {
    auto lease = pool->acquire();
    if (!lease) return lease.error().prefixed("Cannot ensure rss_cache exists");
    BRENK_TRY(rss::ensure_rss_cache_table(lease->connection()));
  }
  BRENK_TRY(patches::ensure_patch_sync_meta(*pool));
  return patches::seed_default_patches(*pool);
}

void register_managed_state(app::App& app, std::function<void()> restart) {
  updates::register_app_update_state(app, std::move(restart));
  engine::register_engine_state(app);
  patches::register_patch_sync_state(app);
}

Status start_core(app::App& app) {
  logger("app_lib").info("Version: {}", BRENK_VERSION);
  settings::write_settings_defaults(app);
  if (auto opened = open_database(app); !opened) {
    logger("app_lib").error("Failed to initialize app database: {}", opened.error().message);
    return opened;
  }
  return {};
}

void start_background_tasks(app::App& app) {
  // In this order: patch-era synchronisation, news-feed refresh, scanner,
  // upload worker, guild worker.
  app.runtime().spawn(patches::run_patch_auto_sync(app), "patch auto-sync");
  app.runtime().spawn(rss::refresh_feeds_at_startup(app), "news feed refresh");
  app.runtime().spawn(workers::run_scanner(app), "scanner");
  app.runtime().spawn(workers::run_uploader(app), "uploader");
  app.runtime().spawn(guilds::run_guild_worker(app), "guild worker");
}

}  // namespace brenk::shell
