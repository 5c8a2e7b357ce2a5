// src/engine/queue_db.cpp
// The queue's statements on `evtcs`: sizing, claiming, leases and the
// outcome of a job. Every change of a claimed row is conditioned on
// `status` = 'processing', so a job never overwrites a row that a reset or
// the reaper has already moved on.
#include <nlohmann/json.hpp>

#include "engine/detail/db.h"
#include "support/sqlite.h"
#include "workers/workers.h"

namespace brenk::engine {
namespace {

// A row is held back while one of its tags says so.
#define BRENK_HELD_BACK(alias)                                                    \
  "EXISTS (SELECT 1 FROM evtc_tags et INNER JOIN tags t ON t.tag_id = et.tag_id " \
  "WHERE et.path = " alias ".path AND COALESCE(t.no_auto_process, 0) = 1)"

// The claim as it reads: one sub-select applying every rule to every row.
// ?1 backlog switch, ?2 the oldest start time without it, ?3 the small-log
// limit. This text defines which row is claimed; it is slow on a large
// queue (every old or large row is visited, and with the switch off the
// start-time bound cannot narrow the index range), so claim_next_evtc runs
// the equivalent below.
constexpr std::string_view kClaimLiteral =
    "UPDATE evtcs SET status = 'processing', claimed_at = unixepoch() "
    "WHERE path = ("
    " SELECT e.path FROM evtcs e"
    " WHERE e.status = 'discovered'"
    "   AND NOT " BRENK_HELD_BACK("e")
    "   AND (?1 OR e.start_time_unix >= ?2)"
    "   AND (COALESCE(e.file_size_bytes, 0) <= ?3"
    "        OR (NOT EXISTS (SELECT 1 FROM evtcs s WHERE s.status = 'discovered'"
    "                          AND NOT " BRENK_HELD_BACK("s")
    "                          AND (?1 OR s.start_time_unix >= ?2)"
    "                          AND COALESCE(s.file_size_bytes, 0) <= ?3)"
    "            AND NOT EXISTS (SELECT 1 FROM evtcs p WHERE p.status = 'processing'"
    "                              AND COALESCE(p.file_size_bytes, 0) > ?3)))"
    " ORDER BY e.start_time_unix DESC NULLS LAST"
    " LIMIT 1) "
    "RETURNING path";

// The same choice in two steps. A large row is eligible only when no small
// row is, so the newest eligible row is the newest small one when there is
// one, else the newest large one provided none is processing. Each step
// walks the (status, start_time_unix, file_size_bytes) index downwards from
// the newest start time and stops at the first row that passes; the size is
// read from the index entry itself. In SQLite NULL sorts first, so a plain
// descending order already puts rows without a start time last. With the
// switch off the start-time bound is a range of that index, which is why
// the switch picks one of two texts instead of being bound.
#define BRENK_CLAIM_FAST(bound)                                                                          \
  "UPDATE evtcs SET status = 'processing', claimed_at = unixepoch() "                                    \
  "WHERE path = COALESCE("                                                                               \
  " (SELECT e.path FROM evtcs e"                                                                         \
  "  WHERE e.status = 'discovered' " bound " AND COALESCE(e.file_size_bytes, 0) <= ?3"                   \
  "    AND NOT " BRENK_HELD_BACK("e")                                                                    \
  "  ORDER BY e.start_time_unix DESC LIMIT 1),"                                                          \
  " (SELECT e.path FROM evtcs e"                                                                         \
  "  WHERE e.status = 'discovered' " bound                                                               \
  "    AND NOT EXISTS (SELECT 1 FROM evtcs p WHERE p.status = 'processing'"                              \
  "                      AND COALESCE(p.file_size_bytes, 0) > ?3)"                                       \
  "    AND NOT " BRENK_HELD_BACK("e")                                                                    \
  "  ORDER BY e.start_time_unix DESC LIMIT 1)) "                                                         \
  "RETURNING path"

// Both bind ?1 to ?3 like the literal form (SQLite accepts binds of numbers
// below the highest one used even when a text leaves them out).
constexpr std::string_view kClaimWithBacklog = BRENK_CLAIM_FAST("");
constexpr std::string_view kClaimRecentOnly = BRENK_CLAIM_FAST("AND e.start_time_unix >= ?2");

Result<std::optional<std::string>> run_claim(sqlite::Connection& db, std::string_view sql, bool backlog,
                                             int64_t now_unix) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind_all(backlog, now_unix - kBacklogWindowSeconds, kSmallLogLimit);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto path = stmt->get<std::string>(0);
  if (!path) return std::move(path).error();
  std::optional<std::string> claimed = std::move(*path);
  // Step to the end so that the change is complete before the statement is
  // reset.
  if (auto rest = stmt->run(); !rest) return std::move(rest).error();
  return claimed;
}

// The live paths as a JSON array for json_each(?).
std::string live_paths_json(const std::map<std::string, uint32_t>& live) {
  nlohmann::json paths = nlohmann::json::array();
  for (const auto& [path, count] : live) paths.push_back(path);
  return paths.dump();
}

}  // namespace

