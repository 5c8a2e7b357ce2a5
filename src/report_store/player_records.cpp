// src/report_store/player_records.cpp
#include "report_store/player_records.h"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::report_store {
namespace {

// Turns a parsed log's players into rows for storage, and works out which row belongs to the
// recording player. build_player_rows picks the phases once, then filters, deduplicates and
// classifies each player by healing and by the boon it gives its subgroup. find_recording_player
// works on the finished rows and relies on their accounts being normalized already. The name table
// below doubles as the id table through its order.
constexpr std::array<std::string_view, 45> kProfessions = {
    "mesmer",     "necromancer", "elementalist", "engineer",   "thief",      "ranger",       "guardian",
    "warrior",    "revenant",    "chronomancer", "reaper",     "tempest",    "scrapper",     "daredevil",
    "druid",      "dragonhunter", "berserker",   "herald",     "mirage",     "scourge",      "weaver",
    "holosmith",  "deadeye",     "soulbeast",    "firebrand",  "spellbreaker", "renegade",   "virtuoso",
    "harbinger",  "catalyst",    "mechanist",    "specter",    "untamed",    "willbender",   "bladesworn",
    "vindicator", "troubadour",  "ritualist",    "evoker",     "amalgam",    "antiquary",    "galeshot",
    "luminary",   "paragon",     "conduit",
};

std::string lower_trimmed(std::string_view text) { return to_lower_unicode(trim_unicode(text)); }

// A sub-phase value as a phase index: whole, zero or more, finite.
std::optional<std::uint64_t> phase_index(double value) {
  if (!std::isfinite(value) || value < 0 || value != std::floor(value)) return std::nullopt;
  // Casting a double of 2^64 or more to uint64 is undefined, so it saturates to an index beyond
  // the phase list.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

// The player's own generation of `buff_id` for its subgroup, averaged over
// the selected phases and scaled to a fraction.
std::optional<double> average_generation(const ei_json::Players& player, std::int64_t buff_id,
                                         const std::vector<std::uint64_t>& phases) {
  for (const auto& entry : player.group_buffs_active) {
    if (entry.id != buff_id) continue;
    double sum = 0.0;
    for (std::uint64_t p : phases) {
      // A phase without data adds nothing but still counts in the divisor: 30 and 50 over three
      // phases give 80 / 3 / 100, about 0.27. The division needs a non-empty list, which
      // selected_phases guarantees.
      if (p < entry.buff_data.size()) sum += entry.buff_data[p].generation;
    }
    return sum / static_cast<double>(phases.size()) / 100.0;
  }
  return std::nullopt;
}

struct Candidate {
  std::int64_t id;
  double average;
};

// A boon competes only when the player has both an uptime entry and a group generation entry for
// it. On equal averages the one listed first stays.
std::optional<Candidate> best_boon(const ei_json::Players& player, const std::vector<std::uint64_t>& phases) {
  std::optional<Candidate> best;
  for (const auto& uptime : player.buff_uptimes_active) {
    if (uptime.id != kQuickness && uptime.id != kAlacrity) continue;
    auto average = average_generation(player, uptime.id, phases);
    if (!average) continue;
    if (!best || *average > best->average) best = Candidate{uptime.id, *average};
  }
  return best;
}

}  // namespace

std::optional<std::int64_t> profession_id_from_name(std::string_view name) {
  const std::string wanted = lower_trimmed(name);
  if (wanted.empty()) return std::nullopt;
  for (size_t i = 0; i < kProfessions.size(); ++i) {
    // The id is the position plus one: "mesmer" is 1, "conduit" 45. These ids are stored, so a new
    // name belongs at the end; inserting or reordering would change the meaning of existing rows.
    // Names in the table must be lower case to match.
    if (kProfessions[i] == wanted) return static_cast<std::int64_t>(i + 1);
  }
  return std::nullopt;
}

// Gives the form in which accounts are compared: ":Name.1234" becomes "Name.1234". Stored accounts
// pass through here too before their professions are looked up, so a change affects both sides.
std::string normalize_account(std::string_view account) {
  std::string_view text = trim_unicode(account);
  while (!text.empty() && text.front() == ':') text.remove_prefix(1);
  return std::string(text);
}

// Takes the sub-phases of the first phase, leaving out those named "Pre Event". When none remain,
// phase 0 itself is used, so the result is never empty.
std::vector<std::uint64_t> selected_phases(const ei_json::JsonLog& log) {
  if (log.phases.empty()) return {0};
  std::vector<std::uint64_t> selected;
  for (double value : log.phases.front().sub_phases) {
    auto index = phase_index(value);
    if (!index) continue;
    if (*index < log.phases.size() && log.phases[*index].name == "Pre Event") continue;
    selected.push_back(*index);
  }
  if (selected.empty()) selected.push_back(0);
  return selected;
}

std::vector<ReportPlayerRow> build_player_rows(const ei_json::JsonLog& log) {
  const std::vector<std::uint64_t> phases = selected_phases(log);
  std::vector<ReportPlayerRow> rows;
  std::unordered_set<std::string> seen;
  for (const auto& player : log.players) {
    std::string account = normalize_account(player.account);
    if (account.empty() || player.friendly_npc || player.not_in_squad) continue;
    // Runs after the filter above, so a skipped entry does not use up its account; of the
    // remaining duplicates the first wins.
    if (!seen.insert(account).second) continue;

    ReportPlayerRow row;
    row.account = std::move(account);
    row.character_name = player.name;
    // An unknown name leaves this none, and the store then keeps the profession it had for the
    // account.
    row.profession_id = profession_id_from_name(player.profession);
    if (std::string_view guild = trim_unicode(player.guild_id); !guild.empty()) row.guild_id = std::string(guild);
    if (player.group != 0) row.subgroup = player.group;
    row.has_commander_tag = player.has_commander_tag;
    // Only the first entry of each statistics list is read; an empty list leaves its fields unset.
    if (!player.dps_all.empty()) {
      const auto& dps = player.dps_all.front();
      row.dps = dps.dps;
      row.power_damage = dps.power_damage;
      row.condi_damage = dps.condi_damage;
      row.breakbar_damage = dps.breakbar_damage;
    }
    if (!player.defenses.empty()) {
      const auto& defenses = player.defenses.front();
      row.damage_taken = defenses.damage_taken;
      row.barrier_damage_taken = defenses.damage_barrier;
      row.evaded_count = defenses.evaded_count;
      row.dodge_count = defenses.dodge_count;
      row.blocked_count = defenses.blocked_count;
      row.down_count = defenses.down_count;
      row.dead_count = defenses.dead_count;
      row.condition_cleanses = defenses.condition_cleanses;
    }
    if (!player.support.empty()) row.resurrects = player.support.front().resurrects;

    const auto boon = best_boon(player, phases);
    // Exactly one role is set. Healing is tested first, and a healer keeps its best boon however
    // low the average. Others need at least 0.2: an average of 0.25 makes a boon dps, 0.15 a plain
    // dps with no boon type.
    if (player.healing > 0) {
      row.is_support = true;
      if (boon) row.boon_type = boon->id;
    } else if (boon && boon->average >= 0.2) {
      row.is_boondps = true;
      row.boon_type = boon->id;
    } else {
      row.is_dps = true;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Ranks each row 0 for an account match, 1 for a name match and 2 otherwise, and takes the
// profession from the lowest rank. Equal ranks go to the smaller account, so the order of the rows
// does not matter there. With no match at all, the smallest account still supplies the profession.
RecorderValues find_recording_player(const std::optional<std::string>& recorded_account,
                                     const std::optional<std::string>& recorded_name,
                                     const std::vector<ReportPlayerRow>& rows) {
  const std::string wanted_account = recorded_account ? normalize_account(*recorded_account) : std::string();
  const std::string wanted_name = recorded_name ? lower_trimmed(*recorded_name) : std::string();
  auto account_matches = [&](const ReportPlayerRow& row) {
    return !wanted_account.empty() && row.account == wanted_account;
  };

  RecorderValues values;
  const ReportPlayerRow* chosen = nullptr;
  int chosen_rank = 0;
  const ReportPlayerRow* dps_row = nullptr;
  int dps_rank = 0;
  for (const auto& row : rows) {
    const bool name_matches = lower_trimmed(row.character_name) == wanted_name;
    const int rank = account_matches(row) ? 0 : name_matches ? 1 : 2;
    if (chosen == nullptr || rank < chosen_rank || (rank == chosen_rank && row.account < chosen->account)) {
      chosen = &row;
      chosen_rank = rank;
    }
    // The dps is chosen separately among rows that have one, and a name match gives no preference
    // here, so it can come from another row than the profession.
    if (row.dps) {
      const int rank_by_dps = account_matches(row) ? 0 : 1;
      if (dps_row == nullptr || rank_by_dps < dps_rank ||
          (rank_by_dps == dps_rank && row.account < dps_row->account)) {
        dps_row = &row;
        dps_rank = rank_by_dps;
      }
    }
    // Unlike the two choices above, the last row matching by name or account decides the commander
    // flag.
    if (name_matches) {
      values.is_commander = row.has_commander_tag;
    } else if (account_matches(row)) {
      values.is_commander = row.has_commander_tag;
    }
  }
  if (chosen != nullptr) values.profession_id = chosen->profession_id;
  if (dps_row != nullptr) values.dps = dps_row->dps;
  return values;
}

Result<std::vector<ExistingPlayerRow>> map_existing_player_rows(sqlite::Stmt& stmt) {
  std::vector<ExistingPlayerRow> rows;
  for (;;) {
    auto more = stmt.step();
    // A failing step drops the rows read so far, so the caller never takes a partial list for the
    // whole.
    if (!more) return std::move(more).error();
    if (!*more) break;
    ExistingPlayerRow row;
    // Columns go by position: the statement must select the account first and the profession id
    // second.
    if (auto account = stmt.get<std::optional<std::string>>(0)) row.account = *account;
    if (auto profession = stmt.get<std::optional<std::int64_t>>(1)) row.profession_id = *profession;
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace brenk::report_store
