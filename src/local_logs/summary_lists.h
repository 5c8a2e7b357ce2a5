// src/local_logs/summary_lists.h
// The summary lists of the log library: one line per account, guild and boss
// of the filtered logs, the detail of one boss, the three list sizes and the
// account search. Included through local_logs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_logs/log_filter.h"
#include "local_logs/summaries.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::app {
struct CommandSpec;
}

namespace brenk::local_logs {

//! The sizes of the three summary lists under one filter.
struct LocalSummaryCounts {
  std::int64_t players = 0;
  std::int64_t guilds = 0;
  std::int64_t bosses = 0;
  bool operator==(const LocalSummaryCounts&) const = default;
};

//! One boss with the accounts that played it.
struct LocalBossDetail {
  LocalBossSummary boss;
  std::vector<LocalBossDetailPlayer> players;
  bool operator==(const LocalBossDetail&) const = default;
};

OrderedJson serialize_summary_counts(const LocalSummaryCounts& counts);
//! The twelve boss keys, then "players".
OrderedJson serialize_boss_detail(const LocalBossDetail& detail);

//! "LIMIT ? OFFSET ?", "LIMIT ?", "LIMIT -1 OFFSET ?" or "" by which of
//! limit and offset are given; the values are bound unchanged.
std::string_view pagination_clause(bool has_limit, bool has_offset);

//! The ORDER BY of the player list: seven keys compared byte for byte, any
//! other or none gives "ORDER BY evtc_count DESC, ep.account COLLATE NOCASE ASC".
std::string_view player_summary_order_clause(const std::optional<std::string>& sort_by, bool descending);
//! The ORDER BY of the guild list: five keys, else the evtc_count default.
std::string_view guild_summary_order_clause(const std::optional<std::string>& sort_by, bool descending);

// The statements as written. Each starts with the filtered-logs CTE over
// `where` (so the filter's values come first), then the limit and the offset
// where a pagination clause holds them.
std::string player_summaries_sql(std::string_view where, std::string_view order, std::string_view pagination);
std::string guild_summaries_sql(std::string_view where, std::string_view order, std::string_view pagination);
//! Every boss; with `one_boss` the boss row of the detail (two more values:
//! the log id twice).
std::string boss_summaries_sql(std::string_view where, bool one_boss = false);
//! The detail's players; one more value, the log id.
std::string boss_detail_players_sql(std::string_view where);
std::string summary_counts_sql(std::string_view where);
//! The account search as written; one value, "%{lowered text}%".
std::string_view player_search_sql();
//! The same names through one index seek per distinct account.
std::string_view fast_player_search_sql();

//! The filter's WHERE text and values with the limit and offset that
//! `params` gives appended as a pagination clause holds them.
struct SummaryStatement {
  std::string sql;
  std::vector<SqlParam> binds;
};
SummaryStatement player_summaries_statement(const LocalLogsQueryParams& params);
SummaryStatement guild_summaries_statement(const LocalLogsQueryParams& params);

// Running the written statements. Blocking.
Result<std::vector<LocalPlayerSummary>> run_player_summaries(sqlite::Connection& db, const SummaryStatement& s);
Result<std::vector<LocalGuildSummary>> run_guild_summaries(sqlite::Connection& db, const SummaryStatement& s);
Result<std::vector<LocalBossSummary>> run_boss_summaries(sqlite::Connection& db, std::string_view where,
                                                         const std::vector<SqlParam>& binds);
Result<std::optional<LocalBossDetail>> run_boss_detail(sqlite::Connection& db, std::string_view where,
                                                       const std::vector<SqlParam>& binds, std::int64_t log_id);
Result<LocalSummaryCounts> run_summary_counts(sqlite::Connection& db, std::string_view where,
                                              const std::vector<SqlParam>& binds);
//! The search's names for `text` as the user typed it: trimmed and
//! lower-cased first; a blank text gives none without a statement.
Result<std::vector<std::string>> run_player_search(sqlite::Connection& db, std::string_view text,
                                                   std::string_view sql);

//! local_logs_summary_players, local_logs_search_players,
//! local_logs_summary_guilds, local_logs_summary_bosses,
//! local_logs_summary_boss_detail, local_logs_summary_counts.
std::vector<app::CommandSpec> summary_list_commands();

}  // namespace brenk::local_logs