namespace detail {

std::string_view claim_statement(bool backlog) { return backlog ? kClaimWithBacklog : kClaimRecentOnly; }

Result<std::optional<std::string>> claim_next_evtc_literal(sqlite::Connection& db, bool backlog, int64_t now_unix) {
  return run_claim(db, kClaimLiteral, backlog, now_unix);
}

Result<int64_t> reset_processing_rows_except(sqlite::Connection& db, const std::map<std::string, uint32_t>& live) {
  if (live.empty()) return reset_processing_rows(db);
  return db.execute("UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE status = 'processing' "
                    "AND path NOT IN (SELECT value FROM json_each(?1))",
                    live_paths_json(live));
}

Result<int64_t> reclaim_stale_rows(sqlite::Connection& db, int64_t limit, const std::map<std::string, uint32_t>& live) {
  auto stmt = db.prepare(
      "UPDATE evtcs SET status = 'discovered', claimed_at = NULL "
      "WHERE status = 'processing' AND claimed_at IS NOT NULL AND claimed_at < ?1 "
      "AND path NOT IN (SELECT value FROM json_each(?2)) "
      "RETURNING 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind_all(limit, live_paths_json(live));
  int64_t reclaimed = 0;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return reclaimed;
    ++reclaimed;
  }
}

Result<int64_t> refresh_claim(sqlite::Connection& db, std::string_view path) {
  return db.execute("UPDATE evtcs SET claimed_at = unixepoch() WHERE path = ?1 AND status = 'processing'", path);
}

Result<int64_t> release_claim(sqlite::Connection& db, std::string_view path) {
  return db.execute("UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE path = ?1 AND status = 'processing'", path);
}

Result<int64_t> requeue_row(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute("UPDATE evtcs SET status = 'discovered', claimed_at = NULL, last_error = ?2 "
                    "WHERE path = ?1 AND status = 'processing'",
                    path, error);
}

Result<int64_t> count_failure(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute("UPDATE evtcs SET retry_count = retry_count + 1, claimed_at = NULL, last_error = ?2, "
                    "status = CASE WHEN retry_count + 1 >= ?3 THEN 'failed' ELSE 'discovered' END "
                    "WHERE path = ?1 AND status = 'processing'",
                    path, error, MAX_RETRIES);
}

Result<int64_t> mark_failed(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute("UPDATE evtcs SET status = 'failed', claimed_at = NULL, last_error = ?2 "
                    "WHERE path = ?1 AND status = 'processing'",
                    path, error);
}

}  // namespace detail

Result<int> backfill_file_sizes(sqlite::Connection& db) {
  std::vector<std::string> paths;
  {
    auto stmt = db.prepare(
        "SELECT path FROM evtcs WHERE status = 'discovered' AND file_size_bytes IS NULL "
        "ORDER BY start_time_unix DESC NULLS LAST LIMIT ?1");
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, kBackfillBatch);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      paths.push_back(stmt->column_text(0));
    }
  }
  int sized = 0;
  for (const std::string& path : paths) {
    // A file that is gone or unreadable counts as small.
    const int64_t size = workers::file_size_of(path).value_or(0);
    auto changed = db.execute("UPDATE evtcs SET file_size_bytes = ? WHERE path = ?", size, path);
    if (changed) ++sized;
  }
  return sized;
}

Result<std::optional<std::string>> claim_next_evtc(sqlite::Connection& db, bool backlog, int64_t now_unix) {
  return run_claim(db, detail::claim_statement(backlog), backlog, now_unix);
}

Result<std::optional<std::string>> select_evtc_status(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT status FROM evtcs WHERE path = ? LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto status = stmt->get<std::optional<std::string>>(0);
  if (!status) return std::move(status).error();
  return std::move(*status);
}

}  // namespace brenk::engine
