// src/engine/detail/db.h
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detail/work.h"

namespace brenk::engine::detail {

//! The six counts by the six statements as they are written (the reference
//! the faster count_evtcs_by_status must equal). Blocking.
Result<std::array<int64_t, 6>> count_evtcs_by_status_literal(sqlite::Connection& db);
//! The six counts from the total and a per-value count of every status but
//! `left_out`, in one read transaction. Blocking.
Result<std::array<int64_t, 6>> count_evtcs_by_status_leaving_out(sqlite::Connection& db, std::string_view left_out);

//! The statements of the walks claim_next_evtc runs.
std::vector<std::string_view> claim_statements();
//! The claim by the statement as it reads (the reference claim_next_evtc
//! must agree with). Blocking.
Result<std::optional<std::string>> claim_next_evtc_literal(sqlite::Connection& db, bool backlog, int64_t now_unix);

//! Another row's path holding the same content `hash` as `path`, if any:
//! the parse of a copy stops there. Blocking.
Result<std::optional<std::string>> select_duplicate_path(sqlite::Connection& db, std::string_view hash,
                                                         std::string_view path);

}  // namespace brenk::engine::detail
