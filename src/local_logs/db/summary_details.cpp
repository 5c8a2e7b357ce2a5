// src/local_logs/db/summary_details.cpp
// The player and guild details over the filtered logs, the library
// statistics and the profession distribution.
#include <fmt/format.h>

#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

constexpr std::string_view kFilteredJoin =
    "FROM filtered_evtcs fe\n"
    "INNER JOIN evtc_players ep ON ep.evtc_hash = fe.hash\n";

// The totals' select list; `fe` is the filtered log of each player row.
constexpr std::string_view kPlayerTotalsColumns = R"(SELECT
    ep.account,
    COUNT(DISTINCT fe.hash) AS evtc_count,
    CASE
        WHEN totals.total_evtcs > 0 THEN (COUNT(DISTINCT fe.hash) * 100.0) / totals.total_evtcs
        ELSE 0.0
    END AS appearance_pct,
    COUNT(DISTINCT ep.character_name) AS character_count,
    SUM(CASE WHEN ep.is_dps = 1 THEN 1 ELSE 0 END) AS dps_count,
    SUM(CASE WHEN ep.is_boondps = 1 THEN 1 ELSE 0 END) AS boondps_count,
    SUM(CASE WHEN ep.is_support = 1 THEN 1 ELSE 0 END) AS support_count,
    SUM(CASE WHEN ep.boon_type = 1187 THEN 1 ELSE 0 END) AS quickness_count,
    SUM(CASE WHEN ep.boon_type = 30328 THEN 1 ELSE 0 END) AS alacrity_count,
    SUM(COALESCE(ep.power_damage, 0.0)) AS power_damage,
    SUM(COALESCE(ep.condi_damage, 0.0)) AS condi_damage,
    SUM(COALESCE(ep.breakbar_damage, 0.0)) AS breakbar_damage,
    SUM(COALESCE(ep.damage_taken, 0.0)) AS damage_taken,
    SUM(COALESCE(ep.barrier_damage_taken, 0.0)) AS barrier_damage_taken,
    SUM(COALESCE(ep.evaded_count, 0)) AS evaded_count,
    SUM(COALESCE(ep.dodge_count, 0)) AS dodge_count,
    SUM(COALESCE(ep.blocked_count, 0)) AS blocked_count,
    SUM(COALESCE(ep.down_count, 0)) AS down_count,
    SUM(COALESCE(ep.dead_count, 0)) AS dead_count,
    SUM(COALESCE(ep.condition_cleanses_count, 0)) AS condition_cleanses_count,
    SUM(COALESCE(ep.resurrect_count, 0)) AS resurrect_count
)";

constexpr std::string_view kPlayerTotalsTail = R"(CROSS JOIN totals
WHERE ep.account = ?{}
GROUP BY ep.account, totals.total_evtcs
LIMIT 1)";

// The fast forms start from the player rows of one key on its index and
// meet each row's log when that log passes the filter. A log's hash is
// unique, so a player row meets at most the one filtered log that it meets
// in `filtered_evtcs`, with the same values; only the filtered-log total
// needs every log, and it is counted apart: logs with a hash are distinct
// by it, the rest by their other three values.
std::string fast_join(std::string_view index) {
  return fmt::format(
      "FROM evtc_players ep INDEXED BY {}\n"
      "CROSS JOIN evtcs e ON e.hash = ep.evtc_hash\n",
      index);
}

// The shared statement bodies name the filtered log `fe`; the fast forms
// join `evtcs` itself as `e`, the alias the filter's conditions use.
std::string fast_body(std::string text) {
  for (std::size_t at = text.find("fe."); at != std::string::npos; at = text.find("fe.", at)) text.replace(at, 3, "e.");
  return text;
}

// The filter's conditions after a WHERE of the statement's own.
std::string and_conditions(std::string_view where) {
  constexpr std::string_view kWhere = "WHERE ";
  if (where.substr(0, kWhere.size()) != kWhere) return {};
  return fmt::format("\n  AND {}", where.substr(kWhere.size()));
}

