// src/tags/db.cpp
// The tag switches that the pipeline consults.
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::tags {
namespace {

constexpr std::string_view kHasNoUploadTag =
    "SELECT EXISTS (\n"
    "            SELECT 1\n"
    "            FROM evtc_tags et\n"
    "            INNER JOIN tags t ON t.tag_id = et.tag_id\n"
    "            WHERE et.path = ? AND COALESCE(t.no_auto_upload, 0) = 1\n"
    "         )";

}  // namespace

Result<bool> has_no_upload_tag(sqlite::Connection& connection, std::string_view path) {
  auto stmt = connection.prepare(kHasNoUploadTag);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row && stmt->column_int64(0) != 0;
}

}  // namespace brenk::tags
