// src/local_logs/status.h
// Every change to an `evtcs` row, for the areas that drive a log through
// the pipeline. The statements live in local_logs/status.cpp (status
// changes; its header draws the status diagram) and local_logs/row_files.cpp
// (the file facts of a row, and deleting it). Nothing else writes `evtcs`. Included through
// local_logs/local_logs.h. Every function is blocking (run it on the
// blocking pool) and fails with the database's text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

// ---- discovery ---------------------------------------------------------------

//! A new row 'discovered' with its start time and size; a known path is left
//! alone. True when the row was added.
Result<bool> insert_discovered_row(sqlite::Connection& db, std::string_view path,
                                   std::optional<int64_t> start_time_unix, std::optional<int64_t> size);

//! A log queued by hand (new size or none, upload flag): inserted as
//! 'discovered'; a known row moves 'parsed' to 'upload_queued' with the
//! flag, 'parsed'/'failed' to 'discovered' without it; a NULL size takes the
//! new one.
Status upsert_discovered_row(sqlite::Connection& db, std::string_view path, std::optional<int64_t> size, bool upload);

// ---- the queue: claims and leases ----------------------------------------------

//! Which 'discovered' row the queue may claim: none held back by a tag with
//! `no_auto_process`; started at or after `oldest_start_unix` unless
//! `backlog`; small (at most `small_log_limit` bytes, NULL counting as 0),
//! or large when no eligible small row waits and no large row is
//! processing. The newest start time first.
struct ClaimRules {
  bool backlog = true;
  int64_t oldest_start_unix = 0;
  int64_t small_log_limit = 0;
};

//! Claims the next eligible row in one statement: it becomes 'processing'
//! with `claimed_at` now. None when no row is eligible.
Result<std::optional<std::string>> claim_next_row(sqlite::Connection& db, const ClaimRules& rules);
//! The same claim by the statement as it reads (slow on a large queue; the
//! reference claim_next_row must agree with).
Result<std::optional<std::string>> claim_next_row_literal(sqlite::Connection& db, const ClaimRules& rules);
//! The statements claim_next_row's walks run.
std::vector<std::string_view> claim_statements();

//! Every 'processing' row back to 'discovered' (claim cleared); returns how
//! many changed.
Result<int64_t> reset_processing_rows(sqlite::Connection& db);
//! The same, leaving the rows of `live` (paths with a job at work) alone.
Result<int64_t> reset_processing_rows_except(sqlite::Connection& db, const std::map<std::string, uint32_t>& live);
//! 'processing' rows claimed before `limit` (Unix seconds) back to
//! 'discovered', except those of `live`; returns how many.
Result<int64_t> reclaim_stale_rows(sqlite::Connection& db, int64_t limit, const std::map<std::string, uint32_t>& live);

//! Row changes of one job, each only while the row is 'processing' (a reset
//! or the reaper may have moved it on); each returns the rows changed.
//! The heartbeat: `claimed_at` = now.
Result<int64_t> refresh_claim(sqlite::Connection& db, std::string_view path);
//! Back to 'discovered', claim cleared.
Result<int64_t> release_claim(sqlite::Connection& db, std::string_view path);
//! Back to 'discovered' with `last_error`; `retry_count` unchanged.
Result<int64_t> requeue_claimed_row(sqlite::Connection& db, std::string_view path, std::string_view error);
//! One counted failure: `retry_count` + 1, 'failed' once it reaches
//! `max_retries`, else 'discovered'.
Result<int64_t> count_claimed_failure(sqlite::Connection& db, std::string_view path, std::string_view error,
                                      int64_t max_retries);
//! mark_failed for a claimed row: only while it is 'processing', and the
//! claim is cleared.
Result<int64_t> mark_claimed_failed(sqlite::Connection& db, std::string_view path, std::string_view error);

// ---- outcomes --------------------------------------------------------------------

//! A log fails: 'failed' with `error` as `last_error`, whatever its status.
//! The one rule every failure follows (mark_claimed_failed is its form for
//! a job's own row); returns the rows changed.
Result<int64_t> mark_failed(sqlite::Connection& db, std::string_view path, std::string_view error);

