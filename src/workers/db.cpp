// src/workers/db.cpp
// The workers' statements on `evtcs`, `active_tags` and `evtc_tags`.
#include "support/sqlite.h"
#include "workers/detail/scan_db.h"
#include "workers/workers.h"

namespace brenk::workers::detail {
namespace {

constexpr std::string_view kBulkInsert =
    "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, 'discovered', ?, ?) "
    "ON CONFLICT(path) DO NOTHING";
constexpr std::string_view kSingleInsert =
    "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, 'discovered', ?, ?) "
    "ON CONFLICT (path) DO NOTHING";
constexpr std::string_view kActiveTags =
    "SELECT tag_id FROM active_tags WHERE ends_at IS NULL OR datetime(ends_at) > CURRENT_TIMESTAMP";
constexpr std::string_view kTagPath = "INSERT INTO evtc_tags (path, tag_id) VALUES (?, ?) ON CONFLICT DO NOTHING";
constexpr std::string_view kTagNewRow =
    "INSERT INTO evtc_tags (path, tag_id) SELECT ?, tag_id FROM active_tags "
    "WHERE ends_at IS NULL OR datetime(ends_at) > CURRENT_TIMESTAMP ON CONFLICT DO NOTHING";
// Paths are compared as texts: "<dir>/" up to (not including) "<dir>0",
// '0' being the character after '/', covers exactly the paths below <dir>
// and walks the primary-key index.
constexpr std::string_view kPathsUnder = "SELECT path FROM evtcs WHERE path >= ? AND path < ?";

}  // namespace

Result<std::unordered_set<std::string>> known_paths_under(sqlite::Connection& db, const std::string& directory) {
  std::string low = directory;
  if (low.empty() || low.back() != '/') low += '/';
  std::string high = low;
  high.back() = '0';
  auto stmt = db.prepare(kPathsUnder);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, low).bind(2, high);
  std::unordered_set<std::string> known;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return known;
    known.insert(stmt->column_text(0));
  }
}

ChunkOutcome insert_chunk(sqlite::Connection& db, const std::vector<std::string>& candidates, size_t begin, size_t end,
                          const std::unordered_set<std::string>& known) {
  ChunkOutcome out;
  // IMMEDIATE takes the write lock up front, waiting through the busy
  // time-out behind the scanner's own inserts instead of failing mid-chunk.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!tx) {
    out.error = std::move(tx).error();
    out.stage = ChunkOutcome::Stage::Begin;
    return out;
  }
  for (size_t i = begin; i < end; ++i) {
    const std::string& path = candidates[i];
    // A row that exists already would make the insert a no-op.
    if (known.count(path) != 0) continue;
    auto stmt = db.prepare(kBulkInsert);
    if (!stmt) {
      out.error = std::move(stmt).error();
      return out;  // the transaction rolls back as it goes away
    }
    stmt->bind(1, path).bind(2, start_time_from_file_name(path)).bind(3, file_size_of(path));
    if (auto ran = stmt->run(); !ran) {
      out.error = std::move(ran).error();
      return out;
    }
    if (db.changes() > 0) {
      ++out.added;
      out.new_paths.push_back(path);
    }
  }
  if (auto committed = tx->commit(); !committed) {
    out.error = std::move(committed).error();
    out.stage = ChunkOutcome::Stage::Commit;
  }
  return out;
}

Result<std::vector<std::string>> active_tag_ids(sqlite::Connection& db) {
  auto stmt = db.prepare(kActiveTags);
  if (!stmt) return std::move(stmt).error();
  std::vector<std::string> tags;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return tags;
    auto tag = stmt->get<std::string>(0);
    if (!tag) return std::move(tag).error();
    tags.push_back(std::move(*tag));
  }
}

void tag_paths(sqlite::Connection& db, const std::vector<std::string>& paths, const std::vector<std::string>& tags) {
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return;
  for (const auto& path : paths) {
    for (const auto& tag : tags) {
      auto stmt = db.prepare(kTagPath);
      if (!stmt) continue;
      stmt->bind(1, path).bind(2, tag);
      (void)stmt->run();
    }
  }
  (void)tx->commit();
}

Result<bool> insert_discovered(sqlite::Connection& db, const std::string& path) {
  auto stmt = db.prepare(kSingleInsert);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path).bind(2, start_time_from_file_name(path)).bind(3, file_size_of(path));
  if (auto ran = stmt->run(); !ran) return std::move(ran).error();
  if (db.changes() == 0) return false;
  if (auto tag = db.prepare(kTagNewRow)) {
    tag->bind(1, path);
    (void)tag->run();
  }
  return true;
}

}  // namespace brenk::workers::detail
