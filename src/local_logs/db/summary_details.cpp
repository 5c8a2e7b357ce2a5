// src/local_logs/db/summary_details.cpp
// The player and guild detail statements over the filtered logs, and the
// library statistics.
#include <functional>

#include <fmt/format.h>

#include "local_logs/db/grouped_details.h"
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

std::string renamed(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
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
constexpr std::string_view kSuccessCount = "COUNT(DISTINCT CASE WHEN fe.success = 1 THEN fe.hash END)";
constexpr std::string_view kFailCount = "COUNT(DISTINCT CASE WHEN fe.success = 0 THEN fe.hash END)";

std::string boss_statement(std::string_view join, std::string_view key, std::string_view conditions) {
  return fmt::format(R"(SELECT
    fe.log_id,
    COUNT(DISTINCT fe.hash) AS evtc_count,
    {} AS success_count,
    {} AS fail_count
{}WHERE {} = ?{}
  AND fe.log_id IS NOT NULL
GROUP BY fe.log_id
ORDER BY evtc_count DESC, fe.log_id ASC)",
                     kSuccessCount, kFailCount, join, key, conditions);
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

constexpr std::string_view kGuildColumns = R"(SELECT
    ep.guild_id,
    g.tag AS guild_tag,
    g.name AS guild_name,
    g.emblem_json,
    COUNT(DISTINCT fe.hash) AS evtc_count,
    COUNT(DISTINCT ep.account) AS player_count,
    COUNT(DISTINCT ep.character_name) AS character_count
)";

std::string guild_statement(std::string_view join, std::string_view conditions) {
  return fmt::format(R"({}{}LEFT JOIN guilds g ON g.guild_id = ep.guild_id
WHERE ep.guild_id = ?{}
GROUP BY ep.guild_id, g.tag, g.name, g.emblem_json
LIMIT 1)",
                     kGuildColumns, join, conditions);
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

// ---- one pass ---------------------------------------------------------
// The key's player rows that pass the filter are read once, into
// `detail_rows`, and each list of the detail is one part of a single
// compound statement over them: a `part` column tells the lists apart and
// puts them in turn, `sort1` (descending), `sort2` and `sort3` carry each
// list's own order. Every part lays out the first part's columns, whose
// names the readers go by, with NULL where it has nothing. Each part keeps
// the written statement's expressions over the same rows, but for two
// things that give the same values more cheaply: a log is counted by its
// rowid, not its 64-character hash (a joined log has a hash, unique to it,
// so both count the same logs), and the one-row lists (totals, guild) are an
// aggregate over every row kept only when there is one, instead of a group
// by the bound key and a constant, which sorted every row first.

constexpr std::string_view kDetailRowColumns =
    "ep.account, ep.character_name, ep.profession_id, ep.guild_id, ep.is_dps, ep.is_boondps, ep.is_support, "
    "ep.boon_type, ep.power_damage, ep.condi_damage, ep.breakbar_damage, ep.damage_taken, ep.barrier_damage_taken, "
    "ep.evaded_count, ep.dodge_count, ep.blocked_count, ep.down_count, ep.dead_count, ep.condition_cleanses_count, "
    "ep.resurrect_count, e.rowid AS log_key, e.log_id, e.success";

constexpr std::string_view kPartColumn = "part";

std::string detail_rows_cte(std::string_view index, std::string_view key, std::string_view conditions) {
  return fmt::format("detail_rows AS MATERIALIZED (\n    SELECT {}\n{}WHERE {} = ?{}\n)", kDetailRowColumns,
                     fast_join(index), key, conditions);
}

// A text of the written statements over the detail rows `r`, which carry
// both the player row's and the log's columns.
std::string over_detail_rows(std::string_view text) {
  std::string out = renamed(renamed(renamed(std::string(text), "fe.hash", "r.log_key"), "fe.", "r."), "ep.", "r.");
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

using PartValues = std::vector<std::pair<std::string_view, std::string>>;

// The select list of a later part: `values` by column name, NULL elsewhere.
std::string part_list(const std::vector<std::string_view>& columns, const PartValues& values) {
  std::string out = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string value = "NULL";
    for (const auto& [name, expression] : values) {
      if (name == columns[i]) value = expression;
    }
    out += (i == 0 ? "" : ", ") + value;
  }
  return out;
}

