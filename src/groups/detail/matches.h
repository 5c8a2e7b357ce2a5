// src/groups/detail/matches.h
#pragma once

#include <string>
#include <string_view>

namespace brenk::groups::detail {

//! The two reads of get_group_matches as first written, one placeholder per
//! path, and the forms used (one JSON list parameter): tests pin that both
//! give the same rows.
std::string uncomputed_literal_sql(size_t count);
std::string stored_matches_literal_sql(size_t count);
std::string_view uncomputed_sql();
std::string_view stored_matches_sql();

//! The recomputation of one group as first written (the rule over every
//! log), and the forms used for roster and guild groups.
std::string recompute_group_matches_literal_sql();
std::string_view recompute_roster_sql();
std::string_view recompute_guild_sql();

}  // namespace brenk::groups::detail
