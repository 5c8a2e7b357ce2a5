// src/local_logs/deletion.cpp
// Deleting logs: the source file, the rows in one transaction, then the
// outputs and the event.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "local_logs/maintenance.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

// Takes logs off the disk and out of the database, and puts failed ones back for another try.
// delete_local_log and delete_failed_logs both go through delete_one, which does its blocking work
// in one run_blocking job and announces the outcome once that job is done. The order matters: a
// source that cannot be removed leaves the rows untouched, and output files go only after the row
// change is committed. An uploaded log keeps its row as server-only instead of losing it.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Only the name is lowered, so the suffixes must be given in lower case: "A.ZEVTC" matches
// ".zevtc".
bool has_suffix(std::string_view name, std::initializer_list<std::string_view> suffixes) {
  const std::string lowered = ascii_lower(name);
  for (std::string_view s : suffixes) {
    if (lowered.ends_with(s)) return true;
  }
  return false;
}

// A path ending in a slash gives an empty name, which then matches no suffix.
std::string file_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// Kept apart from status_of, whose empty answer cannot tell a missing row from a NULL status.
Result<bool> is_stored(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT 1 FROM evtcs WHERE path = ? LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  return stmt->step();
}

// Empty both for a missing row and for a NULL status; neither equals "failed" or "uploaded" in the
// callers' comparisons.
Result<std::optional<std::string>> status_of(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT status FROM evtcs WHERE path = ? LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_opt_text(0));
}

spdlog::logger& commands_log() { return logger("app_lib::local_logs::commands"); }

// Removes the source at `path` when it is a log file; a missing file is no
// failure. `stored` tells whether a row names the path.
Status remove_source(const std::string& path, bool stored) {
  auto refuse = [&path] { return make_error("Failed to delete log file '{}': not a log file", path); };
  // A path the page names is removed only when it is plainly a log: an
  // arbitrary file (a key, a document) must never go through here.
  const bool log_named = path.starts_with('/') && has_suffix(file_name(path), {".evtc", ".zevtc"});
  // A stored path passes whatever its name. An unstored one needs both the leading slash and the
  // suffix: "/logs/a.ZEVTC" passes, "a.zevtc" and "/logs/a.txt" do not.
  if (!stored && !log_named) return refuse();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    // Already gone counts as done, so the rows can still be removed. After another lstat error the
    // unlink below is tried anyway, and its errno is the one reported.
    if (errno == ENOENT) return {};
  } else if (S_ISDIR(info.st_mode)) {
    return refuse();
  }
  // A link is removed itself, never what it points at.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  // Taken before the logging call, which may change errno.
  const std::string reason = std::strerror(errno);
  commands_log().warn("[delete] Could not delete file {}: {}", path, reason);
  return make_error("Failed to delete log file '{}': {}", path, reason);
}

// Swallows a failed announcement: the database change is already committed and must not be
// reported as an error.
void emit_refresh(app::App& app) {
  try {
    app.emit("local_logs:refresh_requested");
  } catch (const std::exception&) {
    // The front end refreshes on its own next view.
  }
}

}  // namespace

// No row gives two empty paths, not an error; each column may also be NULL on its own.
Result<LogOutputs> select_log_outputs(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT html_path, json_path FROM evtcs WHERE path = ? LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return LogOutputs{};
  auto html = stmt->get<std::optional<std::string>>(0);
  if (!html) return std::move(html).error();
  auto json = stmt->get<std::optional<std::string>>(1);
  if (!json) return std::move(json).error();
  return LogOutputs{std::move(*html), std::move(*json)};
}

Result<std::pair<RowsRemoved, LogOutputs>> remove_log_rows(sqlite::Connection& db, std::string_view path,
                                                           bool only_failed) {
  // Outputs, status and the change under one write lock: a re-store between
  // them would leave the row pointing at files deleted after the commit.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  auto outputs = select_log_outputs(db, path);
  if (!outputs) return std::move(outputs).error();
  auto status = status_of(db, path);
  if (!status) return std::move(status).error();
  // A missing row has no status, so it is skipped here too. The empty outputs keep the caller from
  // deleting files, and nothing is committed.
  if (only_failed && *status != std::optional<std::string>("failed")) {
    return std::pair{RowsRemoved::Skipped, LogOutputs{}};
  }
  // Without `only_failed` a path with no row takes the delete branch and counts as Deleted. The
  // outputs had to be read before this point, because set_server_only clears their paths in the
  // row.
  const bool uploaded = *status == std::optional<std::string>("uploaded");
  Status changed = uploaded ? set_server_only(db, path) : delete_log_rows(db, path);
  if (!changed) return std::move(changed).error();
  // The output paths are handed out only after the commit: the caller unlinks those files, which
  // no rollback could bring back.
  if (auto committed = tx->commit(); !committed) return std::move(committed).error();
  return std::pair{uploaded ? RowsRemoved::ServerOnly : RowsRemoved::Deleted, std::move(*outputs)};
}

