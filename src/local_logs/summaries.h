// src/local_logs/summaries.h
// The summary records of the log library (per player, guild and boss, and
// the per-profession and per-boss counts inside them), their row readers and
// JSON writers; the player and guild details; the library statistics.
// Included through local_logs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_logs/log_filter.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::app {
struct CommandSpec;
}

namespace brenk::local_logs {

using OrderedJson = nlohmann::ordered_json;

//! One profession and the number of distinct logs it occurs in.
struct LocalSummaryProfessionCount {
  std::optional<std::int64_t> profession_id;
  std::int64_t count = 0;
  bool operator==(const LocalSummaryProfessionCount&) const = default;
};

//! One boss (encounter id) and the results of a player's or guild's logs.
struct LocalSummaryBossCount {
  std::int64_t log_id = 0;
  std::int64_t evtc_count = 0;
  std::int64_t success_count = 0;
  std::int64_t fail_count = 0;
  bool operator==(const LocalSummaryBossCount&) const = default;
};

//! One account of the player list.
struct LocalPlayerSummary {
  std::string account;
  std::int64_t evtc_count = 0;
  double appearance_pct = 0.0;
  std::int64_t dps_count = 0;
  std::int64_t boondps_count = 0;
  std::int64_t support_count = 0;
  std::int64_t quickness_count = 0;
  std::int64_t alacrity_count = 0;
  double power_damage = 0.0;
  double condi_damage = 0.0;
  double breakbar_damage = 0.0;
  double damage_taken = 0.0;
  double barrier_damage_taken = 0.0;
  std::int64_t evaded_count = 0;
  std::int64_t dodge_count = 0;
  std::int64_t blocked_count = 0;
  std::int64_t down_count = 0;
  std::int64_t dead_count = 0;
  std::int64_t condition_cleanses_count = 0;
  std::int64_t resurrect_count = 0;
  std::vector<LocalSummaryProfessionCount> profession_counts;
  bool operator==(const LocalPlayerSummary&) const = default;
};

//! One guild of the guild list.
struct LocalGuildSummary {
  std::string guild_id;
  std::optional<std::string> guild_tag;
  std::optional<std::string> guild_name;
  std::optional<std::string> emblem_json;
  std::int64_t evtc_count = 0;
  std::int64_t player_count = 0;
  std::int64_t character_count = 0;
  bool operator==(const LocalGuildSummary&) const = default;
};

//! One boss of the boss list (durations in milliseconds).
struct LocalBossSummary {
  std::int64_t log_id = 0;
  std::int64_t evtc_count = 0;
  std::int64_t unique_players = 0;
  std::int64_t success_count = 0;
  std::int64_t fail_count = 0;
  std::optional<std::int64_t> fastest_success_ms;
  std::optional<std::int64_t> slowest_success_ms;
  std::optional<double> avg_success_duration_ms;
  std::optional<double> avg_fail_duration_ms;
  std::int64_t time_spent_ms = 0;
  std::int64_t time_spent_success_ms = 0;
  std::int64_t time_spent_fail_ms = 0;
  bool operator==(const LocalBossSummary&) const = default;
};

//! One account of a boss detail.
struct LocalBossDetailPlayer {
  std::string account;
  std::int64_t evtc_count = 0;
  double appearance_pct = 0.0;
  std::int64_t success_count = 0;
  std::int64_t fail_count = 0;
  std::int64_t dps_count = 0;
  std::int64_t boondps_count = 0;
  std::int64_t support_count = 0;
  std::int64_t quickness_count = 0;
  std::int64_t alacrity_count = 0;
  std::vector<LocalSummaryProfessionCount> profession_counts;
  bool operator==(const LocalBossDetailPlayer&) const = default;
};

//! One character of a player detail.
struct LocalPlayerCharacter {
  std::optional<std::string> character_name;
  std::optional<std::int64_t> profession_id;
  bool operator==(const LocalPlayerCharacter&) const = default;
};

// Row readers. Columns are found by name; other columns are ignored. The
// strict ones fail with the toolkit's column message when a column is
// missing or holds another storage class (a NULL reads as 0, 0.0 or "");
// the lenient ones never fail.
Result<LocalPlayerSummary> read_player_summary_row(const sqlite::Stmt& row);
//! The same without `profession_counts` (the player detail's totals row).
Result<LocalPlayerSummary> read_player_totals_row(const sqlite::Stmt& row);
Result<LocalGuildSummary> read_guild_summary_row(const sqlite::Stmt& row);
Result<LocalBossSummary> read_boss_summary_row(const sqlite::Stmt& row);
LocalBossDetailPlayer read_boss_player_row(const sqlite::Stmt& row);
LocalPlayerCharacter read_player_character_row(const sqlite::Stmt& row);
LocalSummaryProfessionCount read_profession_count_row(const sqlite::Stmt& row);
LocalSummaryBossCount read_boss_count_row(const sqlite::Stmt& row);

//! Steps `stmt` to its end and maps every row with a strict reader; the
//! first failure (of a step or a row) is the result.
template <class T>
Result<std::vector<T>> read_strict_rows(sqlite::Stmt& stmt, Result<T> (*read)(const sqlite::Stmt&)) {
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    auto item = read(stmt);
    if (!item) return std::move(item).error();
    out.push_back(std::move(*item));
  }
}
//! Steps `stmt` to its end and maps every row with a lenient reader; only a
//! failing step fails.
template <class T>
Result<std::vector<T>> read_lenient_rows(sqlite::Stmt& stmt, T (*read)(const sqlite::Stmt&)) {
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    out.push_back(read(stmt));
  }
}

