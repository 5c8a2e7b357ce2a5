// src/groups/detail/match_condition.h
#pragma once

#include <string>
#include <string_view>

namespace brenk::groups::detail {

//! The match rule written plainly, as group_match_condition was first
//! written: the reference that the faster form must equal row for row.
std::string group_match_condition_literal(std::string_view group_alias, std::string_view log_alias);

}  // namespace brenk::groups::detail