// A boss's success and fail counts count logs: summing one per joined
// player row counts a log twice when two characters of the account (or two
// members of the guild) played in it.
std::string boss_statement(std::string_view join, std::string_view key, std::string_view conditions) {
  return fmt::format(R"(SELECT
    fe.log_id,
    COUNT(DISTINCT fe.hash) AS evtc_count,
    COUNT(DISTINCT CASE WHEN fe.success = 1 THEN fe.hash END) AS success_count,
    COUNT(DISTINCT CASE WHEN fe.success = 0 THEN fe.hash END) AS fail_count
{}WHERE {} = ?{}
  AND fe.log_id IS NOT NULL
GROUP BY fe.log_id
ORDER BY evtc_count DESC, fe.log_id ASC)",
                     join, key, conditions);
}

std::string profession_statement(std::string_view join, std::string_view key, std::string_view conditions) {
  return fmt::format(R"(SELECT ep.profession_id, COUNT(DISTINCT fe.hash) AS count
{}WHERE {} = ?{}
GROUP BY ep.profession_id
ORDER BY count DESC, ep.profession_id ASC)",
                     join, key, conditions);
}

// A name played with two professions comes once per profession; the fast
// form orders those by profession, as the grouping leaves them.
std::string character_statement(std::string_view join, std::string_view conditions, bool tie_break) {
  return fmt::format(R"(SELECT DISTINCT ep.character_name, ep.profession_id
{}WHERE ep.account = ?{}
GROUP BY ep.character_name, ep.profession_id
ORDER BY ep.character_name ASC{})",
                     join, conditions, tie_break ? ", ep.profession_id ASC" : "");
}

std::string guild_statement(std::string_view join, std::string_view conditions) {
  return fmt::format(R"(SELECT
    ep.guild_id,
    g.tag AS guild_tag,
    g.name AS guild_name,
    g.emblem_json,
    COUNT(DISTINCT fe.hash) AS evtc_count,
    COUNT(DISTINCT ep.account) AS player_count,
    COUNT(DISTINCT ep.character_name) AS character_count
{}LEFT JOIN guilds g ON g.guild_id = ep.guild_id
WHERE ep.guild_id = ?{}
GROUP BY ep.guild_id, g.tag, g.name, g.emblem_json
LIMIT 1)",
                     join, conditions);
}

std::string fast_total(std::string_view where) {
  const std::string conditions = and_conditions(where);
  return fmt::format(R"(totals AS (
    SELECT (SELECT COUNT(*) FROM evtcs e WHERE e.hash IS NOT NULL{0})
         + (SELECT COUNT(*) FROM (SELECT DISTINCT e.log_id, e.duration_ms, e.success FROM evtcs e
                                  WHERE e.hash IS NULL{0})) AS total_evtcs
))",
                     conditions);
}

template <class... Lists>
std::vector<SqlParam> concat(const Lists&... lists) {
  std::vector<SqlParam> out;
  (out.insert(out.end(), lists.begin(), lists.end()), ...);
  return out;
}

// The player rows of processed logs; the first row of each log, by
// profession with NULL last, holds its primary profession.
constexpr std::string_view kDistributionReference = R"(WITH primary_profession AS (
    SELECT ranked.evtc_hash, ranked.profession_id
    FROM (
        SELECT
            ep.evtc_hash,
            ep.profession_id,
            ROW_NUMBER() OVER (
                PARTITION BY ep.evtc_hash
                ORDER BY CASE WHEN ep.profession_id IS NULL THEN 1 ELSE 0 END, ep.profession_id ASC
            ) AS rn
        FROM evtc_players ep
    ) ranked
    WHERE ranked.rn = 1
)
SELECT primary_profession.profession_id, COUNT(*)
FROM evtcs e
INNER JOIN primary_profession ON primary_profession.evtc_hash = e.hash
WHERE e.status IN ('parsed', 'upload_queued', 'uploaded', 'server_only')
  AND primary_profession.profession_id IS NOT NULL
GROUP BY primary_profession.profession_id
ORDER BY COUNT(*) DESC, primary_profession.profession_id ASC)";

