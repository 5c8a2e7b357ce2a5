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
#include <sqlite3.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "local_logs/status.h"
#include "local_logs/status_tally.h"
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
// start-time bound cannot narrow the index range), so claim_next_row runs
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

// The same choice as walks of the (status, start_time_unix,
// file_size_bytes) index. A large row is eligible only when no small row
// is, so the newest eligible row is the newest small one when there is one,
// else the newest large one provided none is processing. Each walk goes
// down the index from the newest start time and stops at the first row that
// passes; the size is read from the index entry itself. Rows held back or
// too large stay 'discovered' and would be walked again by every claim, so
// a walk starts at the bound the walks before it learned (QueueBounds,
// status_tally.h) and moves it down. NULL sorts first in SQLite: the rows
// without a start time, which the literal form takes last, are a walk of
// their own. Within one start time every walk goes backwards through the
// index, as the one-statement form does.
// ?1 the oldest start time (the smallest integer with the backlog switch
// on, below which no number lies), ?2 the bound, ?3 the small-log limit.
#define BRENK_PICK(bound, size)                                                                    \
  "SELECT e.path, e.start_time_unix FROM evtcs e"                                                  \
  " WHERE e.status = 'discovered' AND e.start_time_unix >= ?1 " bound " " size                     \
  "   AND NOT " BRENK_HELD_BACK("e") " ORDER BY e.start_time_unix DESC LIMIT 1"
#define BRENK_PICK_UNTIMED(size)                                                                   \
  "SELECT e.path, NULL FROM evtcs e"                                                               \
  " WHERE e.status = 'discovered' AND e.start_time_unix IS NULL " size                             \
  "   AND NOT " BRENK_HELD_BACK("e") " ORDER BY e.file_size_bytes DESC LIMIT 1"
#define BRENK_SMALL "AND COALESCE(e.file_size_bytes, 0) <= ?3"
#define BRENK_BELOW "AND e.start_time_unix <= ?2"

// [small][bounded]
constexpr std::string_view kPick[2][2] = {
    {BRENK_PICK("", ""), BRENK_PICK(BRENK_BELOW, "")},
    {BRENK_PICK("", BRENK_SMALL), BRENK_PICK(BRENK_BELOW, BRENK_SMALL)},
};
constexpr std::string_view kPickUntimed[2] = {BRENK_PICK_UNTIMED(""), BRENK_PICK_UNTIMED(BRENK_SMALL)};
constexpr std::string_view kLargeProcessing =
    "SELECT 1 FROM evtcs p WHERE p.status = 'processing' AND COALESCE(p.file_size_bytes, 0) > ?1 LIMIT 1";
constexpr std::string_view kClaimPath =
    "UPDATE evtcs SET status = 'processing', claimed_at = unixepoch() WHERE path = ?1";

constexpr int64_t kSmallest = std::numeric_limits<int64_t>::min();

std::optional<int64_t> lower_bound_of(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

struct Picked {
  std::string path;
  std::optional<int64_t> start;  // when it is an integer
};

Result<std::optional<Picked>> pick(sqlite::Connection& db, std::string_view sql, int64_t oldest,
                                   std::optional<int64_t> bound, int64_t small_log_limit) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  // Each text uses the numbers up to its highest one.
  const int64_t values[] = {oldest, bound.value_or(0), small_log_limit};
  const int used = sqlite3_bind_parameter_count(stmt->handle());
  for (int i = 0; i < used; ++i) stmt->bind(i + 1, values[i]);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<Picked>();
  Picked picked{stmt->column_text(0), std::nullopt};
  if (stmt->column_type(1) == SQLITE_INTEGER) picked.start = stmt->column_int64(1);
  return std::optional<Picked>(std::move(picked));
}

// One walk from the bound `bound`; a row found moves the bound to its start
// time; none found means every row from `oldest` up has been seen.
Result<std::optional<std::string>> walk(sqlite::Connection& db, bool small, std::optional<int64_t>& bound,
                                        int64_t oldest, int64_t small_log_limit) {
  auto found = pick(db, kPick[small][bound.has_value()], oldest, bound, small_log_limit);
  if (!found) return std::move(found).error();
  if (!*found) {
    bound = lower_bound_of(bound, oldest == kSmallest ? oldest : oldest - 1);
    return std::optional<std::string>();
  }
  if ((*found)->start) bound = (*found)->start;
  return std::optional<std::string>(std::move((*found)->path));
}

Result<std::optional<std::string>> walk_untimed(sqlite::Connection& db, bool small, int64_t small_log_limit) {
  auto found = pick(db, kPickUntimed[small], 0, std::nullopt, small_log_limit);
  if (!found) return std::move(found).error();
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*found)->path));
}

// The row the literal form would claim, learning bounds on the way.
Result<std::optional<std::string>> choose(sqlite::Connection& db, const ClaimRules& rules, QueueBounds& bounds) {
  const int64_t oldest = rules.backlog ? kSmallest : rules.oldest_start_unix;
  if (bounds.small_log_limit != rules.small_log_limit) {
    bounds.small_log_limit = rules.small_log_limit;
    bounds.small.reset();
  }
  // A row held back is neither small and eligible nor eligible.
  bounds.small = lower_bound_of(bounds.small, bounds.unheld);
  auto small = walk(db, true, bounds.small, oldest, rules.small_log_limit);
  if (!small || *small) return small;
  if (rules.backlog) {
    small = walk_untimed(db, true, rules.small_log_limit);
    if (!small || *small) return small;
  }
  auto busy = db.prepare(kLargeProcessing);
  if (!busy) return std::move(busy).error();
  busy->bind(1, rules.small_log_limit);
  auto large_processing = busy->step();
  if (!large_processing) return std::move(large_processing).error();
  if (*large_processing) return std::optional<std::string>();
  auto any = walk(db, false, bounds.unheld, oldest, rules.small_log_limit);
  if (!any || *any || !rules.backlog) return any;
  return walk_untimed(db, false, rules.small_log_limit);
}

Result<std::optional<std::string>> claim_chosen(sqlite::Connection& db, const ClaimRules& rules, QueueBounds& bounds) {
  auto chosen = choose(db, rules, bounds);
  if (!chosen || !*chosen) return chosen;
  if (auto claimed = db.execute(kClaimPath, **chosen); !claimed) return std::move(claimed).error();
  return chosen;
}

// The literal form, one statement.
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

std::vector<std::string_view> claim_statements() {
  return {kPick[0][0], kPick[0][1], kPick[1][0], kPick[1][1], kPickUntimed[0], kPickUntimed[1], kLargeProcessing};
}

Result<std::optional<std::string>> claim_next_row(sqlite::Connection& db, const ClaimRules& rules) {
  // Inside a caller's transaction this connection may hold changes that no
  // bound has seen: walk the whole queue.
  if (!db.autocommit()) {
    QueueBounds none;
    return claim_chosen(db, rules, none);
  }
  // The write lock first, so that nothing commits between the walks and the
  // claim.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  const QueueLook look = look_at_queue(db);
  QueueBounds learned = look.bounds;
  auto chosen = choose(db, rules, learned);
  if (!chosen) return chosen;
  if (!keep_queue_bounds(look, learned)) {
    QueueBounds none;
    chosen = choose(db, rules, none);
    if (!chosen) return chosen;
  }
  if (*chosen) {
    if (auto claimed = db.execute(kClaimPath, **chosen); !claimed) return std::move(claimed).error();
  }
  if (auto done = tx->commit(); !done) return std::move(done).error();
  return chosen;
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
