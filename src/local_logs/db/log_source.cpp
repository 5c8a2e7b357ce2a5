// src/local_logs/db/log_source.cpp
// Resolution of a log named by hash or path.
#include "local_logs/log_source.h"

#include "app/app.h"
#include "app_db/app_db.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

// COALESCE gives a log stored without a hash an empty text, since column 1 is read as a plain
// string; json_path keeps its NULL and is read as an optional.
constexpr std::string_view kByHash = "SELECT path, COALESCE(hash, ''), json_path FROM evtcs WHERE hash = ? LIMIT 1";
constexpr std::string_view kByPath = "SELECT path, COALESCE(hash, ''), json_path FROM evtcs WHERE path = ? LIMIT 1";

Error not_found(std::string_view cause) { return make_error("Log not found: {}", cause); }

// Every failure carries the same "Log not found" prefix, a failed prepare or an unreadable column
// as much as a missing row; only the cause after it tells them apart.
Result<LogSource> select_one(sqlite::Connection& db, std::string_view sql, std::string_view key) {
  auto stmt = db.prepare(sql);
  if (!stmt) return not_found(stmt.error().message);
  stmt->bind(1, key);
  auto row = stmt->step();
  if (!row) return not_found(row.error().message);
  if (!*row) return not_found(sqlite::kRowNotFound);
  auto path = stmt->get<std::string>(0);
  auto hash = stmt->get<std::string>(1);
  auto json_path = stmt->get<std::optional<std::string>>(2);
  if (!path) return not_found(path.error().message);
  if (!hash) return not_found(hash.error().message);
  if (!json_path) return not_found(json_path.error().message);
  return LogSource{std::move(*path), std::move(*hash), std::move(*json_path)};
}

// The coroutine owns `argument`, but `blank_text` and `sql` are views that must outlive its
// suspension; both callers pass literals or constants.
asio::awaitable<Result<LogSource>> resolve(app::App& app, std::string argument, std::string_view blank_text,
                                           std::string_view sql) {
  std::string key(trim_unicode(argument));
  // An argument of nothing but whitespace ends here, before a connection is asked for.
  if (key.empty()) co_return Error(std::string(blank_text));
  auto lookup = [key = std::move(key), sql](sqlite::Connection& db) { return select_one(db, sql, key); };
  auto source = co_await app_db::with_connection(app, std::move(lookup));
  co_return source;
}

}  // namespace

// The hash is looked up exactly as given; trimming and the blank check belong to the awaitable
// form.
Result<LogSource> select_log_source_by_hash(sqlite::Connection& db, std::string_view hash) {
  return select_one(db, kByHash, hash);
}

Result<LogSource> select_log_source_by_path(sqlite::Connection& db, std::string_view path) {
  return select_one(db, kByPath, path);
}

// Not a coroutine itself: the id moves into the one it returns, so nothing here has to outlive the
// call.
asio::awaitable<Result<LogSource>> resolve_log_source_by_id(app::App& app, std::string id) {
  return resolve(app, std::move(id), "Log ID is required", kByHash);
}

asio::awaitable<Result<LogSource>> resolve_log_source_by_path(app::App& app, std::string path) {
  return resolve(app, std::move(path), "Log path is required", kByPath);
}

}  // namespace brenk::local_logs