// The first row of that order is the smallest non-NULL profession, which
// MIN gives without numbering every player row.
constexpr std::string_view kDistribution = R"(WITH primary_profession AS (
    SELECT ep.evtc_hash, MIN(ep.profession_id) AS profession_id
    FROM evtc_players ep
    GROUP BY ep.evtc_hash
)
SELECT primary_profession.profession_id, COUNT(*)
FROM evtcs e
INNER JOIN primary_profession ON primary_profession.evtc_hash = e.hash
WHERE e.status IN ('parsed', 'upload_queued', 'uploaded', 'server_only')
  AND primary_profession.profession_id IS NOT NULL
GROUP BY primary_profession.profession_id
ORDER BY COUNT(*) DESC, primary_profession.profession_id ASC)";

std::string statement(std::string_view where, std::string_view text) {
  return fmt::format("\n{}\n{}", filtered_evtcs_cte(where), text);
}

Result<std::int64_t> count_rows(sqlite::Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return stmt->get<std::int64_t>(0);
}

}  // namespace

std::string filtered_evtcs_cte(std::string_view where) {
  return fmt::format(
      "WITH filtered_evtcs AS (SELECT DISTINCT e.hash, e.log_id, e.duration_ms, e.success FROM evtcs e {})", where);
}

DetailStatements player_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                          std::string_view account) {
  const auto all = concat(binds, std::vector<SqlParam>{std::string(account)});
  DetailStatements out;
  out.sql = {fmt::format("\n{},\ntotals AS (\n    SELECT COUNT(*) AS total_evtcs\n    FROM filtered_evtcs\n)\n{}{}{}",
                         filtered_evtcs_cte(where), kPlayerTotalsColumns, kFilteredJoin,
                         fmt::format(fmt::runtime(kPlayerTotalsTail), "")),
             statement(where, profession_statement(kFilteredJoin, "ep.account", "")),
             statement(where, character_statement(kFilteredJoin, "", false)),
             statement(where, boss_statement(kFilteredJoin, "ep.account", ""))};
  out.binds.assign(4, all);
  return out;
}

DetailStatements fast_player_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                               std::string_view account) {
  const std::string join = fast_join("idx_evtc_players_account");
  const std::string conditions = and_conditions(where);
  const std::vector<SqlParam> key = {std::string(account)};
  DetailStatements out;
  out.sql = {fmt::format("WITH {}\n{}{}{}", fast_total(where), fast_body(std::string(kPlayerTotalsColumns)), join,
                         fmt::format(fmt::runtime(kPlayerTotalsTail), conditions)),
             fast_body(profession_statement(join, "ep.account", conditions)),
             fast_body(character_statement(join, conditions, true)),
             fast_body(boss_statement(join, "ep.account", conditions))};
  out.binds = {concat(binds, binds, key, binds), concat(key, binds), concat(key, binds), concat(key, binds)};
  return out;
}

DetailStatements guild_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                         std::string_view guild_id) {
  const auto all = concat(binds, std::vector<SqlParam>{std::string(guild_id)});
  DetailStatements out;
  out.sql = {statement(where, guild_statement(kFilteredJoin, "")),
             statement(where, profession_statement(kFilteredJoin, "ep.guild_id", "")),
             statement(where, boss_statement(kFilteredJoin, "ep.guild_id", ""))};
  out.binds.assign(3, all);
  return out;
}

DetailStatements fast_guild_detail_statements(std::string_view where, const std::vector<SqlParam>& binds,
                                              std::string_view guild_id) {
  const std::string join = fast_join("idx_evtc_players_guild_id");
  const std::string conditions = and_conditions(where);
  const auto all = concat(std::vector<SqlParam>{std::string(guild_id)}, binds);
  DetailStatements out;
  out.sql = {fast_body(guild_statement(join, conditions)),
             fast_body(profession_statement(join, "ep.guild_id", conditions)),
             fast_body(boss_statement(join, "ep.guild_id", conditions))};
  out.binds.assign(3, all);
  return out;
}

namespace {

template <class T>
Result<std::vector<T>> lenient_list(sqlite::Connection& db, const DetailStatements& s, std::size_t i,
                                    T (*read)(const sqlite::Stmt&)) {
  auto stmt = prepare_with_binds(db, s.sql[i], s.binds[i]);
  if (!stmt) return std::move(stmt).error();
  return read_lenient_rows(*stmt, read);
}

}  // namespace

