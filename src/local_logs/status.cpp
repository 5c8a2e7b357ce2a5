// src/local_logs/status.cpp
// Every statement that changes a log's `status` (and the claim columns that
// go with it). The life of a row:
//
//   (new file) --scan, manual queue--> discovered
//   discovered --claim--> processing
//   processing --heartbeat--> processing (claimed_at renewed)
//   processing --release, requeue, reset at start/stop, stale reclaim,
//                counted failure below the limit--> discovered
//   processing --counted failure at the limit, fatal failure--> failed
//   processing --report stored--> parsed, or upload_queued when uploads are
//                on and the log is recent
//   parsed --manual upload, manual queue with upload--> upload_queued
//   parsed, failed --manual queue--> discovered
//   upload_queued --upload done--> uploaded
//   upload_queued --upload held back--> parsed
//   any --rate limit--> upload_queued
//   any --upload failed, any fatal failure--> failed
//   failed --reset failed logs--> discovered (retries and error cleared)
//   uploaded --local copy deleted--> server_only (output paths cleared)
//   any --downloaded copy of its file--> uploaded (path moved)
//
// A change made on behalf of a claimed job is conditioned on
// `status` = 'processing', so a job never overwrites a row that a reset or
// the reaper has already moved on.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "local_logs/status.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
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

Result<std::optional<std::string>> run_claim(sqlite::Connection& db, std::string_view sql, const ClaimRules& rules) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind_all(rules.backlog, rules.oldest_start_unix, rules.small_log_limit);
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

constexpr std::string_view kInsertDiscovered =
    "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, 'discovered', ?, ?) "
    "ON CONFLICT(path) DO NOTHING";

constexpr std::string_view kUpsertDiscovered =
    "INSERT INTO evtcs (path, status, file_size_bytes)\n"
    "VALUES (?, 'discovered', ?)\n"
    "ON CONFLICT (path) DO UPDATE SET\n"
    "status = CASE WHEN ? AND status = 'parsed' THEN 'upload_queued'\n"
    "WHEN status IN ('parsed', 'failed') THEN 'discovered'\n"
    "ELSE status END,\n"
    "file_size_bytes = COALESCE(evtcs.file_size_bytes, excluded.file_size_bytes)";

// The one failure rule: the row becomes 'failed' with the error that ended
// it, from whatever status it is in. A job's failure, reported for a row it
// claimed, applies only while the claim holds and ends the claim.
constexpr std::string_view kMarkFailed = "UPDATE evtcs SET status = 'failed', last_error = ?2 WHERE path = ?1";
constexpr std::string_view kMarkClaimedFailed =
    "UPDATE evtcs SET status = 'failed', claimed_at = NULL, last_error = ?2 WHERE path = ?1 AND status = 'processing'";

constexpr std::string_view kUpdateLog =
    "UPDATE evtcs SET\n"
    "        status = ?,\n"
    "        hash = ?,\n"
    "        hash_lower_bound = ?,\n"
    "        hash_upper_bound = ?,\n"
    "        log_id = COALESCE(?, log_id),\n"
    "        start_time_unix = COALESCE(?, start_time_unix),\n"
    "        end_time_unix = COALESCE(?, end_time_unix),\n"
    "        arc_build = COALESCE(?, arc_build),\n"
    "        difficulty_id = ?,\n"
    "        gw2_build = COALESCE(?, gw2_build),\n"
    "        is_late_start = COALESCE(?, is_late_start),\n"
    "        missing_pre_event = COALESCE(?, missing_pre_event),\n"
    "        recorded_account_by = COALESCE(?, recorded_account_by),\n"
    "        recorded_by = COALESCE(?, recorded_by),\n"
    "        recorder_profession_id = COALESCE(?, recorder_profession_id),\n"
    "        recorder_dps = COALESCE(?, recorder_dps),\n"
    "        recorder_is_commander = COALESCE(?, recorder_is_commander),\n"
    "        fractal_scale = COALESCE(?, fractal_scale),\n"
    "        present_fractal_instabilities = COALESCE(?, present_fractal_instabilities),\n"
    "        encounter_health_percent = ?,\n"
    "        elite_insights_version = ?,\n"
    "        duration_ms = COALESCE(?, duration_ms),\n"
    "        success = COALESCE(?, success),\n"
    "        player_count = ?,\n"
    "        html_path = ?,\n"
    "        json_path = ?,\n"
    "        last_error = NULL\n"
    "     WHERE path = ?";

constexpr std::string_view kReturnToParsed =
    "UPDATE evtcs SET status = 'parsed' WHERE path = ? AND status = 'upload_queued'";
constexpr std::string_view kRequeueUpload = "UPDATE evtcs SET status = 'upload_queued' WHERE path = ?";
constexpr std::string_view kMarkUploaded =
    "UPDATE evtcs\n"
    "         SET status = 'uploaded',\n"
    "             last_error = NULL,\n"
    "             dps_report_url = COALESCE(?, dps_report_url)\n"
    "         WHERE path = ?";

}  // namespace

// ---- discovery ---------------------------------------------------------------

