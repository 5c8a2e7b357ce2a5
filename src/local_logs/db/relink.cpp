// src/local_logs/db/relink.cpp
// Pointing a stored log at a freshly downloaded copy of its file.
#include "local_logs/download/download.h"
#include "local_logs/status.h"
#include "support/sqlite.h"
#include "tags/tags.h"

namespace brenk::local_logs {
namespace {

constexpr std::string_view kOldPath = "SELECT path FROM evtcs WHERE hash = ? LIMIT 1";

}  // namespace

Status relink_downloaded_log(sqlite::Connection& db, std::string_view hash, std::string_view new_path) {
  // One IMMEDIATE transaction: a tag move that failed after the row moved
  // would leave tags on a path that no row has any more.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  std::optional<std::string> old_path;
  {
    auto stmt = db.prepare(kOldPath);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, hash);
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) old_path = stmt->column_text(0);
  }
  BRENK_TRY(relink_row(db, hash, new_path));
  if (old_path && *old_path != new_path) BRENK_TRY(tags::move_log_tags(db, *old_path, new_path));
  return tx->commit();
}

}  // namespace brenk::local_logs
