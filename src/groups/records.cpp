// src/groups/records.cpp
// The group records as JSON, the reader of the group input, and the
// normalisers every group write goes through.
#include <algorithm>
#include <unordered_set>

#include "app/struct_args.h"
#include "groups/groups.h"
#include "support/unicode.h"

namespace brenk::groups {
namespace {

// An absent text becomes an explicit null, so the optional keys stay in the object whether or not
// they hold a value.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json group_summary_to_json(const GroupSummary& group) {
  Json out = Json::object();
  out["groupId"] = group.group_id;
  out["name"] = group.name;
  out["description"] = optional_text(group.description);
  out["color"] = optional_text(group.color);
  out["minPlayers"] = group.min_players;
  out["guildId"] = optional_text(group.guild_id);
  out["guildName"] = optional_text(group.guild_name);
  out["guildTag"] = optional_text(group.guild_tag);
  out["groupType"] = group.group_type;
  out["memberCount"] = group.member_count;
  out["exclusionCount"] = group.exclusion_count;
  out["createdAt"] = group.created_at;
  out["updatedAt"] = group.updated_at;
  return out;
}

// Starts from the summary's object and adds the two lists to it, so a detail carries the summary's
// keys at the same level, and a key added to the summary shows up here too.
Json serialize_group_detail(const GroupDetail& group) {
  Json out = group_summary_to_json(group.summary);
  out["members"] = group.members;
  out["exclusions"] = group.exclusions;
  return out;
}

Json guild_option_to_json(const GuildOption& guild) {
  Json out = Json::object();
  out["guildId"] = guild.guild_id;
  out["name"] = optional_text(guild.name);
  out["tag"] = optional_text(guild.tag);
  out["emblemJson"] = optional_text(guild.emblem_json);
  return out;
}

// Paths and their groups keep the order they come in. A path without groups still gets an entry,
// with an empty array.
Json path_group_matches_to_json(const std::vector<PathGroupMatches>& matches) {
  Json out = Json::array();
  for (const auto& path : matches) {
    Json groups = Json::array();
    for (const auto& entry : path.groups) {
      Json item = Json::object();
      item["groupId"] = entry.group_id;
      item["name"] = entry.name;
      item["color"] = optional_text(entry.color);
      item["label"] = entry.label;
      item["groupType"] = entry.group_type;
      groups.push_back(std::move(item));
    }
    Json item = Json::object();
    item["path"] = path.path;
    item["groups"] = std::move(groups);
    out.push_back(std::move(item));
  }
  return out;
}

// The order matters: deserialize_group_upsert_input picks these names by position, so moving one
// here without changing the indexes there would read it into another field.
const std::vector<std::string_view>& group_upsert_input_field() {
  static const std::vector<std::string_view> fields = {"name",    "description", "color",     "minPlayers",
                                                       "guildId", "members",     "exclusions"};
  return fields;
}

// Only reads the fields. The range of minPlayers, the trimming and the removal of duplicates are
// left to validate_group_input.
Result<GroupUpsertInput> deserialize_group_upsert_input(const nlohmann::json& value) {
  GroupUpsertInput input;
  const auto& keys = group_upsert_input_field();
  // The type name is the shared expecting text without its first seven characters, the length of
  // "struct ", so that text must be at least that long.
  BRENK_TRY(app::read_struct(value, group_upsert_input_expecting.substr(std::string_view("struct ").size()),
                             {{keys[0], true, app::read_into(input.name)},
                              {keys[1], false, app::read_into(input.description)},
                              {keys[2], false, app::read_into(input.color)},
                              {keys[3], true, app::read_into(input.min_players)},
                              {keys[4], false, app::read_into(input.guild_id)},
                              {keys[5], false, app::read_into(input.members)},
                              {keys[6], false, app::read_into(input.exclusions)}}));
  return input;
}

Result<std::string> normalize_group_name(std::string_view name) {
  std::string_view trimmed = trim_unicode(name);
  if (trimmed.empty()) return fail("Group name is required");
  return std::string(trimmed);
}

// Absent, empty and blank text all end as nullopt, so later code needs to test only for presence.
// For a guild id this decides between a guild group and a roster.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Drops ids of zero or less, then sorts and removes repeats: {5, 3, 0, 5, -1} becomes {5, 3, 5},
// then {3, 5, 5}, then {3, 5}.
std::vector<int64_t> normalize_boss_ids(std::vector<int64_t> ids) {
  ids.erase(std::remove_if(ids.begin(), ids.end(), [](int64_t id) { return id <= 0; }), ids.end());
  // std::unique removes only neighbouring repeats, so the sort has to come first.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Keeps the first of equal names, in input order. Names are compared after trimming but with their
// case: " Ann", "Ann" and "ann" give "Ann" and "ann".
std::vector<std::string> normalize_member_names(const std::vector<std::string>& names) {
  std::vector<std::string> kept;
  // The views point into the strings of `names`, not into `kept`, whose strings may move as it
  // grows.
  std::unordered_set<std::string_view> seen;
  for (const auto& name : names) {
    std::string_view trimmed = trim_unicode(name);
    if (trimmed.empty() || !seen.insert(trimmed).second) continue;
    kept.emplace_back(trimmed);
  }
  return kept;
}

// Returns the input in its normalised form or the first failure. minPlayers is tested before the
// name, so an input wrong in both reports the range.
Result<GroupUpsertInput> validate_group_input(GroupUpsertInput input) {
  if (input.min_players < 1 || input.min_players > 10) return fail("minPlayers must be between 1 and 10");
  input.guild_id = normalize_optional_text(input.guild_id);
  // Needs the guild id already normalised: a blank id has become nullopt by now and the members
  // are kept, while a real id empties the list.
  input.members = input.guild_id ? std::vector<std::string>() : normalize_member_names(input.members);
  auto name = normalize_group_name(input.name);
  if (!name) return std::move(name).error();
  input.name = std::move(*name);
  input.description = normalize_optional_text(input.description);
  input.color = normalize_optional_text(input.color);
  input.exclusions = normalize_boss_ids(std::move(input.exclusions));
  return input;
}

}  // namespace brenk::groups