Result<std::optional<LocalPlayerDetail>> run_player_detail(sqlite::Connection& db, const DetailStatements& s) {
  auto totals = prepare_with_binds(db, s.sql[0], s.binds[0]);
  if (!totals) return std::move(totals).error();
  auto row = totals->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<LocalPlayerDetail>();
  LocalPlayerDetail detail;
  auto summary = read_player_totals_row(*totals);
  if (!summary) return std::move(summary).error();
  detail.totals = std::move(*summary);
  auto characters = totals->get<std::int64_t>("character_count");
  if (!characters) return std::move(characters).error();
  detail.character_count = *characters;

  auto professions = lenient_list(db, s, 1, read_profession_count_row);
  if (!professions) return std::move(professions).error();
  detail.profession_counts = std::move(*professions);
  auto character_rows = lenient_list(db, s, 2, read_player_character_row);
  if (!character_rows) return std::move(character_rows).error();
  detail.characters = std::move(*character_rows);
  auto bosses = lenient_list(db, s, 3, read_boss_count_row);
  if (!bosses) return std::move(bosses).error();
  detail.boss_counts = std::move(*bosses);
  return std::optional<LocalPlayerDetail>(std::move(detail));
}

Result<std::optional<LocalGuildDetail>> run_guild_detail(sqlite::Connection& db, const DetailStatements& s) {
  auto guild = prepare_with_binds(db, s.sql[0], s.binds[0]);
  if (!guild) return std::move(guild).error();
  auto row = guild->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<LocalGuildDetail>();
  LocalGuildDetail detail;
  auto summary = read_guild_summary_row(*guild);
  if (!summary) return std::move(summary).error();
  detail.guild = std::move(*summary);
  auto professions = lenient_list(db, s, 1, read_profession_count_row);
  if (!professions) return std::move(professions).error();
  detail.profession_counts = std::move(*professions);
  auto bosses = lenient_list(db, s, 2, read_boss_count_row);
  if (!bosses) return std::move(bosses).error();
  detail.boss_counts = std::move(*bosses);
  return std::optional<LocalGuildDetail>(std::move(detail));
}

Result<std::optional<LocalPlayerDetail>> select_player_detail(sqlite::Connection& db, std::string_view account,
                                                              std::string_view where,
                                                              const std::vector<SqlParam>& binds) {
  return run_player_detail(db, fast_player_detail_statements(where, binds, account));
}

Result<std::optional<LocalGuildDetail>> select_guild_detail(sqlite::Connection& db, std::string_view guild_id,
                                                            std::string_view where,
                                                            const std::vector<SqlParam>& binds) {
  return run_guild_detail(db, fast_guild_detail_statements(where, binds, guild_id));
}

Result<LocalLogStats> select_local_log_stats(sqlite::Connection& db) {
  static constexpr std::string_view kCounts[] = {
      "SELECT COUNT(*) FROM evtcs",
      "SELECT COUNT(*) FROM evtcs WHERE status IN ('discovered','processing')",
      "SELECT COUNT(*) FROM evtcs WHERE status IN ('parsed','upload_queued')",
      "SELECT COUNT(*) FROM evtcs WHERE status = 'uploaded'",
      "SELECT COUNT(*) FROM evtcs WHERE status = 'failed'",
  };
  LocalLogStats stats;
  std::int64_t* fields[] = {&stats.total, &stats.discovered, &stats.parsed, &stats.uploaded, &stats.failed};
  for (std::size_t i = 0; i < std::size(kCounts); ++i) {
    auto count = count_rows(db, kCounts[i]);
    if (!count) return std::move(count).error();
    *fields[i] = *count;
  }
  return stats;
}

std::string_view profession_distribution_reference_sql() { return kDistributionReference; }

Result<std::vector<LocalSummaryProfessionCount>> select_profession_distribution(sqlite::Connection& db) {
  auto stmt = db.prepare(kDistribution);
  if (!stmt) return std::move(stmt).error();
  std::vector<LocalSummaryProfessionCount> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    auto id = stmt->get<std::int64_t>(0);
    auto count = stmt->get<std::int64_t>(1);
    out.push_back({id ? *id : 0, count ? *count : 0});
  }
}

}  // namespace brenk::local_logs
