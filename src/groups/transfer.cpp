// src/groups/transfer.cpp
// Export of a group as one line of text, and its import: preview, the
// missing-guild and conflict outcomes, and the writes of an import.
#include <unordered_set>

#include "app/struct_args.h"
#include "groups/detail/codec.h"
#include "groups/detail/scope.h"
#include "groups/groups.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::groups {
namespace {

// Several guilds may share a name up to case; the order and the limit make the lowest guild_id
// win, so the same import resolves to the same guild each time.
constexpr std::string_view kGuildByName =
    "SELECT guild_id FROM guilds WHERE LOWER(name) = LOWER(?) ORDER BY guild_id LIMIT 1";

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Equal when the bytes are, the letters A to Z counting as a to z.
bool equal_ascii_folded(std::string_view a, std::string_view b) {
  // Folding replaces one byte by one byte, so texts of different length can't be equal, and the
  // loop may index both by the same i.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Bytes outside A to Z pass unchanged, so accented letters must match exactly: "RAID" equals
    // "raid", but "É" differs from "é".
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Keeps two outcomes apart: a failed statement is an error, while a name without a guild is a
// successful empty optional, which decode_group_import turns into guild_found = false.
Result<std::optional<std::string>> guild_by_name(sqlite::Connection& db, const std::string& name) {
  auto stmt = db.prepare(kGuildByName);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, name);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto id = stmt->get<std::string>(0);
  if (!id) return std::move(id).error();
  return std::optional<std::string>(std::move(*id));
}

// The written group read back; "Group {} was not found after import".
Result<GroupDetail> read_imported(sqlite::Connection& db, int64_t group_id) {
  auto group = fetch_group_detail(db, group_id);
  if (!group) return std::move(group).error();
  if (!*group) return make_error("Group {} was not found after import", group_id);
  return std::move(**group);
}

// Writes the import over the group `group_id`: row, members, exclusions and
// matches in one transaction, so that a failure leaves the group as it was
// instead of half overwritten (a new name with the old exclusions).
Status override_group(sqlite::Connection& db, int64_t group_id, const GroupUpsertInput& values) {
  // Immediate mode takes SQLite's write lock at the start, so another writer is met here, before
  // any row has changed, and not halfway through.
  auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  auto updated = update_group_row(db, group_id, values);
  if (!updated) return std::move(updated).error();
  if (!values.guild_id) BRENK_TRY(replace_group_members(db, group_id, values.members));
  BRENK_TRY(replace_group_exclusions(db, group_id, values.exclusions));
  // Has to follow the row and the members: the matches are counted from the stored guild,
  // min_players and member list, and an earlier call would store those of the old group.
  BRENK_TRY(recompute_group_matches(db, group_id));
  return tx->commit();
}

}  // namespace

// Shows the payload as decoded, before any conversion: groupType stays "guild" for a guild that
// wasn't found, with guildFound false and resolvedGuildId null.
Json group_import_preview_to_json(const GroupImportPreview& preview) {
  const ExportGroupPayload& p = preview.payload;
  Json out = Json::object();
  out["name"] = p.name;
  out["description"] = optional_text(p.description);
  out["color"] = optional_text(p.color);
  out["minPlayers"] = p.min_players;
  out["groupType"] = p.type;
  out["guildName"] = optional_text(p.guild_name);
  out["resolvedGuildId"] = optional_text(preview.resolved_guild_id);
  out["guildFound"] = preview.guild_found;
  out["members"] = p.members;
  out["exclusions"] = p.exclusions;
  return out;
}

// The preview is present for every status. The group is null unless the import was written, that
// is for "missingGuild" and "conflict".
Json group_import_result_to_json(const GroupImportResult& result) {
  Json out = Json::object();
  out["status"] = result.status;
  out["preview"] = group_import_preview_to_json(result.preview);
  out["group"] = result.group ? serialize_group_detail(*result.group) : Json(nullptr);
  out["conflictName"] = optional_text(result.conflict_name);
  out["suggestedName"] = optional_text(result.suggested_name);
  out["warning"] = optional_text(result.warning);
  return out;
}

