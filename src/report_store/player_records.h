// src/report_store/player_records.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ei_json/ei_json.h"

namespace brenk::sqlite {
class Stmt;
}

namespace brenk::report_store {

//! Buff ids of the two boons that decide a boon role.
inline constexpr std::int64_t kQuickness = 1187;
inline constexpr std::int64_t kAlacrity = 30328;

//! One player of a report as evtc_players stores it.
struct ReportPlayerRow {
  std::string account;  //!< normalised, never empty
  std::string character_name;
  std::optional<std::int64_t> profession_id;
  std::optional<std::string> guild_id;
  std::optional<std::int64_t> subgroup;
  bool has_commander_tag = false;
  std::optional<double> dps;
  std::optional<double> power_damage;
  std::optional<double> condi_damage;
  std::optional<double> breakbar_damage;
  std::optional<double> damage_taken;
  std::optional<double> barrier_damage_taken;
  std::optional<std::int64_t> evaded_count;
  std::optional<std::int64_t> dodge_count;
  std::optional<std::int64_t> blocked_count;
  std::optional<std::int64_t> down_count;
  std::optional<std::int64_t> dead_count;
  std::optional<std::int64_t> condition_cleanses;
  std::optional<std::int64_t> resurrects;
  bool is_dps = false;
  bool is_boondps = false;
  bool is_support = false;
  std::optional<std::int64_t> boon_type;  //!< kQuickness or kAlacrity
  bool operator==(const ReportPlayerRow&) const = default;
};

//! The recorder's values for the log's row.
struct RecorderValues {
  std::optional<std::int64_t> profession_id;
  std::optional<double> dps;
  bool is_commander = false;
};

//! One row of "SELECT account, profession_id FROM evtc_players ...".
struct ExistingPlayerRow {
  std::optional<std::int64_t> profession_id;
  std::optional<std::string> account;
};

//! Profession id 1..45 of a profession or elite specialisation name
//! (trimmed, case ignored); none for anything else.
std::optional<std::int64_t> profession_id_from_name(std::string_view name);

//! An account trimmed of white space, then stripped of every leading ":".
std::string normalize_account(std::string_view account);

//! The phase indices over which boon generation is averaged: the first
//! phase's whole, non-negative sub-phases that are not "Pre Event", else [0].
std::vector<std::uint64_t> selected_phases(const ei_json::JsonLog& log);

//! One record per squad player in report order (first of each account).
std::vector<ReportPlayerRow> build_player_rows(const ei_json::JsonLog& log);

//! The recorder among `rows`, by recorded account first, then name.
RecorderValues find_recording_player(const std::optional<std::string>& recorded_account,
                                     const std::optional<std::string>& recorded_name,
                                     const std::vector<ReportPlayerRow>& rows);

//! Reads every remaining row of `stmt` (columns account, profession_id); a
//! NULL or mistyped value is absent, never an error. Fails only when
//! stepping the statement fails, with the database's text.
Result<std::vector<ExistingPlayerRow>> map_existing_player_rows(sqlite::Stmt& stmt);

}  // namespace brenk::report_store
