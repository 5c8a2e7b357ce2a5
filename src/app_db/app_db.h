// src/app_db/app_db.h
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "app/app.h"
#include "support/result.h"
#include "support/sqlite.h"
#include "app_db/connection_setup.h"

// The application database brenk.db and its connection pool.
//
// SQL is synchronous: run it on a blocking-pool thread, never on a runtime
// worker for long. From a coroutine:
//
//   auto rows = co_await app_db::with_connection(app, [&](sqlite::Connection& db) -> Result<X> {
//     ... prepare / bind / step ...
//   });
//
// or take the pool with app_db_pool(app) and call
// `co_await app.runtime().run_blocking([pool] { auto lease = pool.acquire(); ... })`.
namespace brenk::app_db {

//! Settings of the pool; the defaults are the application's.
struct PoolOptions {
  std::filesystem::path path;
  unsigned max_connections = 4;
  unsigned min_connections = 1;
  std::chrono::milliseconds acquire_timeout = std::chrono::seconds(30);
  std::chrono::seconds idle_timeout = std::chrono::seconds(600);
  std::chrono::seconds max_lifetime = std::chrono::seconds(1800);
};

//! The text of an acquire() that waited out its time-out.
inline constexpr std::string_view kPoolTimedOut = "pool timed out while waiting for an open connection";

//! A shared handle to the SQLite connection pool over brenk.db: copies refer
//! to the same pool. Every connection runs with foreign keys on, WAL,
//! synchronous NORMAL, a 30 s busy time-out and a page cache sized for large
//! libraries, without a memory map. Any thread; acquire() blocks.
class AppDbPool {
 public:
  class Lease;

  //! Opens the pool and its first connection.
  static Result<AppDbPool> open(PoolOptions options);

  //! A connection for the caller's exclusive use until the lease goes away.
  //! Waits up to the acquire time-out for a free one, then fails with
  //! kPoolTimedOut. Blocking: call on a blocking-pool thread.
  Result<Lease> acquire();

  const std::filesystem::path& path() const;
  //! Connections currently open (idle and leased).
  unsigned size() const;

  struct Shared;

 private:
  explicit AppDbPool(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
};

//! A leased connection; returns to the pool when destroyed.
class AppDbPool::Lease {
 public:
  Lease(Lease&& other) noexcept;
  Lease& operator=(Lease&&) = delete;
  Lease(const Lease&) = delete;
  ~Lease();
  sqlite::Connection& operator*() { return *connection_; }
  sqlite::Connection* operator->() { return connection_.get(); }
  sqlite::Connection& connection() { return *connection_; }

 private:
  friend class AppDbPool;
  Lease(std::shared_ptr<Shared> pool, std::unique_ptr<sqlite::Connection> connection,
        std::chrono::steady_clock::time_point created)
      : pool_(std::move(pool)), connection_(std::move(connection)), created_(created) {}
  std::shared_ptr<Shared> pool_;
  std::unique_ptr<sqlite::Connection> connection_;
  std::chrono::steady_clock::time_point created_;
};

//! The pragmas every pooled connection runs when opened.
const std::vector<std::string>& connection_pragmas();

//! `<data dir>/brenk.db`, or "Cannot resolve app data dir: {}".
Result<std::filesystem::path> app_db_path(app::App& app);
//! "sqlite:" followed by the path, unchanged; a label only, never parsed.
std::string app_db_url_for(const std::filesystem::path& path);
//! The URL set by init_app_db, if it ran that far.
std::optional<std::string> app_db_url(app::App& app);

//! Opens brenk.db at start-up: moves a database left in the config folder,
//! opens the pool, applies the schema migration and the every-start fixes,
//! and registers the pool (start-up seeds the patch eras right after).
//! Blocking (runs SQL); the error texts are the ones start-up logs. Call
//! once, before any task that uses the database.
Status init_app_db(app::App& app);

//! The registered pool. Fails with "App database URL is not initialized"
//! before init_app_db set the URL, and with "Database '{}' is not loaded"
//! while no pool is registered under it. Quick; any thread.
Result<AppDbPool> app_db_pool(app::App& app);
//! The same, for synchronous callers (kept for the name other code uses).
inline Result<AppDbPool> app_db_pool_blocking(app::App& app) { return app_db_pool(app); }

//! Takes the pool, leases a connection on the blocking pool and runs
//! f(sqlite::Connection&) there; f returns a Result<T>. Errors of the
//! accessor or the acquire are returned as f's would be.
template <class F>
auto with_connection(app::App& app, F f) -> asio::awaitable<std::invoke_result_t<F&, sqlite::Connection&>> {
  using R = std::invoke_result_t<F&, sqlite::Connection&>;
  auto pool = app_db_pool(app);
  if (!pool) co_return R(std::move(pool).error());
  // A named job, not a temporary inside the co_await: g++ 12 destroys
  // some temporaries of a co_await expression twice.
  auto job = [pool = std::move(*pool), f = std::move(f)]() mutable -> R {
    auto lease = pool.acquire();
    if (!lease) return R(std::move(lease).error());
    return f(lease->connection());
  };
  R result = co_await app.runtime().run_blocking(std::move(job));
  co_return result;
}

//! The schema migration: version 1, "create schema".
struct Migration {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};
const Migration& schema_migration();
//! SHA-384 of `text`, 48 raw bytes.
std::string sha384(std::string_view text);

//! Applies the migration on `connection` in one IMMEDIATE transaction,
//! recording it in the bookkeeping table; a database that recorded it with
//! the same checksum runs nothing. Errors are the migrator's own texts.
Status apply_migrations(sqlite::Connection& connection);

//! The migration bookkeeping table.
inline constexpr std::string_view kMigrationsTable = "_brenk_migrations";

}  // namespace brenk::app_db