//! The embedded `profession_counts` text of a summary row: a JSON array of
//! {"professionId", "count"} objects or [professionId, count] pairs. NULL
//! and anything that does not read as such give the empty list.
std::vector<LocalSummaryProfessionCount> parse_profession_counts(const std::optional<std::string>& text);
//! Sets "professionCounts" on `out`: [{"professionId", "count"}, ...].
void write_profession_counts(OrderedJson& out, const std::vector<LocalSummaryProfessionCount>& counts);
//! Sets "bossCounts" on `out`: [{"logId", "evtcCount", "successCount", "failCount"}, ...].
void serialize_boss_counts(OrderedJson& out, const std::vector<LocalSummaryBossCount>& counts);

OrderedJson serialize_player_summary(const LocalPlayerSummary& summary);
OrderedJson serialize_guild_summary(const LocalGuildSummary& summary);
OrderedJson serialize_boss_summary(const LocalBossSummary& summary);
OrderedJson serialize_boss_detail_player(const LocalBossDetailPlayer& player);
OrderedJson serialize_player_character(const LocalPlayerCharacter& character);

//! One account under the log filter.
struct LocalPlayerDetail {
  LocalPlayerSummary totals;  // every field but `profession_counts`
  std::int64_t character_count = 0;
  std::vector<LocalSummaryProfessionCount> profession_counts;
  std::vector<LocalPlayerCharacter> characters;
  std::vector<LocalSummaryBossCount> boss_counts;
  bool operator==(const LocalPlayerDetail&) const = default;
};

//! One guild under the log filter.
struct LocalGuildDetail {
  LocalGuildSummary guild;
  std::vector<LocalSummaryProfessionCount> profession_counts;
  std::vector<LocalSummaryBossCount> boss_counts;
  bool operator==(const LocalGuildDetail&) const = default;
};

//! Stored logs by processing state.
struct LocalLogStats {
  std::int64_t total = 0;
  std::int64_t discovered = 0;
  std::int64_t parsed = 0;
  std::int64_t uploaded = 0;
  std::int64_t failed = 0;
  bool operator==(const LocalLogStats&) const = default;
};

//! "WITH filtered_evtcs AS (SELECT DISTINCT e.hash, e.log_id, e.duration_ms,
//! e.success FROM evtcs e {where})": the logs a summary statement starts from.
std::string filtered_evtcs_cte(std::string_view where);

//! The statements of a detail in the order they run, each with its values.
struct DetailStatements {
  std::vector<std::string> sql;
  std::vector<std::vector<SqlParam>> binds;
};
//! The player detail as written (totals, professions, characters, bosses),
//! each statement over `filtered_evtcs` with the filter's values and then
//! the account.
DetailStatements player_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                          std::string_view account);
//! The same rows in one statement and one pass: the account's player rows
//! that pass the filter are read once, from their index (the written form
//! first collects every filtered log and joins them four times), and the
//! four lists are parts of one compound over them, told apart by a `part`
//! column; the filtered-log total is counted apart.
DetailStatements fast_player_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                               std::string_view account);
//! The guild detail as written (guild, professions, bosses).
DetailStatements guild_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                         std::string_view guild_id);
//! The same rows in one statement and one pass over the guild's player rows
//! on their index, as the player detail's.
DetailStatements fast_guild_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                              std::string_view guild_id);

//! Runs the player detail's statements in order; none when the totals
//! statement gives no row (the others are then not run). A single statement
//! is the one-pass compound, read part by part. Blocking.
Result<std::optional<LocalPlayerDetail>> run_player_detail(sqlite::Connection& db, const DetailStatements& statements);
//! Runs the guild detail's statements in order (or the one-pass compound);
//! none without a guild row.
Result<std::optional<LocalGuildDetail>> run_guild_detail(sqlite::Connection& db, const DetailStatements& statements);

//! The detail of `account` (compared exactly) over the logs passing `where`
//! with `binds`; none when it has no player row in them. Blocking.
Result<std::optional<LocalPlayerDetail>> select_player_detail(sqlite::Connection& db, std::string_view account,
                                                              std::string_view where,
                                                              const std::vector<SqlParam>& binds);
//! The detail of `guild_id` (compared exactly); none when no player row of
//! the filtered logs carries it. Blocking.
Result<std::optional<LocalGuildDetail>> select_guild_detail(sqlite::Connection& db, std::string_view guild_id,
                                                            std::string_view where,
                                                            const std::vector<SqlParam>& binds);
//! The five counts, one statement each. Blocking.
Result<LocalLogStats> select_local_log_stats(sqlite::Connection& db);
//! Processed logs per primary profession (the smallest non-NULL profession
//! of the log's players), most frequent first, ties by id. Blocking.
Result<std::vector<LocalSummaryProfessionCount>> select_profession_distribution(sqlite::Connection& db);
//! The distribution statement as written (one ROW_NUMBER per player row).
std::string_view profession_distribution_reference_sql();

OrderedJson serialize_player_detail(const LocalPlayerDetail& detail);
OrderedJson serialize_guild_detail(const LocalGuildDetail& detail);
OrderedJson serialize_local_log_stats(const LocalLogStats& stats);

//! local_logs_summary_player_detail, local_logs_summary_guild_detail,
//! local_logs_get_stats, local_logs_get_profession_distribution.
std::vector<app::CommandSpec> summary_commands();

}  // namespace brenk::local_logs
