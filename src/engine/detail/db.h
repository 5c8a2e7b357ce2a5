// src/engine/detail/db.h
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "engine/engine.h"

namespace brenk::engine::detail {

//! The upsert of a manually queued log (path, new size or none, upload flag):
//! inserted as 'discovered'; a known row moves 'parsed' to 'upload_queued'
//! with the flag, 'parsed'/'failed' to 'discovered' without it; a NULL size
//! takes the new one. Blocking.
Status upsert_discovered_row(sqlite::Connection& db, std::string_view path, std::optional<int64_t> size,
                             bool upload);
//! 'parsed' to 'upload_queued'. Blocking.
Status mark_upload_queued_row(sqlite::Connection& db, std::string_view path);

//! The six counts by the six statements as they are written (the reference
//! the faster count_evtcs_by_status must equal). Blocking.
Result<std::array<int64_t, 6>> count_evtcs_by_status_literal(sqlite::Connection& db);
//! The six counts from the total and a per-value count of every status but
//! `left_out`, in one read transaction. Blocking.
Result<std::array<int64_t, 6>> count_evtcs_by_status_leaving_out(sqlite::Connection& db, std::string_view left_out);

//! Moves every 'processing' row back to 'discovered' (claim cleared);
//! returns how many rows changed. Blocking.
Result<int64_t> reset_processing_rows(sqlite::Connection& db);

//! The same, leaving the rows of `live` (paths with a job at work) alone.
//! Blocking.
Result<int64_t> reset_processing_rows_except(sqlite::Connection& db, const std::map<std::string, uint32_t>& live);

//! The claim statement that claim_next_evtc runs for the switch value.
std::string_view claim_statement(bool backlog);
//! The claim by the statement as it reads (the reference claim_next_evtc
//! must agree with). Blocking.
Result<std::optional<std::string>> claim_next_evtc_literal(sqlite::Connection& db, bool backlog, int64_t now_unix);

//! Returns 'processing' rows claimed before `limit` (Unix seconds) to
//! 'discovered', except those of `live`; returns how many. Blocking.
Result<int64_t> reclaim_stale_rows(sqlite::Connection& db, int64_t limit, const std::map<std::string, uint32_t>& live);
//! Row changes of one job, each only on a 'processing' row; each returns
//! the rows changed (0 or 1). Blocking.
//! The heartbeat: `claimed_at` = now.
Result<int64_t> refresh_claim(sqlite::Connection& db, std::string_view path);
//! Back to 'discovered', claim cleared.
Result<int64_t> release_claim(sqlite::Connection& db, std::string_view path);
//! Back to 'discovered' with `last_error`; `retry_count` unchanged.
Result<int64_t> requeue_row(sqlite::Connection& db, std::string_view path, std::string_view error);
//! One counted failure: `retry_count` + 1, 'failed' at MAX_RETRIES, else
//! 'discovered'.
Result<int64_t> count_failure(sqlite::Connection& db, std::string_view path, std::string_view error);
//! 'failed' at once with `last_error`.
Result<int64_t> mark_failed(sqlite::Connection& db, std::string_view path, std::string_view error);

}  // namespace brenk::engine::detail