// Best effort: the rows are already committed, so a file that cannot be removed is passed over
// without an error.
void remove_output_files(const LogOutputs& outputs) {
  for (const auto& path : {outputs.html_path, outputs.json_path}) {
    if (!path) continue;
    // Only what the parser writes: a row naming any other file (or a folder)
    // does not get it deleted.
    struct stat info {};
    // lstat does not follow links, so a symbolic link is left alone, even one to a regular file.
    if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // ".json.gz" needs its own entry, since "a.json.gz" does not end in ".json".
    if (!has_suffix(file_name(*path), {".html", ".json", ".json.gz"})) continue;
    (void)::unlink(path->c_str());
  }
}

// Works on the calling thread, leaves the source file in place and emits no event; the status of
// the log does not matter.
Status purge_log_and_outputs(app_db::AppDbPool& pool, std::string_view path) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  auto removed = remove_log_rows(lease->connection(), path, false);
  if (!removed) return std::move(removed).error();
  remove_output_files(removed->second);
  return {};
}

namespace {

// One deletion; with `only_failed` the log must still be 'failed', checked
// before its source goes and again in the transaction (Skipped otherwise).
asio::awaitable<Result<RowsRemoved>> delete_one(app::App& app, const std::string& path, bool delete_file,
                                                bool only_failed) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // `path` is captured by reference: the callers hold the string until this coroutine has finished
  // waiting for the job.
  auto work = [pool = *pool, &path, delete_file, only_failed]() mutable -> Result<RowsRemoved> {
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).error();
    sqlite::Connection& db = lease->connection();
    if (delete_file) {
      auto status = status_of(db, path);
      if (!status) return std::move(status).error();
      if (only_failed && *status != std::optional<std::string>("failed")) return RowsRemoved::Skipped;
      auto stored = is_stored(db, path);
      if (!stored) return std::move(stored).error();
      // A refusal or failure ends the job before any row or output is touched, so the log stays
      // listed and can be deleted again.
      if (Status removed = remove_source(path, *stored); !removed) return std::move(removed).error();
    }
    auto removed = remove_log_rows(db, path, only_failed);
    if (!removed) return std::move(removed).error();
    remove_output_files(removed->second);
    return removed->first;
  };
  auto done = co_await app.runtime().run_blocking(std::move(work));
  if (!done) co_return done;
  // The row still exists with a new status, so a refresh is asked for rather than a row-deleted
  // event. Skipped emits neither.
  if (*done == RowsRemoved::ServerOnly) emit_refresh(app);
  if (*done == RowsRemoved::Deleted) (void)emit_row_deleted(app, path);
  co_return done;
}

}  // namespace

// Deletes whatever the status; with `delete_file` false the source stays on disk while rows and
// outputs still go.
asio::awaitable<Status> delete_local_log(app::App& app, std::string path, bool delete_file) {
  auto done = co_await delete_one(app, path, delete_file, false);
  if (!done) co_return std::move(done).error();
  co_return Status{};
}

// Each log has its own transaction, so an error ends the loop but the logs before it stay deleted.
asio::awaitable<Result<int64_t>> delete_failed_logs(app::App& app, AnnounceStatus announce) {
  // Collects all paths first, so this statement is finished before delete_one starts changing the
  // same table.
  auto read = [](sqlite::Connection& db) -> Result<std::vector<std::string>> {
    auto stmt = db.prepare("SELECT path FROM evtcs WHERE status = 'failed' ORDER BY start_time_unix DESC, path ASC");
    if (!stmt) return std::move(stmt).error();
    std::vector<std::string> paths;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) return paths;
      auto path = stmt->get<std::string>(0);
      if (!path) return std::move(path).error();
      paths.push_back(std::move(*path));
    }
  };
  auto paths = co_await app_db::with_connection(app, read);
  if (!paths) co_return std::move(paths).error();
  int64_t deleted = 0;
  for (const std::string& path : *paths) {
    auto done = co_await delete_one(app, path, true, true);
    if (!done) co_return std::move(done).error();
    // Adds 1 or 0: of three listed logs, one that left 'failed' in the meantime is skipped and the
    // result is 2.
    deleted += *done != RowsRemoved::Skipped;
  }
  // Tests the listed paths, not the count, so it also announces when every log was skipped.
  if (!paths->empty()) {
    co_await announce(app);
    emit_refresh(app);
  }
  co_return deleted;
}

asio::awaitable<Result<int64_t>> reset_failed(app::App& app, AnnounceStatus announce) {
  auto reset = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return reset_failed_logs(db); });
  if (!reset) co_return reset;
  // Nothing is announced when no row changed; the caller then gets 0.
  if (*reset > 0) {
    co_await announce(app);
    emit_refresh(app);
  }
  co_return reset;
}

}  // namespace brenk::local_logs
