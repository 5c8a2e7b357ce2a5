// src/workers/db.cpp
// The workers' reads of `evtcs`; new rows go in through local_logs.
#include <sqlite3.h>

#include <algorithm>

#include "local_logs/local_logs.h"
#include "support/sqlite.h"
#include "tags/tags.h"
#include "workers/detail/scan_db.h"
#include "workers/detail/upload_db.h"
#include "support/files.h"
#include "workers/workers.h"

namespace brenk::workers::detail {
namespace {

// Paths are compared as texts: "<dir>/" up to (not including) "<dir>0",
// '0' being the character after '/', covers exactly the paths below <dir>
// and walks the primary-key index.
constexpr std::string_view kPathsUnder = "SELECT path FROM evtcs WHERE path >= ? AND path < ?";

}  // namespace

void PathSet::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 1024 : old.size() * 2, Slot{});
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.text == nullptr) continue;
    size_t i = slot.hash & mask;
    while (slots_[i].text != nullptr) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

void PathSet::insert(std::string_view path) {
  if ((size_ + 1) * 2 > slots_.size()) grow();  // at most half full
  const uint64_t hash = std::hash<std::string_view>{}(path);
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  for (; slots_[i].text != nullptr; i = (i + 1) & mask) {
    if (slots_[i].hash == hash && std::string_view(slots_[i].text, slots_[i].length) == path) return;
  }
  if (used_ + path.size() > capacity_) {
    capacity_ = std::max<size_t>(1 << 20, path.size());
    blocks_.push_back(std::make_unique<char[]>(capacity_));
    used_ = 0;
  }
  char* at = blocks_.back().get() + used_;
  std::copy(path.begin(), path.end(), at);
  used_ += path.size();
  slots_[i] = Slot{hash, at, path.size()};
  ++size_;
}

bool PathSet::contains(std::string_view path) const {
  if (size_ == 0) return false;
  const uint64_t hash = std::hash<std::string_view>{}(path);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i].text != nullptr; i = (i + 1) & mask) {
    if (slots_[i].hash == hash && std::string_view(slots_[i].text, slots_[i].length) == path) return true;
  }
  return false;
}

Result<PathSet> known_paths_under(sqlite::Connection& db, const std::string& directory) {
  std::string low = directory;
  if (low.empty() || low.back() != '/') low += '/';
  std::string high = low;
  high.back() = '0';
  auto stmt = db.prepare(kPathsUnder);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, low).bind(2, high);
  PathSet known;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return known;
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0));
    if (text != nullptr) known.insert(std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(stmt->handle(), 0))));
  }
}

ChunkOutcome insert_chunk(sqlite::Connection& db, const std::vector<std::string>& candidates, size_t begin, size_t end,
                          const PathSet& known) {
  ChunkOutcome out;
  // A row that exists already would make its insert a no-op.
  const bool any_new = std::any_of(candidates.begin() + static_cast<long>(begin),
                                   candidates.begin() + static_cast<long>(end),
                                   [&](const std::string& path) { return !known.contains(path); });
  if (!any_new) return out;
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
    if (known.contains(path)) continue;
    auto added = local_logs::insert_discovered_row(db, path, start_time_from_file_name(path), file_size_of(path));
    if (!added) {
      out.error = std::move(added).error();
      return out;  // the transaction rolls back as it goes away
    }
    if (*added) {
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

Result<bool> insert_discovered(sqlite::Connection& db, const std::string& path) {
  auto added = local_logs::insert_discovered_row(db, path, start_time_from_file_name(path), file_size_of(path));
  if (!added || !*added) return added;
  // A log that misses its active tags is still stored.
  (void)tags::tag_new_log(db, path);
  return true;
}

}  // namespace brenk::workers::detail

// ---- uploads -------------------------------------------------------------------

namespace brenk::workers::detail {
namespace {

constexpr std::string_view kNextUpload =
    "SELECT path FROM evtcs WHERE status = 'upload_queued' ORDER BY start_time_unix DESC NULLS LAST LIMIT 1";

}  // namespace

Result<std::optional<std::string>> next_upload(sqlite::Connection& db) {
  auto stmt = db.prepare(kNextUpload);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(stmt->column_text(0));
}

}  // namespace brenk::workers::detail