Result<ImportGroupInput> decode_import_group_input(const nlohmann::json& value) {
  ImportGroupInput input;
  BRENK_TRY(app::read_struct(value, "ImportGroupInput",
                             {{"encoded", true, app::read_into(input.encoded)},
                              {"overrideExisting", true, app::read_into(input.override_existing)},
                              {"renameTo", false, app::read_into(input.rename_to)},
                              {"convertMissingGuildToRoster", true,
                               app::read_into(input.convert_missing_guild_to_roster)}}));
  return input;
}

std::string encode_group_export(const ExportGroupPayload& payload) {
  return detail::base64_encode(detail::write_export_payload(payload));
}

// A guild travels by its name, not its id; decode_group_import looks the name up again among the
// guilds of the importing database.
Result<std::string> export_group(sqlite::Connection& db, int64_t group_id) {
  auto group = fetch_group_detail(db, group_id);
  if (!group) return std::move(group).error();
  if (!*group) return make_error("Group {} was not found", group_id);
  const GroupSummary& s = (*group)->summary;
  // The values are matched to the payload's fields by position, so this list must follow their
  // order.
  return encode_group_export({s.name, s.description, s.color, s.min_players, s.group_type, s.guild_name,
                              (*group)->members, (*group)->exclusions});
}

// Decodes and normalises the text and looks up its guild, without writing to the database. A
// failure at any step refuses the whole text.
Result<GroupImportPreview> decode_group_import(sqlite::Connection& db, std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // A group of 10,000 members exports to about 400 KiB; a longer text is
  // refused before it is decoded rather than written member by member.
  if (trimmed.size() > kMaxImportTextBytes) {
    return make_error("Invalid group payload: text longer than {} bytes", kMaxImportTextBytes);
  }
  auto bytes = detail::base64_decode(trimmed);
  if (!bytes) return bytes.error().prefixed("Invalid base64 group payload");
  auto read = detail::read_export_payload(*bytes);
  if (!read) return read.error().prefixed("Invalid group payload");

  GroupImportPreview preview;
  ExportGroupPayload& p = preview.payload;
  auto name = normalize_group_name(read->name);
  if (!name) return std::move(name).error();
  p.name = std::move(*name);
  p.description = normalize_optional_text(read->description);
  p.color = normalize_optional_text(read->color);
  // Any type other than exactly "guild" is read as a roster, so the checks below deal with two
  // values only.
  p.type = read->type == "guild" ? "guild" : "roster";
  p.guild_name = normalize_optional_text(read->guild_name);
  p.members = normalize_member_names(read->members);
  p.exclusions = normalize_boss_ids(std::move(read->exclusions));
  if (read->min_players < 1 || read->min_players > 10) return fail("Imported minPlayers must be between 1 and 10");
  p.min_players = read->min_players;
  // A guild payload without a guild name skips the lookup and so counts as not found.
  if (p.type == "guild" && p.guild_name) {
    auto guild = guild_by_name(db, *p.guild_name);
    if (!guild) return std::move(guild).error();
    preview.resolved_guild_id = std::move(*guild);
  }
  // A roster has no guild to miss and counts as found; resolved_guild_id stays empty for it, so
  // guild_found alone doesn't mean that there is an id.
  preview.guild_found = p.type != "guild" || preview.resolved_guild_id.has_value();
  return preview;
}

// Numbering starts at 2 and takes the first free name, ignoring case: with "raid" and "RAID 2"
// stored, "Raid" gives "Raid 3". The list is finite, so the loop ends.
std::string suggest_import_name(std::string_view name, const std::vector<GroupSummary>& existing) {
  std::unordered_set<std::string> taken;
  for (const auto& group : existing) taken.insert(to_lower_unicode(group.name));
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} {}", name, n);
    if (!taken.count(to_lower_unicode(candidate))) return candidate;
  }
}

