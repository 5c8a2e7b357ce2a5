// src/engine/db.cpp
// The engine's own statements on `evtcs`.
#include "engine/detail/db.h"

#include "support/sqlite.h"

namespace brenk::engine {
namespace {

// One statement per figure, each answered from the (status, ...) indexes.
// The counts walk idx_evtcs_status_priority_time_size rather than the
// (status, path) index: its entries hold two integers instead of a path, so
// a count over 100,000 parsed rows reads a fraction of the pages.
constexpr std::string_view kCounts[6] = {
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status = 'discovered'",
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status = 'upload_queued'",
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status = 'processing'",
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status IN ('parsed', 'upload_queued')",
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status = 'uploaded'",
    "SELECT COUNT(*) FROM evtcs INDEXED BY idx_evtcs_status_priority_time_size WHERE status = 'failed'",
};

}  // namespace

Result<std::array<int64_t, 6>> count_evtcs_by_status(sqlite::Connection& db) {
  std::array<int64_t, 6> counts{};
  for (size_t i = 0; i < 6; ++i) {
    auto stmt = db.prepare(kCounts[i]);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Error(std::string(sqlite::kRowNotFound));
    auto count = stmt->get<int64_t>(0);
    if (!count) return std::move(count).error();
    counts[i] = *count;
  }
  return counts;
}

Result<std::vector<std::string>> select_processing_paths(sqlite::Connection& db) {
  auto stmt = db.prepare("SELECT path FROM evtcs WHERE status = 'processing' ORDER BY claimed_at ASC");
  if (!stmt) return std::move(stmt).error();
  std::vector<std::string> paths;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return paths;
    auto path = stmt->get<std::string>(0);
    if (!path) return std::move(path).error();
    paths.push_back(std::move(*path));
  }
}

namespace detail {

Result<int64_t> reset_processing_rows(sqlite::Connection& db) {
  auto stmt = db.prepare("UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE status = 'processing'");
  if (!stmt) return std::move(stmt).error();
  if (auto ran = stmt->run(); !ran) return std::move(ran).error();
  return db.changes();
}

}  // namespace detail
}  // namespace brenk::engine