// The first part's trailing columns, named, NULL but for `part`.
std::string first_part_tail(const std::vector<std::string_view>& columns, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < columns.size(); ++i) {
    out += fmt::format(",\n    {} AS {}", columns[i] == kPartColumn ? "0" : "NULL", columns[i]);
  }
  return out;
}

std::string part_number(int part) { return std::to_string(part); }

const std::string kLogCount = "COUNT(DISTINCT r.log_key)";

PartValues profession_part(int part) {
  return {{"profession_id", "r.profession_id"}, {"count", kLogCount}, {kPartColumn, part_number(part)},
          {"sort1", kLogCount}, {"sort2", "r.profession_id"}};
}

PartValues boss_part(int part) {
  return {{"evtc_count", kLogCount},
          {"log_id", "r.log_id"},
          {"success_count", over_detail_rows(kSuccessCount)},
          {"fail_count", over_detail_rows(kFailCount)},
          {kPartColumn, part_number(part)},
          {"sort1", kLogCount},
          {"sort2", "r.log_id"}};
}

constexpr std::string_view kProfessionGroup = "FROM detail_rows r\nGROUP BY r.profession_id";
constexpr std::string_view kBossGroup = "FROM detail_rows r\nWHERE r.log_id IS NOT NULL\nGROUP BY r.log_id";

const std::vector<std::string_view> kPlayerPartColumns = {
    "account", "evtc_count", "appearance_pct", "character_count", "dps_count", "boondps_count", "support_count",
    "quickness_count", "alacrity_count", "power_damage", "condi_damage", "breakbar_damage", "damage_taken",
    "barrier_damage_taken", "evaded_count", "dodge_count", "blocked_count", "down_count", "dead_count",
    "condition_cleanses_count", "resurrect_count",
    // the lists
    "profession_id", "count", "character_name", "log_id", "success_count", "fail_count", kPartColumn, "sort1", "sort2",
    "sort3"};
constexpr std::size_t kPlayerTotalsWidth = 21;

enum PlayerPart { kTotalsPart = 0, kProfessionsPart = 1, kCharactersPart = 2, kPlayerBossesPart = 3 };

std::string player_parts_sql(std::string_view where, std::string_view conditions) {
  const auto& columns = kPlayerPartColumns;
  return fmt::format(R"(WITH {},
{}
{}{}
FROM detail_rows r
CROSS JOIN totals
HAVING COUNT(*) > 0
UNION ALL
{}
{}
UNION ALL
{}
FROM detail_rows r
GROUP BY r.character_name, r.profession_id
UNION ALL
{}
{}
ORDER BY part ASC, sort1 DESC, sort2 ASC, sort3 ASC)",
                     fast_total(where), detail_rows_cte("idx_evtc_players_account", "ep.account", conditions),
                     over_detail_rows(kPlayerTotalsColumns), first_part_tail(columns, kPlayerTotalsWidth),
                     part_list(columns, profession_part(kProfessionsPart)), kProfessionGroup,
                     part_list(columns, {{"profession_id", "r.profession_id"},
                                         {"character_name", "r.character_name"},
                                         {kPartColumn, part_number(kCharactersPart)},
                                         {"sort2", "r.character_name"},
                                         {"sort3", "r.profession_id"}}),
                     part_list(columns, boss_part(kPlayerBossesPart)), kBossGroup);
}

const std::vector<std::string_view> kGuildPartColumns = {
    "guild_id", "guild_tag", "guild_name", "emblem_json", "evtc_count", "player_count", "character_count",
    // the lists
    "profession_id", "count", "log_id", "success_count", "fail_count", kPartColumn, "sort1", "sort2"};
constexpr std::size_t kGuildWidth = 7;

enum GuildPart { kGuildPart = 0, kGuildProfessionsPart = 1, kGuildBossesPart = 2 };

