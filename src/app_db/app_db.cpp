// src/app_db/app_db.cpp
#include "app_db/app_db.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <shared_mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/files.h"
#include "support/logging.h"

namespace brenk::app_db {

namespace fs = std::filesystem;

namespace {

// The database URL (set once) and the pools registered under URLs. One per
// App: the program has one App, tests one per case.
struct DbRegistry {
  std::mutex url_mutex;
  std::optional<std::string> url;
  std::shared_mutex pools_mutex;
  std::map<std::string, AppDbPool> pools;
};

DbRegistry& registry(app::App& app) { return app.ensure_state<DbRegistry>(); }

bool file_exists(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

Status create_db_dir(const fs::path& dir) {
  if (auto made = create_private_dir(dir); !made) {
    return make_error("Cannot create database directory '{}': {}", dir.string(), made.error().message);
  }
  return {};
}

// Copies `source` to `target` through a temporary name, so that a copy cut
// short never leaves a half file under the database's name.
Status copy_whole(const fs::path& source, const fs::path& target) {
  fs::path partial = target;
  partial += ".partial";
  std::error_code error;
  fs::copy_file(source, partial, fs::copy_options::overwrite_existing, error);
  if (!error) fs::permissions(partial, fs::perms::owner_read | fs::perms::owner_write, error);
  if (!error) fs::rename(partial, target, error);
  if (error) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    return Error(error.message());
  }
  return {};
}

// Moves a database that older versions kept in the config folder. The
// companions go first and the main file last: while the main file is
// missing at the new place the next start resumes the move, so committed
// data in the WAL is never separated from its database.
Status move_legacy_db(const fs::path& db_path, const fs::path& legacy_path) {
  if (file_exists(db_path) || !file_exists(legacy_path)) return {};
  for (const char* suffix : {"-wal", "-shm", ""}) {
    fs::path source = legacy_path;
    source += suffix;
    fs::path target = db_path;
    target += suffix;
    if (!file_exists(source)) continue;
    if (target.has_parent_path()) BRENK_TRY(create_db_dir(target.parent_path()));
    if (::rename(source.c_str(), target.c_str()) == 0) continue;
    if (auto copied = copy_whole(source, target); !copied) {
      return make_error("Cannot copy legacy database file '{}' to '{}': {}", source.string(), target.string(),
                        copied.error().message);
    }
    std::error_code error;
    if (!fs::remove(source, error) || error) {
      return make_error("Cannot remove legacy database file '{}': {}", source.string(),
                        error ? error.message() : std::string("No such file or directory"));
    }
  }
  return {};
}

Status set_url_once(DbRegistry& reg, const std::string& url) {
  std::lock_guard lock(reg.url_mutex);
  if (reg.url) {
    if (*reg.url == url) return {};
    return make_error("App database URL already initialized to '{}'", *reg.url);
  }
  reg.url = url;
  return {};
}

// The database and its companions are the user's private data.
Status create_private_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error(errno_text(errno));
  ::close(fd);
  return {};
}

void tighten_mode(const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path file = db_path;
    file += suffix;
    if (file_exists(file)) ::chmod(file.c_str(), 0600);
  }
}

}  // namespace

Result<fs::path> app_db_path(app::App& app) {
  const auto& dir = app.paths().data_dir();
  if (!dir) return dir.error().prefixed("Cannot resolve app data dir");
  return *dir / "brenk.db";
}

std::string app_db_url_for(const fs::path& path) { return "sqlite:" + path.string(); }

std::optional<std::string> app_db_url(app::App& app) {
  auto& reg = registry(app);
  std::lock_guard lock(reg.url_mutex);
  return reg.url;
}

Status init_app_db(app::App& app) {
  auto path = app_db_path(app);
  if (!path) return std::move(path).error();
  const fs::path db_path = *path;
  if (db_path.has_parent_path()) BRENK_TRY(create_db_dir(db_path.parent_path()));

  const auto& config_dir = app.paths().config_dir();
  if (!config_dir) return config_dir.error().prefixed("Cannot resolve app config dir");
  BRENK_TRY(move_legacy_db(db_path, *config_dir / "brenk.db"));

  auto& reg = registry(app);
  const std::string url = app_db_url_for(db_path);
  BRENK_TRY(set_url_once(reg, url));

  if (!file_exists(db_path)) {
    if (auto created = create_private_file(db_path); !created) {
      return make_error("Cannot create SQLite database '{}': {}", db_path.string(), created.error().message);
    }
  }

  PoolOptions options;
  options.path = db_path;
  auto pool = AppDbPool::open(options);
  if (!pool) return make_error("Cannot open SQLite database '{}': {}", db_path.string(), pool.error().message);
  {
    auto lease = pool->acquire();
    if (!lease) return make_error("Cannot open SQLite database '{}': {}", db_path.string(), lease.error().message);
    if (auto migrated = apply_migrations(lease->connection()); !migrated) {
      return migrated.error().prefixed("Cannot apply database migrations");
    }
  }
  {
    auto lease = pool->acquire();
    if (!lease) return lease.error().prefixed("Cannot ensure tags.no_auto_process column exists");
    auto altered = lease->connection().exec("ALTER TABLE tags ADD COLUMN no_auto_process INTEGER DEFAULT 0");
    // Every database made by the schema has the column already; SQLite
    // then refuses with "duplicate column name".
    if (!altered && altered.error().message.find("duplicate column name") == std::string::npos) {
      return altered.error().prefixed("Cannot ensure tags.no_auto_process column exists");
    }
  }
  tighten_mode(db_path);

  std::unique_lock lock(reg.pools_mutex);
  reg.pools.insert_or_assign(url, std::move(*pool));
  return {};
}

Result<AppDbPool> app_db_pool(app::App& app) {
  auto& reg = registry(app);
  std::optional<std::string> url;
  {
    std::lock_guard lock(reg.url_mutex);
    url = reg.url;
  }
  if (!url) return fail("App database URL is not initialized");
  std::shared_lock lock(reg.pools_mutex);
  auto it = reg.pools.find(*url);
  if (it == reg.pools.end()) return fail("Database '{}' is not loaded", *url);
  return it->second;
}

}  // namespace brenk::app_db
