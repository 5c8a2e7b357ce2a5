// src/tags/db.cpp
// The statements on `tags`, `active_tags` and `evtc_tags` that the pipeline
// runs: the upload switch, and the active tags that new logs receive.
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

// Works on the caller's connection with one SQL text per function and keeps no state between
// calls. A log can get its tags in two ways: active_tag_ids reads ids that a caller can pass on to
// tag_paths, while tag_new_log selects and inserts inside the database. Both apply the same expiry
// condition, written out in two constants that must change together.
constexpr std::string_view kHasNoUploadTag =
    "SELECT EXISTS (\n"
    "            SELECT 1\n"
    "            FROM evtc_tags et\n"
    "            INNER JOIN tags t ON t.tag_id = et.tag_id\n"
    "            WHERE et.path = ? AND COALESCE(t.no_auto_upload, 0) = 1\n"
    "         )";
// datetime() turns "2024-05-01T12:00:00+00:00" into "2024-05-01 12:00:00", the shape of
// CURRENT_TIMESTAMP. Compared raw, "T" sorts after the blank, so an end earlier today would still
// count as ahead.
constexpr std::string_view kActiveTagIds =
    "SELECT tag_id FROM active_tags WHERE ends_at IS NULL OR datetime(ends_at) > CURRENT_TIMESTAMP";
constexpr std::string_view kLinkInsert = "INSERT INTO evtc_tags (path, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING";
constexpr std::string_view kTagNewLog =
    "INSERT INTO evtc_tags (path, tag_id) SELECT ?, tag_id FROM active_tags "
    "WHERE ends_at IS NULL OR datetime(ends_at) > CURRENT_TIMESTAMP ON CONFLICT DO NOTHING";

}  // namespace

Result<bool> has_no_upload_tag(sqlite::Connection& connection, std::string_view path) {
  auto stmt = connection.prepare(kHasNoUploadTag);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // EXISTS yields one row holding 0 or 1, so a log without links gives false.
  return *row && stmt->column_int64(0) != 0;
}

Result<std::vector<std::string>> active_tag_ids(sqlite::Connection& connection) {
  auto stmt = connection.prepare(kActiveTagIds);
  if (!stmt) return std::move(stmt).error();
  std::vector<std::string> ids;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return ids;
    auto id = stmt->get<std::string>(0);
    if (!id) return std::move(id).error();
    ids.push_back(std::move(*id));
  }
}

void tag_paths(sqlite::Connection& connection, const std::vector<std::string>& paths,
               const std::vector<std::string>& tag_ids) {
  auto tx = sqlite::Transaction::begin(connection);
  if (!tx) return;
  for (const auto& path : paths) {
    // A failed insert is dropped and the remaining pairs still run.
    for (const auto& tag : tag_ids) (void)connection.execute(kLinkInsert, path, tag);
  }
  (void)tx->commit();
}

Status tag_new_log(sqlite::Connection& connection, std::string_view path) {
  BRENK_TRY(connection.execute(kTagNewLog, path));
  return {};
}

}  // namespace brenk::tags
