// src/groups/detail/matches.h
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::groups {

//! recompute_matches_for_paths for the paths of a JSON list, each stored
//! log's players counted once for every group: the same matches and state
//! rows. Run inside the caller's transaction. Blocking.
Status recompute_matches_for_listed_paths(sqlite::Connection& connection, std::string_view paths);

//! The same matches and state rows, each listed log's player rows read once
//! from the player key and counted in memory (counted_matches.cpp): faster
//! for many logs, but it first reads every player row of the guild groups'
//! guilds. Run inside the caller's transaction. Blocking.
Status count_matches_for_listed_paths(sqlite::Connection& connection, std::string_view paths);

//! The listed paths' stored matches and state rows deleted; their state
//! rows written (each path once). Shared by both forms above.
Status forget_listed_paths(sqlite::Connection& connection, std::string_view paths);
Status mark_listed_paths_computed(sqlite::Connection& connection, std::string_view paths);

}  // namespace brenk::groups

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
//! The insertion of recompute_matches_for_listed_paths.
std::string_view recompute_listed_sql();
//! The reads of count_matches_for_listed_paths: the listed logs' player
//! rows, and the player rows of the guild groups' guilds.
std::string_view counted_players_sql();
std::string_view guild_group_players_sql();

}  // namespace brenk::groups::detail
