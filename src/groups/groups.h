// src/groups/groups.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
class Stmt;
}  // namespace brenk::sqlite
namespace brenk::app {
struct CommandSpec;
}

// Roster- and guild-backed groups with their members and boss exclusions,
// the rule that matches logs to groups and its stored results, and the
// export and import of a group. The tables `groups`, `group_members`,
// `group_boss_exclusions`, `evtc_group_matches` and `evtc_group_match_state`
// are written only here.
namespace brenk::groups {

using Json = nlohmann::ordered_json;

// ---- records ----

//! One group as listed.
struct GroupSummary {
  int64_t group_id = 0;
  std::string name;
  std::optional<std::string> description, color;
  int64_t min_players = 1;
  std::optional<std::string> guild_id, guild_name, guild_tag;
  std::string group_type;  // "roster" or "guild"
  int64_t member_count = 0;
  int64_t exclusion_count = 0;
  std::string created_at, updated_at;
  bool operator==(const GroupSummary&) const = default;
};

//! A group with its members and exclusions, in stored order.
struct GroupDetail {
  GroupSummary summary;
  std::vector<std::string> members;
  std::vector<int64_t> exclusions;
  bool operator==(const GroupDetail&) const = default;
};

//! The input of create_group and update_group.
struct GroupUpsertInput {
  std::string name;
  std::optional<std::string> description, color;
  int64_t min_players = 1;
  std::optional<std::string> guild_id;
  std::vector<std::string> members;
  std::vector<int64_t> exclusions;
  bool operator==(const GroupUpsertInput&) const = default;
};

//! A guild a group may be backed by.
struct GuildOption {
  std::string guild_id;
  std::optional<std::string> name, tag, emblem_json;
};

//! One stored match as get_group_matches gives it.
struct GroupMatchEntry {
  int64_t group_id = 0;
  std::string name;
  std::optional<std::string> color;
  std::string label;
  std::string group_type;
  bool operator==(const GroupMatchEntry&) const = default;
};
struct PathGroupMatches {
  std::string path;
  std::vector<GroupMatchEntry> groups;
  bool operator==(const PathGroupMatches&) const = default;
};

Json group_summary_to_json(const GroupSummary& group);
//! The summary's thirteen keys, then `members` and `exclusions`.
Json serialize_group_detail(const GroupDetail& group);
inline Json group_detail_to_json(const GroupDetail& group) { return serialize_group_detail(group); }
Json guild_option_to_json(const GuildOption& guild);
Json path_group_matches_to_json(const std::vector<PathGroupMatches>& matches);

//! The reader of GroupUpsertInput; messages name "struct GroupUpsertInput".
Result<GroupUpsertInput> deserialize_group_upsert_input(const nlohmann::json& value);
//! The members of GroupUpsertInput in declared order, and the type name its
//! reader's messages use.
const std::vector<std::string_view>& group_upsert_input_field();
inline constexpr std::string_view group_upsert_input_expecting = "struct GroupUpsertInput";

// ---- normalisers and validation ----

//! Trimmed (Unicode White_Space); "Group name is required" when blank.
Result<std::string> normalize_group_name(std::string_view name);
//! Trimmed; none when absent or blank.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text);
//! Ids above 0, ascending, each once.
std::vector<int64_t> normalize_boss_ids(std::vector<int64_t> ids);
//! Trimmed, blanks and exact repeats dropped, first occurrences in order.
std::vector<std::string> normalize_member_names(const std::vector<std::string>& names);
//! The normalised input, or "minPlayers must be between 1 and 10" /
//! "Group name is required" (in that order).
Result<GroupUpsertInput> validate_group_input(GroupUpsertInput input);

// ---- statements (blocking; errors are the database's texts) ----

//! Reads a row of the summary query by column name.
Result<GroupSummary> read_group_row(const sqlite::Stmt& row);
Result<std::vector<GroupSummary>> collect_group_rows(sqlite::Stmt& stmt);
Result<GuildOption> read_guild_option_row(const sqlite::Stmt& row);
//! The group, or none when no group has the id.
Result<std::optional<GroupDetail>> fetch_group_detail(sqlite::Connection& db, int64_t group_id);
//! Every group, by name (NOCASE).
Result<std::vector<GroupSummary>> select_group_rows(sqlite::Connection& db);
//! The guilds offered for a group: fetched, or with a name or tag.
Result<std::vector<GuildOption>> select_guild_options(sqlite::Connection& db);
//! Fails with "A group named '{}' already exists" when another group (not
//! `except`) has exactly this name.
Status ensure_group_name_available(sqlite::Connection& db, std::string_view name, std::optional<int64_t> except = {});
//! Fails with "Guild '{}' was not found"; no id passes without a query.
Status ensure_guild_exists(sqlite::Connection& db, const std::optional<std::string>& guild_id);
//! The group row, its members (roster only) and exclusions in one
//! transaction; the new id.
Result<int64_t> insert_group(sqlite::Connection& db, const GroupUpsertInput& input);
//! Rewrites the group row (and drops the members when a guild is set), in
//! one transaction unless the caller holds one; true when the group exists.
Result<bool> update_group_row(sqlite::Connection& db, int64_t group_id, const GroupUpsertInput& input);
//! Deletes the group and its stored matches in one transaction; true when
//! the group existed.
Result<bool> delete_group_rows(sqlite::Connection& db, int64_t group_id);
//! Fails with "Group {} was not found" or "Guild-backed groups do not use
//! manual members".
Status ensure_roster_group(sqlite::Connection& db, int64_t group_id);
//! Replaces the members (distinct names) and sets updated_at; one
//! transaction unless the caller holds one.
Status replace_group_members(sqlite::Connection& db, int64_t group_id, const std::vector<std::string>& names);
Status insert_group_member(sqlite::Connection& db, int64_t group_id, std::string_view name);
Status delete_group_member(sqlite::Connection& db, int64_t group_id, std::string_view name);
//! Replaces the exclusions (distinct ids) and sets updated_at; one
//! transaction unless the caller holds one.
Status replace_group_exclusions(sqlite::Connection& db, int64_t group_id, const std::vector<int64_t>& boss_ids);
//! The group's boss ids in stored order (empty for a missing group).
Result<std::vector<int64_t>> select_group_exclusions(sqlite::Connection& db, int64_t group_id);

// ---- matching ----

//! The SQL condition "log `log_alias` (an evtcs row) matches group
//! `group_alias` (a groups row)": enough of the log's stored players are
//! members of a roster group, or carry a guild group's guild. Binds no
//! parameters. The one definition of a match; every user passes "gr", "e".
std::string group_match_condition(std::string_view group_alias, std::string_view log_alias);

//! Replaces the stored matches of one group over every log, in one
//! transaction unless the caller holds one. Blocking.
Status recompute_group_matches(sqlite::Connection& connection, int64_t group_id);

//! Replaces the stored matches and state rows of `paths` against every
//! group, on `connection` as it is (inside the caller's transaction, or one
//! statement at a time in autocommit mode). An empty list does nothing.
//! Blocking. Fails with the database's text at the first failing statement.
Status recompute_matches_for_paths(sqlite::Connection& connection, const std::vector<std::string>& paths);

//! The stored matches of `paths`, computing first (in one IMMEDIATE
//! transaction) the stored logs among them that were never computed. Paths
//! in byte order, labels of a path in NOCASE order. Blocking.
Result<std::vector<PathGroupMatches>> get_group_matches(sqlite::Connection& connection,
                                                        const std::vector<std::string>& paths);

//! True when the boss of the log at `path` (its `log_id`) is excluded by a
//! group that the log matches now; a log without `log_id` never is. Used to
//! hold the log back from automatic upload. Blocking. Fails with the
//! database's text.
Result<bool> group_excludes_upload(sqlite::Connection& connection, std::string_view path);

// ---- export and import ----

//! The export document.
struct ExportGroupPayload {
  std::string name;
  std::optional<std::string> description, color;
  int64_t min_players = 1;
  std::string type;
  std::optional<std::string> guild_name;
  std::vector<std::string> members;
  std::vector<int64_t> exclusions;
  bool operator==(const ExportGroupPayload&) const = default;
};

//! What an export text holds, as this installation reads it.
struct GroupImportPreview {
  ExportGroupPayload payload;  // normalised; type "guild" or "roster"
  std::optional<std::string> resolved_guild_id;
  bool guild_found = true;
};
Json group_import_preview_to_json(const GroupImportPreview& preview);

struct ImportGroupInput {
  std::string encoded;
  bool override_existing = false;
  std::optional<std::string> rename_to;
  bool convert_missing_guild_to_roster = false;
};
Result<ImportGroupInput> decode_import_group_input(const nlohmann::json& value);

struct GroupImportResult {
  std::string status;  // "imported", "conflict" or "missingGuild"
  GroupImportPreview preview;
  std::optional<GroupDetail> group;
  std::optional<std::string> conflict_name, suggested_name, warning;
};
Json group_import_result_to_json(const GroupImportResult& result);

//! Longest export text accepted, after trimming.
inline constexpr size_t kMaxImportTextBytes = 1048576;

//! Compact JSON of the payload in padded standard Base64.
std::string encode_group_export(const ExportGroupPayload& payload);
//! Decodes and normalises an export text and looks its guild up.
Result<GroupImportPreview> decode_group_import(sqlite::Connection& db, std::string_view text);
//! "{name} {n}" for the first n from 2 whose full Unicode lower case is not
//! the lower case of an existing group's name.
std::string suggest_import_name(std::string_view name, const std::vector<GroupSummary>& existing);
std::optional<std::string> missing_guild_warning(const std::optional<std::string>& guild_name);
std::optional<std::string> roster_conversion_warning(const std::optional<std::string>& guild_name);
//! The export text of a group, or "Group {} was not found".
Result<std::string> export_group(sqlite::Connection& db, int64_t group_id);
//! The import's decision and, for "imported", its writes (all of a group
//! written over in one transaction).
Result<GroupImportResult> import_group(sqlite::Connection& db, const ImportGroupInput& input);

//! The group commands.
std::vector<app::CommandSpec> groups_commands();

}  // namespace brenk::groups
