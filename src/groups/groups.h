// src/groups/groups.h
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::groups {

//! The SQL condition "log `log_alias` (an evtcs row) matches group
//! `group_alias` (a groups row)": enough of the log's stored players are
//! members of a roster group, or carry a guild group's guild. Binds no
//! parameters. The one definition of a match; every user passes "gr", "e".
std::string group_match_condition(std::string_view group_alias, std::string_view log_alias);

//! Replaces the stored matches and state rows of `paths` against every
//! group, on `connection` as it is (inside the caller's transaction, or one
//! statement at a time in autocommit mode). An empty list does nothing.
//! Blocking. Fails with the database's text at the first failing statement.
Status recompute_matches_for_paths(sqlite::Connection& connection, const std::vector<std::string>& paths);

//! True when the boss of the log at `path` (its `log_id`) is excluded by a
//! group that the log matches now; a log without `log_id` never is. Used to
//! hold the log back from automatic upload. Blocking. Fails with the
//! database's text.
Result<bool> group_excludes_upload(sqlite::Connection& connection, std::string_view path);

}  // namespace brenk::groups