std::string guild_parts_sql(std::string_view conditions) {
  const auto& columns = kGuildPartColumns;
  return fmt::format(R"(WITH {}
{}{}
FROM detail_rows r
LEFT JOIN guilds g ON g.guild_id = r.guild_id
HAVING COUNT(*) > 0
UNION ALL
{}
{}
UNION ALL
{}
{}
ORDER BY part ASC, sort1 DESC, sort2 ASC)",
                     detail_rows_cte("idx_evtc_players_guild_id", "ep.guild_id", conditions),
                     over_detail_rows(kGuildColumns), first_part_tail(columns, kGuildWidth),
                     part_list(columns, profession_part(kGuildProfessionsPart)), kProfessionGroup,
                     part_list(columns, boss_part(kGuildBossesPart)), kBossGroup);
}

}  // namespace

std::string detail_filter_conditions(std::string_view where) { return and_conditions(where); }

std::string filtered_log_total_sql(std::string_view where) {
  return fmt::format("WITH {}\nSELECT total_evtcs FROM totals", fast_total(where));
}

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
  DetailStatements out;
  out.sql = {player_parts_sql(where, and_conditions(where))};
  out.binds = {concat(binds, binds, std::vector<SqlParam>{std::string(account)}, binds)};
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
  DetailStatements out;
  out.sql = {guild_parts_sql(and_conditions(where))};
  out.binds = {concat(std::vector<SqlParam>{std::string(guild_id)}, binds)};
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

// Steps a one-pass detail, handing each row to `take` with its part.
Status read_parts(sqlite::Connection& db, const DetailStatements& s,
                  const std::function<Status(std::int64_t part, const sqlite::Stmt& row)>& take) {
  auto stmt = prepare_with_binds(db, s.sql[0], s.binds[0]);
  if (!stmt) return std::move(stmt).error();
  const int part_column = stmt->column_index(kPartColumn);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    BRENK_TRY(take(stmt->column_int64(part_column), *stmt));
  }
}

Status read_player_totals(const sqlite::Stmt& row, LocalPlayerDetail& detail) {
  auto summary = read_player_totals_row(row);
  if (!summary) return std::move(summary).error();
  detail.totals = std::move(*summary);
  auto characters = row.get<std::int64_t>("character_count");
  if (!characters) return std::move(characters).error();
  detail.character_count = *characters;
  return {};
}

Result<std::optional<LocalPlayerDetail>> run_player_detail_parts(sqlite::Connection& db, const DetailStatements& s) {
  std::optional<LocalPlayerDetail> detail;
  BRENK_TRY(read_parts(db, s, [&](std::int64_t part, const sqlite::Stmt& row) -> Status {
    if (part == kTotalsPart) {
      detail.emplace();
      return read_player_totals(row, *detail);
    }
    // The lists come from the same rows as the totals, so never without them.
    if (!detail) return {};
    if (part == kProfessionsPart) detail->profession_counts.push_back(read_profession_count_row(row));
    else if (part == kCharactersPart) detail->characters.push_back(read_player_character_row(row));
    else if (part == kPlayerBossesPart) detail->boss_counts.push_back(read_boss_count_row(row));
    return {};
  }));
  return detail;
}

Result<std::optional<LocalGuildDetail>> run_guild_detail_parts(sqlite::Connection& db, const DetailStatements& s) {
  std::optional<LocalGuildDetail> detail;
  BRENK_TRY(read_parts(db, s, [&](std::int64_t part, const sqlite::Stmt& row) -> Status {
    if (part == kGuildPart) {
      auto guild = read_guild_summary_row(row);
      if (!guild) return std::move(guild).error();
      detail.emplace();
      detail->guild = std::move(*guild);
      return {};
    }
    if (!detail) return {};
    if (part == kGuildProfessionsPart) detail->profession_counts.push_back(read_profession_count_row(row));
    else if (part == kGuildBossesPart) detail->boss_counts.push_back(read_boss_count_row(row));
    return {};
  }));
  return detail;
}

}  // namespace

Result<std::optional<LocalPlayerDetail>> run_player_detail(sqlite::Connection& db, const DetailStatements& s) {
  if (s.sql.size() == 1) return run_player_detail_parts(db, s);
  auto totals = prepare_with_binds(db, s.sql[0], s.binds[0]);
  if (!totals) return std::move(totals).error();
  auto row = totals->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<LocalPlayerDetail>();
  LocalPlayerDetail detail;
  BRENK_TRY(read_player_totals(*totals, detail));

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
  if (s.sql.size() == 1) return run_guild_detail_parts(db, s);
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

}  // namespace brenk::local_logs
