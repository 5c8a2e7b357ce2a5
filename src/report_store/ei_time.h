// src/report_store/ei_time.h
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace brenk::report_store {

//! Unix seconds (UTC, fraction dropped) of the parser's `timeStartStd` /
//! `timeEndStd` text: RFC 3339, or "YYYY-MM-DD HH:MM:SS[.fff] +HH[[:]MM]".
//! None for an empty or unreadable text. Any thread.
std::optional<std::int64_t> parse_ei_time(std::string_view text);

}  // namespace brenk::report_store
