// src/local_logs/row_files.cpp
// The file facts of an `evtcs` row that change without its status: the
// log's size, filled in before the queue sorts by it, and the parser's
// output files; and deleting a row with its tag links.

#include <limits>
#include <string>
#include <vector>

#include "local_logs/log_list.h"
#include "local_logs/status.h"
#include "local_logs/status_tally.h"
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::local_logs {

namespace {

// The rows as written. Once every row is sized, this walks the whole queue:
// the condition on the size cannot narrow the (status, start_time_unix,
// file_size_bytes) index range. So the rows with a start time are walked
// from the queue's bound for sized rows (QueueBounds, status_tally.h), and
// those without one after them, both backwards through the index as the
// statement does. ?2 the bound.
constexpr std::string_view kUnsizedLiteral =
    "SELECT path FROM evtcs WHERE status = 'discovered' AND file_size_bytes IS NULL "
    "ORDER BY start_time_unix DESC NULLS LAST LIMIT ?1";
#define BRENK_UNSIZED(bound)                                                                                   \
  "SELECT path FROM evtcs WHERE status = 'discovered' AND file_size_bytes IS NULL "                            \
  "AND start_time_unix >= -9223372036854775808 " bound " ORDER BY start_time_unix DESC LIMIT ?1"
constexpr std::string_view kUnsizedTimed[2] = {BRENK_UNSIZED(""), BRENK_UNSIZED("AND start_time_unix <= ?2")};
constexpr std::string_view kUnsizedUntimed =
    "SELECT path FROM evtcs WHERE status = 'discovered' AND file_size_bytes IS NULL AND start_time_unix IS NULL "
    "ORDER BY rowid DESC LIMIT ?1";

Status read_paths(sqlite::Connection& db, std::string_view sql, int64_t limit, std::optional<int64_t> bound,
                  std::vector<std::string>& paths) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, limit);
  if (bound) stmt->bind(2, *bound);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    paths.push_back(stmt->column_text(0));
  }
}

// The unsized rows from `bound` down; `timed` is how many have a start time.
Result<std::vector<std::string>> unsized_rows(sqlite::Connection& db, int64_t limit, std::optional<int64_t> bound,
                                              size_t& timed) {
  // One snapshot for both walks; inside a caller's transaction, that one.
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::move(snapshot).error();
  std::vector<std::string> paths;
  BRENK_TRY(read_paths(db, kUnsizedTimed[bound.has_value()], limit, bound, paths));
  timed = paths.size();
  if (static_cast<int64_t>(paths.size()) < limit) {
    BRENK_TRY(read_paths(db, kUnsizedUntimed, limit - static_cast<int64_t>(paths.size()), std::nullopt, paths));
  }
  if (*snapshot) BRENK_TRY((*snapshot)->commit());
  return paths;
}

}  // namespace

std::vector<std::string_view> unsized_statements() {
  return {kUnsizedTimed[0], kUnsizedTimed[1], kUnsizedUntimed};
}

Result<std::vector<std::string>> select_unsized_discovered_literal(sqlite::Connection& db, int64_t limit) {
  std::vector<std::string> paths;
  BRENK_TRY(read_paths(db, kUnsizedLiteral, limit, std::nullopt, paths));
  return paths;
}

Result<std::vector<std::string>> select_unsized_discovered(sqlite::Connection& db, int64_t limit) {
  size_t timed = 0;
  // Inside a caller's transaction this connection may hold changes that no
  // bound has seen.
  if (!db.autocommit()) return unsized_rows(db, limit, std::nullopt, timed);
  const QueueLook look = look_at_queue(db);
  auto paths = unsized_rows(db, limit, look.bounds.sized, timed);
  if (!paths) return paths;
  QueueBounds learned = look.bounds;
  if (timed == 0 && limit > 0) learned.sized = std::numeric_limits<int64_t>::min();
  if (keep_queue_bounds(look, learned)) return paths;
  return unsized_rows(db, limit, std::nullopt, timed);
}

Result<int64_t> set_file_size(sqlite::Connection& db, std::string_view path, int64_t size) {
  return db.execute("UPDATE evtcs SET file_size_bytes = ? WHERE path = ?", size, path);
}

Status set_output_paths(sqlite::Connection& db, std::string_view path, const std::optional<std::string>& html_path,
                        const std::optional<std::string>& json_path) {
  auto update = db.prepare(
      "UPDATE evtcs SET html_path = COALESCE(?, html_path), json_path = COALESCE(?, json_path) WHERE path = ?");
  if (!update) return std::move(update).error();
  update->bind_all(html_path, json_path, path);
  return update->run();
}

Status delete_log_rows(sqlite::Connection& db, std::string_view path) {
  BRENK_TRY(tags::delete_log_tags(db, path));
  auto rows = db.execute("DELETE FROM evtcs WHERE path = ?", path);
  if (!rows) return std::move(rows).error();
  return {};
}

}  // namespace brenk::local_logs
