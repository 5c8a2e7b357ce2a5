// src/engine/db.cpp
// The engine's own statements on `evtcs`.
#include "engine/detail/db.h"

#include <atomic>
#include <map>

#include "support/sqlite.h"

namespace brenk::engine {
namespace {

// The six counts as written: each a range of the (status, ...) index. At
// 100,000 logs the range of the largest status (usually 'parsed') costs
// most of the snapshot, so the counts are read another way (below); these
// texts define what they must equal.
constexpr std::string_view kLiteralCounts[6] = {
    "SELECT COUNT(*) FROM evtcs WHERE status = 'discovered'",
    "SELECT COUNT(*) FROM evtcs WHERE status = 'upload_queued'",
    "SELECT COUNT(*) FROM evtcs WHERE status = 'processing'",
    "SELECT COUNT(*) FROM evtcs WHERE status IN ('parsed', 'upload_queued')",
    "SELECT COUNT(*) FROM evtcs WHERE status = 'uploaded'",
    "SELECT COUNT(*) FROM evtcs WHERE status = 'failed'",
};

// COUNT(*) without a condition is answered from the b-tree's page headers
// without visiting rows.
constexpr std::string_view kTotal = "SELECT COUNT(*) FROM evtcs";
// Every status except ?1, counted per value over the two index ranges on
// either side of it, plus the rows without a status.
constexpr std::string_view kOthers =
    "SELECT status, COUNT(*) FROM evtcs WHERE status < ?1 GROUP BY status "
    "UNION ALL SELECT status, COUNT(*) FROM evtcs WHERE status > ?1 GROUP BY status "
    "UNION ALL SELECT NULL, COUNT(*) FROM evtcs WHERE status IS NULL";

constexpr std::string_view kStatuses[] = {"discovered", "upload_queued", "processing", "parsed",
                                          "uploaded",   "failed",        "server_only"};
// The status left out of the per-value count: the largest of the last
// snapshot. Any value gives the same counts; a good guess only saves time.
std::atomic<int> g_largest{3};

Result<int64_t> single_count(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return stmt->get<int64_t>(0);
}

}  // namespace

namespace detail {

Result<std::array<int64_t, 6>> count_evtcs_by_status_literal(sqlite::Connection& db) {
  std::array<int64_t, 6> counts{};
  for (size_t i = 0; i < 6; ++i) {
    auto count = single_count(db, kLiteralCounts[i]);
    if (!count) return std::move(count).error();
    counts[i] = *count;
  }
  return counts;
}

Result<std::array<int64_t, 6>> count_evtcs_by_status_leaving_out(sqlite::Connection& db, std::string_view left_out) {
  // One read transaction, so that the total and the other counts see the
  // same rows and the difference is exact.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  auto total = single_count(db, kTotal);
  if (!total) return std::move(total).error();
  auto stmt = db.prepare(kOthers);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, left_out);
  std::map<std::string, int64_t, std::less<>> by_status;
  int64_t others = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    auto count = stmt->get<int64_t>(1);
    if (!count) return std::move(count).error();
    others += *count;
    if (!stmt->is_null(0)) by_status[stmt->column_text(0)] += *count;
  }
  by_status[std::string(left_out)] += *total - others;
  (void)tx->commit();
  auto of = [&](std::string_view status) {
    auto it = by_status.find(status);
    return it == by_status.end() ? int64_t{0} : it->second;
  };
  int largest = 0;
  for (int i = 1; i < static_cast<int>(std::size(kStatuses)); ++i) {
    if (of(kStatuses[i]) > of(kStatuses[largest])) largest = i;
  }
  g_largest.store(largest);
  return std::array<int64_t, 6>{of("discovered"), of("upload_queued"), of("processing"),
                                of("parsed") + of("upload_queued"), of("uploaded"), of("failed")};
}

}  // namespace detail

Result<std::array<int64_t, 6>> count_evtcs_by_status(sqlite::Connection& db) {
  return detail::count_evtcs_by_status_leaving_out(db, kStatuses[g_largest.load()]);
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

Result<std::optional<std::string>> select_duplicate_path(sqlite::Connection& db, std::string_view hash,
                                                         std::string_view path) {
  auto select = db.prepare("SELECT path FROM evtcs WHERE hash = ? AND path != ? LIMIT 1");
  if (!select) return std::move(select).error();
  select->bind_all(hash, path);
  auto row = select->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(select->column_text(0));
}

}  // namespace detail

}  // namespace brenk::engine