// Without a guild name there is nothing to report: import_group still answers "missingGuild", but
// with no warning.
std::optional<std::string> missing_guild_warning(const std::optional<std::string>& guild_name) {
  if (!guild_name) return std::nullopt;
  return fmt::format("Guild '{}' was not found in your local guild list", *guild_name);
}

std::optional<std::string> roster_conversion_warning(const std::optional<std::string>& guild_name) {
  if (!guild_name) return std::nullopt;
  return fmt::format("Imported as roster-backed because guild '{}' was not found", *guild_name);
}

// Settles a missing guild first, then a name conflict, and both return before anything is written.
// The caller can then repeat the call with a switch or a new name set.
Result<GroupImportResult> import_group(sqlite::Connection& db, const ImportGroupInput& input) {
  auto preview = decode_group_import(db, input.encoded);
  if (!preview) return std::move(preview).error();
  GroupImportResult result;
  result.preview = std::move(*preview);
  const ExportGroupPayload& p = result.preview.payload;

  auto groups = select_group_rows(db);
  if (!groups) return std::move(groups).error();
  std::optional<int64_t> hit;
  for (const auto& group : *groups) {
    // The search uses the payload's own name, not rename_to, so it finds the group an override
    // would replace.
    if (equal_ascii_folded(group.name, p.name)) {
      hit = group.group_id;
      break;
    }
  }

  const bool guild_payload = p.type == "guild";
  if (guild_payload && !result.preview.guild_found && !input.convert_missing_guild_to_roster) {
    result.status = "missingGuild";
    result.warning = missing_guild_warning(p.guild_name);
    return result;
  }
  // A rename_to that is present but blank passes this test and then fails below with "Group name
  // is required".
  if (hit && !input.override_existing && !input.rename_to) {
    result.status = "conflict";
    result.conflict_name = p.name;
    result.suggested_name = suggest_import_name(p.name, *groups);
    return result;
  }

  GroupUpsertInput values;
  // The new name also applies to an override: the group found under the payload's name is then
  // rewritten under rename_to.
  if (input.rename_to) {
    auto renamed = normalize_group_name(*input.rename_to);
    if (!renamed) return std::move(renamed).error();
    values.name = std::move(*renamed);
  } else {
    values.name = p.name;
  }
  values.description = p.description;
  values.color = p.color;
  values.min_players = p.min_players;
  values.exclusions = p.exclusions;
  // A resolved guild makes a guild-backed group, whatever the conversion
  // switch says (it speaks only of a guild that was not found).
  values.guild_id = guild_payload ? result.preview.resolved_guild_id : std::nullopt;
  // Reached without a guild for a roster and for a converted guild group; the latter gets the
  // members its payload lists.
  if (!values.guild_id) values.members = p.members;

  int64_t group_id = 0;
  // override_existing without a group of that name falls through to a plain insert.
  if (hit && input.override_existing) {
    group_id = *hit;
    BRENK_TRY(override_group(db, group_id, values));
  } else {
    // Tests the final name, which may come from rename_to and wasn't part of the search above.
    BRENK_TRY(ensure_group_name_available(db, values.name));
    BRENK_TRY(ensure_guild_exists(db, values.guild_id));
    auto id = insert_group(db, values);
    if (!id) return std::move(id).error();
    group_id = *id;
    BRENK_TRY(recompute_group_matches(db, group_id));
  }
  auto group = read_imported(db, group_id);
  if (!group) return std::move(group).error();
  result.status = "imported";
  result.group = std::move(*group);
  // A missing guild gets this far only with the conversion switch on, so the group was written as
  // a roster.
  if (guild_payload && !result.preview.guild_found) result.warning = roster_conversion_warning(p.guild_name);
  return result;
}

}  // namespace brenk::groups
