// src/local_logs/events.cpp
// Announcing changed and deleted rows, and marking a log failed.
#include "app/app.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "pipeline/pipeline.h"
#include "support/sqlite.h"

namespace brenk::local_logs {

Status emit_row_updated_payload(app::App& app, const StoredLocalLog& log) {
  try {
    app.emit("local_logs:row_updated", serialize_stored_local_log(log));
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
  return {};
}

Status emit_row_deleted(app::App& app, std::string_view path) {
  try {
    app.emit("local_logs:row_deleted", nlohmann::json(std::string(path)));
  } catch (const std::exception& e) {
    return fail("{}", e.what());
  }
  return {};
}

asio::awaitable<void> emit_stored_row(app::App& app, std::string path) {
  auto log = co_await app_db::with_connection(
      app, [&path](sqlite::Connection& db) { return select_stored_local_log(db, path); });
  if (log) (void)emit_row_updated_payload(app, *log);
}

asio::awaitable<void> emit_log_row_updated(app::App& app, std::string path) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return;
  auto read = [pool = *pool, &path]() mutable { return select_stored_local_log(pool, path); };
  auto row = co_await app.runtime().run_blocking(std::move(read));
  if (row) (void)emit_row_updated_payload(app, *row);
  // Every change that puts a row into 'discovered' marks the sizes unknown
  // itself. Marking them here too made the queue look for unsized rows
  // before every claim, a walk over the whole queue each time.
  pipeline::pipeline_state(app).notify_queue();
}

asio::awaitable<Status> mark_log_failed(app::App& app, std::string path, std::string error) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The UPDATE and the re-read are separate statements: the record emitted
  // may already carry a later change by another task, which is harmless.
  // Jobs are named before they are awaited: g++ 12 destroys a lambda
  // temporary inside a co_await expression twice.
  auto update = [pool = *pool, &path, &error]() mutable -> Status {
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).error();
    BRENK_TRY(mark_failed(lease->connection(), path, error));
    return {};
  };
  auto updated = co_await app.runtime().run_blocking(std::move(update));
  if (!updated) co_return updated;
  auto reread = [pool = *pool, &path]() mutable { return select_stored_local_log(pool, path); };
  auto row = co_await app.runtime().run_blocking(std::move(reread));
  if (row) (void)emit_row_updated_payload(app, *row);
  co_return Status{};
}

}  // namespace brenk::local_logs
