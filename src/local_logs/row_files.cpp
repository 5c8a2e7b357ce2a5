// src/local_logs/row_files.cpp
// The file facts of an `evtcs` row that change without its status: the
// log's size, filled in before the queue sorts by it, and the parser's
// output files; and deleting a row with its tag links.
#include <string>
#include <vector>

#include "local_logs/status.h"
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::local_logs {

Result<std::vector<std::string>> select_unsized_discovered(sqlite::Connection& db, int64_t limit) {
  auto stmt = db.prepare(
      "SELECT path FROM evtcs WHERE status = 'discovered' AND file_size_bytes IS NULL "
      "ORDER BY start_time_unix DESC NULLS LAST LIMIT ?1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, limit);
  std::vector<std::string> paths;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return paths;
    paths.push_back(stmt->column_text(0));
  }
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
