// src/local_logs/db/grouped_details.h
// The player detail and the profession distribution grouped in C++ from one
// read of their rows, and the pieces of the detail statements they share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_logs/summaries.h"

namespace brenk::local_logs {

//! The conditions of a filter's WHERE text (`where` empty or "WHERE …"),
//! as "\n  AND …" after a WHERE of a statement's own; empty without any.
std::string detail_filter_conditions(std::string_view where);

//! One row, `total_evtcs`: the logs passing `where` as `filtered_evtcs`
//! counts them (hashed logs by hash, the others by their other values).
//! Takes the filter's values twice.
std::string filtered_log_total_sql(std::string_view where);

//! The player detail grouped from one read of the account's rows that pass
//! the filter; none inside when a value is of a storage class (or a sum
//! leaves 64 bits) where the statements' own rules are not followed here,
//! and the statements must answer. Each row meets its log in a join, or
//! (`in_memory`; by default for an account of many rows) in memory after
//! one read of the filter's logs. Blocking.
Result<std::optional<std::optional<LocalPlayerDetail>>> grouped_player_detail(
    sqlite::Connection& db, std::string_view account, std::string_view where, const std::vector<SqlParam>& binds,
    std::optional<bool> in_memory = std::nullopt);

//! The profession distribution grouped from one read of the player rows in
//! table order; none on a value of another storage class. Blocking.
Result<std::optional<std::vector<LocalSummaryProfessionCount>>> grouped_profession_distribution(
    sqlite::Connection& db);

}  // namespace brenk::local_logs