//! What a stored report writes into its log's row. Optional values left
//! out keep what the row holds; the others are written as they are.
struct ParsedLogRow {
  std::string path;
  bool upload_queued = false;  //!< 'upload_queued', else 'parsed'
  std::string hash;
  std::optional<int64_t> log_id;
  std::optional<int64_t> start_time;
  std::optional<int64_t> end_time;
  std::optional<std::string> arc_build;
  int64_t difficulty = 0;
  int64_t gw2_build = 0;
  bool late_start = false;
  bool missing_pre_event = false;
  std::optional<std::string> recorded_account;
  std::optional<std::string> recorded_name;
  std::optional<int64_t> recorder_profession_id;
  std::optional<double> recorder_dps;
  bool recorder_is_commander = false;
  int64_t fractal_scale = 0;
  std::optional<std::string> fractal_instabilities;
  std::optional<double> encounter_health_percent;  //!< written as is
  std::string parser_version;
  int64_t duration_ms = 0;
  bool success = false;
  int64_t player_count = 0;
  std::optional<std::string> html_path;  //!< written as is
  std::optional<std::string> json_path;  //!< written as is
};
//! The row of a parsed log: 'parsed' or 'upload_queued', the hash and its
//! two halves, the report's values, `last_error` cleared. Runs inside the
//! caller's transaction.
Status record_parsed_log(sqlite::Connection& db, const ParsedLogRow& row);

// ---- uploads ------------------------------------------------------------------------

//! 'parsed' to 'upload_queued' (no other status changes; no row is no
//! failure).
Status mark_upload_queued_row(sqlite::Connection& db, std::string_view path);
//! 'upload_queued' back to 'parsed'.
Status return_to_parsed(sqlite::Connection& db, std::string_view path);
//! Back to 'upload_queued' whatever its status (after a rate limit).
Status requeue_upload(sqlite::Connection& db, std::string_view path);
//! 'uploaded', `last_error` cleared, the link stored when there is one.
Status mark_uploaded(sqlite::Connection& db, std::string_view path, const std::optional<std::string>& link);

// ---- the log library ------------------------------------------------------------------

//! Every 'failed' row back to 'discovered', unclaimed, with a fresh retry
//! budget and no error; the number of rows changed.
Result<int64_t> reset_failed_logs(sqlite::Connection& db);
//! The uploaded log at `path` keeps its row as 'server_only' without output
//! paths.
Status set_server_only(sqlite::Connection& db, std::string_view path);
//! The row of `hash` moves to `new_path` (a downloaded copy) as 'uploaded'.
Status relink_row(sqlite::Connection& db, std::string_view hash, std::string_view new_path);

// ---- file facts (row_files.cpp)  -------------------------------------------------------

//! Up to `limit` 'discovered' rows without a size, newest first (those
//! without a start time last).
Result<std::vector<std::string>> select_unsized_discovered(sqlite::Connection& db, int64_t limit);
//! The same by the statement as it reads (the reference
//! select_unsized_discovered must agree with).
Result<std::vector<std::string>> select_unsized_discovered_literal(sqlite::Connection& db, int64_t limit);
//! The statements of the walks select_unsized_discovered runs.
std::vector<std::string_view> unsized_statements();
//! `file_size_bytes` of the row; returns the rows changed.
Result<int64_t> set_file_size(sqlite::Connection& db, std::string_view path, int64_t size);
//! The parser's output files; a missing one keeps the stored path.
Status set_output_paths(sqlite::Connection& db, std::string_view path, const std::optional<std::string>& html_path,
                        const std::optional<std::string>& json_path);
//! The log's tag rows, then its `evtcs` row. No rows is no error; the first
//! failure ends it. Players and group matches stay. Runs inside the
//! caller's transaction, where there is one.
Status delete_log_rows(sqlite::Connection& db, std::string_view path);

}  // namespace brenk::local_logs
