// src/engine/detail/db.h
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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

}  // namespace brenk::engine::detail