Result<bool> insert_discovered_row(sqlite::Connection& db, std::string_view path,
                                   std::optional<int64_t> start_time_unix, std::optional<int64_t> size) {
  auto stmt = db.prepare(kInsertDiscovered);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path).bind(2, start_time_unix).bind(3, size);
  if (auto ran = stmt->run(); !ran) return std::move(ran).error();
  return db.changes() > 0;
}

Status upsert_discovered_row(sqlite::Connection& db, std::string_view path, std::optional<int64_t> size, bool upload) {
  auto stmt = db.prepare(kUpsertDiscovered);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path).bind(2, size).bind(3, upload);
  return stmt->run();
}

// ---- the queue: claims and leases ----------------------------------------------

std::string_view claim_statement(bool backlog) { return backlog ? kClaimWithBacklog : kClaimRecentOnly; }

Result<std::optional<std::string>> claim_next_row(sqlite::Connection& db, const ClaimRules& rules) {
  return run_claim(db, claim_statement(rules.backlog), rules);
}

Result<std::optional<std::string>> claim_next_row_literal(sqlite::Connection& db, const ClaimRules& rules) {
  return run_claim(db, kClaimLiteral, rules);
}

Result<int64_t> reset_processing_rows(sqlite::Connection& db) {
  auto stmt = db.prepare("UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE status = 'processing'");
  if (!stmt) return std::move(stmt).error();
  if (auto ran = stmt->run(); !ran) return std::move(ran).error();
  return db.changes();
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

Result<int64_t> requeue_claimed_row(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute("UPDATE evtcs SET status = 'discovered', claimed_at = NULL, last_error = ?2 "
                    "WHERE path = ?1 AND status = 'processing'",
                    path, error);
}

Result<int64_t> count_claimed_failure(sqlite::Connection& db, std::string_view path, std::string_view error,
                                      int64_t max_retries) {
  return db.execute("UPDATE evtcs SET retry_count = retry_count + 1, claimed_at = NULL, last_error = ?2, "
                    "status = CASE WHEN retry_count + 1 >= ?3 THEN 'failed' ELSE 'discovered' END "
                    "WHERE path = ?1 AND status = 'processing'",
                    path, error, max_retries);
}

Result<int64_t> mark_claimed_failed(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute(kMarkClaimedFailed, path, error);
}

// ---- outcomes --------------------------------------------------------------------

Result<int64_t> mark_failed(sqlite::Connection& db, std::string_view path, std::string_view error) {
  return db.execute(kMarkFailed, path, error);
}

Status record_parsed_log(sqlite::Connection& db, const ParsedLogRow& row) {
  auto update = db.prepare(kUpdateLog);
  if (!update) return std::move(update).error();
  const std::string lower = row.hash.substr(0, std::min<size_t>(32, row.hash.size()));
  const std::string upper = row.hash.size() > 32 ? row.hash.substr(32) : std::string();
  update->bind_all(row.upload_queued ? "upload_queued" : "parsed", row.hash, lower, upper, row.log_id,
                   row.start_time, row.end_time, row.arc_build, row.difficulty, row.gw2_build, row.late_start,
                   row.missing_pre_event, row.recorded_account, row.recorded_name, row.recorder_profession_id,
                   row.recorder_dps, row.recorder_is_commander, row.fractal_scale, row.fractal_instabilities,
                   row.encounter_health_percent, row.parser_version, row.duration_ms, row.success,
                   row.player_count, row.html_path, row.json_path, row.path);
  return update->run();
}

// ---- uploads ------------------------------------------------------------------------

Status mark_upload_queued_row(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("UPDATE evtcs SET status = 'upload_queued' WHERE path = ? AND status = 'parsed'");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  return stmt->run();
}

Status return_to_parsed(sqlite::Connection& db, std::string_view path) {
  BRENK_TRY(db.execute(kReturnToParsed, path));
  return {};
}

Status requeue_upload(sqlite::Connection& db, std::string_view path) {
  BRENK_TRY(db.execute(kRequeueUpload, path));
  return {};
}

Status mark_uploaded(sqlite::Connection& db, std::string_view path, const std::optional<std::string>& link) {
  BRENK_TRY(db.execute(kMarkUploaded, link, path));
  return {};
}

// ---- the log library ------------------------------------------------------------------

Result<int64_t> reset_failed_logs(sqlite::Connection& db) {
  return db.execute(
      "UPDATE evtcs\n"
      "SET status = 'discovered',\n"
      "claimed_at = NULL,\n"
      "retry_count = 0,\n"
      "last_error = NULL\n"
      "WHERE status = 'failed'");
}

Status set_server_only(sqlite::Connection& db, std::string_view path) {
  auto changed = db.execute(
      "UPDATE evtcs SET html_path = NULL,\n"
      "json_path = NULL,\n"
      "status = 'server_only'\n"
      "WHERE path = ?",
      path);
  if (!changed) return std::move(changed).error();
  return {};
}

Status relink_row(sqlite::Connection& db, std::string_view hash, std::string_view new_path) {
  BRENK_TRY(db.execute("UPDATE evtcs SET path = ?, status = 'uploaded' WHERE hash = ?", new_path, hash));
  return {};
}

}  // namespace brenk::local_logs
