// src/local_logs/db/summary_lists.cpp
// The summary statements as written over the filtered logs, and the runs
// that read their rows.
#include <fmt/format.h>

#include "local_logs/summary_lists.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

// The per-account profession lists; `{0}` is the logs the players come
// from (`filtered_evtcs fe` or `boss_logs bl`), `{1}` its alias.
constexpr std::string_view kProfessionJson = R"(player_professions AS (
SELECT ep.account, ep.profession_id, COUNT(DISTINCT {1}.hash) AS count
FROM {0}
INNER JOIN evtc_players ep ON ep.evtc_hash = {1}.hash
GROUP BY ep.account, ep.profession_id
),
player_profession_json AS (
SELECT account,
json_group_array(json_object('professionId', profession_id, 'count', count)) AS profession_counts
FROM (
SELECT account, profession_id, count
FROM player_professions
ORDER BY account COLLATE NOCASE ASC, count DESC, profession_id ASC
) ordered_player_professions
GROUP BY account
)
SELECT
ep.account,
COUNT(DISTINCT {1}.hash) AS evtc_count,
CASE
WHEN totals.total_evtcs > 0 THEN (COUNT(DISTINCT {1}.hash) * 100.0) / totals.total_evtcs
ELSE 0.0
END AS appearance_pct,
)";

// These sums run over player rows, not distinct logs: an account with two rows in one log, both
// with is_dps = 1, adds 2 to dps_count while evtc_count grows by 1. A NULL flag falls to ELSE and
// adds 0. The text ends in a comma, so another column has to follow it.
constexpr std::string_view kRoleCounts = R"(SUM(CASE WHEN ep.is_dps = 1 THEN 1 ELSE 0 END) AS dps_count,
SUM(CASE WHEN ep.is_boondps = 1 THEN 1 ELSE 0 END) AS boondps_count,
SUM(CASE WHEN ep.is_support = 1 THEN 1 ELSE 0 END) AS support_count,
SUM(CASE WHEN ep.boon_type = 1187 THEN 1 ELSE 0 END) AS quickness_count,
SUM(CASE WHEN ep.boon_type = 30328 THEN 1 ELSE 0 END) AS alacrity_count,
)";

// COALESCE turns a NULL into zero, so an account whose values are all NULL gets 0 where a plain
// SUM would give NULL. The damage columns fall back to 0.0 and the counters to 0, which keeps the
// first kind real and the second integer in that case. The trailing comma is closed by the first
// column of kPlayerTail.
constexpr std::string_view kPlayerSums = R"(SUM(COALESCE(ep.power_damage, 0.0)) AS power_damage,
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
SUM(COALESCE(ep.resurrect_count, 0)) AS resurrect_count,
)";

// `{0}` is the logs again, `{1}` their alias.
constexpr std::string_view kPlayerTail = R"(COALESCE(ppj.profession_counts, '[]') AS profession_counts
FROM {0}
INNER JOIN evtc_players ep ON ep.evtc_hash = {1}.hash
CROSS JOIN totals
LEFT JOIN player_profession_json ppj ON ppj.account = ep.account
GROUP BY ep.account, totals.total_evtcs, ppj.profession_counts
)";

// Player rows without a guild id are left out, while the LEFT JOIN keeps a guild id that has no
// row in `guilds`, with NULL tag, name and emblem. COUNT(DISTINCT ...) skips NULL character names.
// The counts are distinct over the whole filtered set, so one account seen in ten logs of a guild
// is one player.
constexpr std::string_view kGuildBody = R"(SELECT
ep.guild_id,
g.tag AS guild_tag,
g.name AS guild_name,
g.emblem_json,
COUNT(DISTINCT fe.hash) AS evtc_count,
COUNT(DISTINCT ep.account) AS player_count,
COUNT(DISTINCT ep.character_name) AS character_count
FROM filtered_evtcs fe
INNER JOIN evtc_players ep ON ep.evtc_hash = fe.hash
LEFT JOIN guilds g ON g.guild_id = ep.guild_id
WHERE ep.guild_id IS NOT NULL
GROUP BY ep.guild_id, g.tag, g.name, g.emblem_json
)";

// `{0}` and `{1}` restrict the two CTEs, `{2}` ends the statement.
constexpr std::string_view kBossBody = R"(,
boss_base AS (
SELECT log_id,
COUNT(*) AS evtc_count,
SUM(CASE WHEN success = 1 THEN 1 ELSE 0 END) AS success_count,
SUM(CASE WHEN success = 0 THEN 1 ELSE 0 END) AS fail_count,
MIN(CASE WHEN success = 1 THEN duration_ms END) AS fastest_success_ms,
MAX(CASE WHEN success = 1 THEN duration_ms END) AS slowest_success_ms,
AVG(CASE WHEN success = 1 THEN duration_ms END) AS avg_success_duration_ms,
AVG(CASE WHEN success = 0 THEN duration_ms END) AS avg_fail_duration_ms,
COALESCE(SUM(duration_ms), 0) AS time_spent_ms,
COALESCE(SUM(CASE WHEN success = 1 THEN duration_ms ELSE 0 END), 0) AS time_spent_success_ms,
COALESCE(SUM(CASE WHEN success = 0 THEN duration_ms ELSE 0 END), 0) AS time_spent_fail_ms
FROM filtered_evtcs
{0}
GROUP BY log_id
),
boss_players AS (
SELECT fe.log_id,
COUNT(DISTINCT ep.account) AS unique_players
FROM filtered_evtcs fe
LEFT JOIN evtc_players ep ON ep.evtc_hash = fe.hash
{1}
GROUP BY fe.log_id
)
SELECT bb.log_id,
bb.evtc_count,
COALESCE(bp.unique_players, 0) AS unique_players,
bb.success_count,
bb.fail_count,
bb.fastest_success_ms,
bb.slowest_success_ms,
bb.avg_success_duration_ms,
bb.avg_fail_duration_ms,
bb.time_spent_ms,
bb.time_spent_success_ms,
bb.time_spent_fail_ms
FROM boss_base bb
LEFT JOIN boss_players bp ON bp.log_id = bb.log_id
{2}
)";

// Three scalar subqueries give exactly one row, with zeros when the filter matches nothing. A log
// without a hash still counts towards `bosses` through its log_id, but joins no player row, since
// NULL equals nothing in a join.
constexpr std::string_view kCountsBody = R"(SELECT
(SELECT COUNT(DISTINCT ep.account)
FROM filtered_evtcs fe
INNER JOIN evtc_players ep ON ep.evtc_hash = fe.hash) AS players,
(SELECT COUNT(DISTINCT ep.guild_id)
FROM filtered_evtcs fe
INNER JOIN evtc_players ep ON ep.evtc_hash = fe.hash
WHERE ep.guild_id IS NOT NULL) AS guilds,
(SELECT COUNT(DISTINCT fe.log_id)
FROM filtered_evtcs fe
WHERE fe.log_id IS NOT NULL) AS bosses
)";

// The `?` takes a LIKE pattern that run_player_search has already lowered and wrapped in `%`; only
// the column is lowered here. A NULL account never satisfies LIKE. The sort comes before the
// limit, so the 50 names kept are the first ones in order, not an arbitrary 50.
constexpr std::string_view kSearch =
    "SELECT DISTINCT account FROM evtc_players\n"
    "WHERE LOWER(account) LIKE ?\n"
    "ORDER BY account ASC\n"
    "LIMIT 50";

// Every distinct account in byte order, one seek on the account index each
// (the written form reads every player row); the same names, filtered and
// capped alike.
constexpr std::string_view kFastSearch = R"(WITH RECURSIVE accounts(account) AS (
SELECT MIN(account) FROM evtc_players
UNION ALL
SELECT (SELECT MIN(ep.account) FROM evtc_players ep WHERE ep.account > accounts.account)
FROM accounts WHERE accounts.account IS NOT NULL
)
SELECT account FROM accounts
WHERE account IS NOT NULL AND LOWER(account) LIKE ?
ORDER BY account ASC
LIMIT 50)";

// One requested sort key with its two finished ORDER BY clauses. The request's text is only
// compared with `key` and never goes into the SQL, which is why the clauses are written out in
// full.
struct SortKey {
  std::string_view key;
  std::string_view ascending;
  std::string_view descending;
};

// The position of the entries matters: player_summary_order_clause takes entry 1 as its default.
// Where a count or percentage leads, ties go by account ascending in both directions, so turning
// the sort round does not turn the names within a tie.
constexpr SortKey kPlayerOrders[] = {
    {"account", "ORDER BY ep.account COLLATE NOCASE ASC", "ORDER BY ep.account COLLATE NOCASE DESC"},
    {"evtcCount", "ORDER BY evtc_count ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY evtc_count DESC, ep.account COLLATE NOCASE ASC"},
    {"appearancePct", "ORDER BY appearance_pct ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY appearance_pct DESC, ep.account COLLATE NOCASE ASC"},
    {"dpsCount", "ORDER BY dps_count ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY dps_count DESC, ep.account COLLATE NOCASE ASC"},
    {"supportCount", "ORDER BY support_count ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY support_count DESC, ep.account COLLATE NOCASE ASC"},
    {"quicknessCount", "ORDER BY quickness_count ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY quickness_count DESC, ep.account COLLATE NOCASE ASC"},
    {"alacrityCount", "ORDER BY alacrity_count ASC, ep.account COLLATE NOCASE ASC",
     "ORDER BY alacrity_count DESC, ep.account COLLATE NOCASE ASC"},
};

// Entry 2 is the default of guild_summary_order_clause, so inserting above it changes that
// default. COALESCE(g.name, ep.guild_id) lets a guild with no known name sort by its id instead of
// gathering with the other NULLs.
constexpr SortKey kGuildOrders[] = {
    {"guildTag", "ORDER BY g.tag COLLATE NOCASE ASC", "ORDER BY g.tag COLLATE NOCASE DESC"},
    {"guildName", "ORDER BY COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC",
     "ORDER BY COALESCE(g.name, ep.guild_id) COLLATE NOCASE DESC"},
    {"evtcCount", "ORDER BY evtc_count ASC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC",
     "ORDER BY evtc_count DESC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC"},
    {"playerCount", "ORDER BY player_count ASC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC",
     "ORDER BY player_count DESC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC"},
    {"characterCount", "ORDER BY character_count ASC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC",
     "ORDER BY character_count DESC, COALESCE(g.name, ep.guild_id) COLLATE NOCASE ASC"},
};

// Finds the clause for a sort key by exact, case-sensitive match. A missing or unknown key gives
// `fallback` as it stands, and `descending` then has no effect.
template <std::size_t N>
std::string_view order_of(const SortKey (&keys)[N], const std::optional<std::string>& sort_by, bool descending,
                          std::string_view fallback) {
  if (sort_by) {
    for (const auto& key : keys) {
      if (key.key == *sort_by) return descending ? key.descending : key.ascending;
    }
  }
  return fallback;
}

// Builds the statement text and its values together, because the values are bound by position and
// must follow the order of the `?` marks: the filter's first, then limit, then offset. With limit
// 20 and offset 40 the text ends in "LIMIT ? OFFSET ?" and the last two binds are 20 and 40.
SummaryStatement paged_statement(const LocalLogsQueryParams& params,
                                 std::string (*compose)(std::string_view, std::string_view, std::string_view),
                                 std::string_view order) {
  SummaryStatement out;
  // This call fills `out.binds` with the filter's values, so it has to come before the limit and
  // offset are appended.
  const std::string where = build_log_filter_clause(params, out.binds);
  out.sql = compose(where, order, pagination_clause(params.limit.has_value(), params.offset.has_value()));
  // The same two tests chose the pagination text above; a value appended without its `?`, or the
  // reverse, would put the binds out of step with the statement.
  if (params.limit) out.binds.emplace_back(*params.limit);
  if (params.offset) out.binds.emplace_back(*params.offset);
  return out;
}

// Returns a copy of the filter's binds with more values after them, in argument order. The
// caller's list stays unchanged, so run_boss_detail can extend it differently for its two
// statements.
template <class... Lists>
std::vector<SqlParam> with(const std::vector<SqlParam>& binds, Lists... more) {
  std::vector<SqlParam> out = binds;
  (out.emplace_back(more), ...);
  return out;
}

}  // namespace

// SQLite's grammar has no OFFSET without a LIMIT, so an offset alone is written with LIMIT -1,
// which means no limit. The number of `?` marks equals the number of true arguments, and
// paged_statement relies on that.
std::string_view pagination_clause(bool has_limit, bool has_offset) {
  if (has_limit) return has_offset ? "LIMIT ? OFFSET ?" : "LIMIT ?";
  return has_offset ? "LIMIT -1 OFFSET ?" : "";
}

// Without a known key the list goes by most logs first, even if ascending was asked for:
// "dpsCount" with `descending` false gives dps_count ASC, while an unknown key with `descending`
// false gives evtc_count DESC.
std::string_view player_summary_order_clause(const std::optional<std::string>& sort_by, bool descending) {
  return order_of(kPlayerOrders, sort_by, descending, kPlayerOrders[1].descending);
}

// The default here is also most logs first, taken from the "evtcCount" entry of kGuildOrders
// whatever `descending` says.
std::string_view guild_summary_order_clause(const std::optional<std::string>& sort_by, bool descending) {
  return order_of(kGuildOrders, sort_by, descending, kGuildOrders[2].descending);
}

// The pieces form one WITH statement: the filter's CTE opens it, `totals` follows, and
// kProfessionJson adds two more CTEs and then starts the SELECT that the later pieces finish.
// `totals` has a single row, so its CROSS JOIN does not multiply the player rows. An account in 3
// of 12 filtered logs gets an appearance_pct of 25.0.
std::string player_summaries_sql(std::string_view where, std::string_view order, std::string_view pagination) {
  // The filter and the already formatted pieces go in as arguments, so braces inside them are not
  // read as placeholders. The fragments carrying `{0}` and `{1}` must pass through their own
  // format call first.
  return fmt::format("\n{},\ntotals AS (\nSELECT COUNT(*) AS total_evtcs\nFROM filtered_evtcs\n),\n{}{}{}{}{}\n{}\n",
                     filtered_evtcs_cte(where), fmt::format(fmt::runtime(kProfessionJson), "filtered_evtcs fe", "fe"),
                     kRoleCounts, kPlayerSums, fmt::format(fmt::runtime(kPlayerTail), "filtered_evtcs fe", "fe"),
                     order, pagination);
}

std::string guild_summaries_sql(std::string_view where, std::string_view order, std::string_view pagination) {
  return fmt::format("\n{}\n{}{}\n{}\n", filtered_evtcs_cte(where), kGuildBody, order, pagination);
}

// With `one_boss` the text holds two `?` marks for the log id, one in boss_base and one in
// boss_players, both after the filter's own. The caller must then bind the id twice; without it
// there is nothing to bind beyond the filter.
std::string boss_summaries_sql(std::string_view where, bool one_boss) {
  return fmt::format("\n{}{}", filtered_evtcs_cte(where),
                     fmt::format(fmt::runtime(kBossBody), one_boss ? "WHERE log_id = ?" : "WHERE log_id IS NOT NULL",
                                 one_boss ? "WHERE fe.log_id = ?" : "WHERE fe.log_id IS NOT NULL",
                                 one_boss ? "LIMIT 1" : "ORDER BY bb.evtc_count DESC, bb.log_id ASC"));
}

// Lists the players of one boss. The log id is bound once, after the filter's values, since
// boss_logs narrows the logs for everything below it. `totals` counts boss_logs, so the percentage
// is a share of this boss's logs: 3 of its 4 logs give 75.0 however many logs the filter lets
// through.
std::string boss_detail_players_sql(std::string_view where) {
  // The two success columns sit between the profession head and kRoleCounts, and each ends in a
  // comma to keep the column list whole. They add up player rows, like the role counts, not
  // distinct logs.
  return fmt::format(
      "\n{},\nboss_logs AS (\nSELECT *\nFROM filtered_evtcs\nWHERE log_id = ?\n),\ntotals AS (\n"
      "SELECT COUNT(*) AS total_evtcs\nFROM boss_logs\n),\n{}"
      "SUM(CASE WHEN bl.success = 1 THEN 1 ELSE 0 END) AS success_count,\n"
      "SUM(CASE WHEN bl.success = 0 THEN 1 ELSE 0 END) AS fail_count,\n{}{}"
      "ORDER BY success_count DESC, fail_count DESC, evtc_count DESC, ep.account COLLATE NOCASE ASC\n",
      filtered_evtcs_cte(where), fmt::format(fmt::runtime(kProfessionJson), "boss_logs bl", "bl"), kRoleCounts,
      fmt::format(fmt::runtime(kPlayerTail), "boss_logs bl", "bl"));
}

std::string summary_counts_sql(std::string_view where) {
  return fmt::format("\n{}\n{}", filtered_evtcs_cte(where), kCountsBody);
}

std::string_view player_search_sql() { return kSearch; }
// Takes the same single pattern as player_search_sql and also yields the account in column 0, so
// run_player_search can run either text.
std::string_view fast_player_search_sql() { return kFastSearch; }

// An unset sort_desc means ascending, which matters only when sort_by names a known key. The SQL
// builder is passed as a function, so the player and guild lists share the bind order kept by
// paged_statement.
SummaryStatement player_summaries_statement(const LocalLogsQueryParams& params) {
  return paged_statement(params, player_summaries_sql,
                         player_summary_order_clause(params.sort_by, params.sort_desc.value_or(false)));
}

SummaryStatement guild_summaries_statement(const LocalLogsQueryParams& params) {
  return paged_statement(params, guild_summaries_sql,
                         guild_summary_order_clause(params.sort_by, params.sort_desc.value_or(false)));
}

Result<std::vector<LocalPlayerSummary>> run_player_summaries(sqlite::Connection& db, const SummaryStatement& s) {
  auto stmt = prepare_with_binds(db, s.sql, s.binds);
  if (!stmt) return std::move(stmt).error();
  return read_strict_rows(*stmt, read_player_summary_row);
}

Result<std::vector<LocalGuildSummary>> run_guild_summaries(sqlite::Connection& db, const SummaryStatement& s) {
  auto stmt = prepare_with_binds(db, s.sql, s.binds);
  if (!stmt) return std::move(stmt).error();
  return read_strict_rows(*stmt, read_guild_summary_row);
}

// Leaves `one_boss` at its default, so `binds` holds the filter's values alone.
Result<std::vector<LocalBossSummary>> run_boss_summaries(sqlite::Connection& db, std::string_view where,
                                                         const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(db, boss_summaries_sql(where), binds);
  if (!stmt) return std::move(stmt).error();
  return read_strict_rows(*stmt, read_boss_summary_row);
}

// Runs two statements over the same filter: the boss's own summary, then its players. An empty
// optional means that no filtered log has this id, which is kept apart from an error, and the
// second statement is then not run.
Result<std::optional<LocalBossDetail>> run_boss_detail(sqlite::Connection& db, std::string_view where,
                                                       const std::vector<SqlParam>& binds, std::int64_t log_id) {
  // The id is appended twice, for the two CTEs that boss_summaries_sql restricts when asked for
  // one boss.
  auto boss = prepare_with_binds(db, boss_summaries_sql(where, true), with(binds, log_id, log_id));
  if (!boss) return std::move(boss).error();
  auto row = boss->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<LocalBossDetail>();
  LocalBossDetail detail;
  // Reads the row the step above stopped on, so the statement must not be stepped again before
  // this.
  auto summary = read_boss_summary_row(*boss);
  if (!summary) return std::move(summary).error();
  detail.boss = std::move(*summary);
  // Here the id is appended once, for the single `?` in boss_logs.
  auto players = prepare_with_binds(db, boss_detail_players_sql(where), with(binds, log_id));
  if (!players) return std::move(players).error();
  auto rows = read_lenient_rows(*players, read_boss_player_row);
  if (!rows) return std::move(rows).error();
  detail.players = std::move(*rows);
  return std::optional<LocalBossDetail>(std::move(detail));
}

Result<LocalSummaryCounts> run_summary_counts(sqlite::Connection& db, std::string_view where,
                                              const std::vector<SqlParam>& binds) {
  auto stmt = prepare_with_binds(db, summary_counts_sql(where), binds);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  // kCountsBody gives one row even for an empty result, so a missing row is reported as an error
  // and not as zeros.
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  LocalSummaryCounts counts;
  // Pairs each column alias of kCountsBody with the field it fills. Values are fetched by name, so
  // an alias renamed in the SQL must be renamed here too.
  for (auto [name, field] : {std::pair{"players", &counts.players}, std::pair{"guilds", &counts.guilds},
                             std::pair{"bosses", &counts.bosses}}) {
    auto value = stmt->get<std::int64_t>(name);
    if (!value) return std::move(value).error();
    *field = *value;
  }
  return counts;
}

// Looks up accounts that contain `text`, ignoring surrounding blanks: " Ann " is trimmed and
// lowered to "ann" and bound as "%ann%". The given statement must take that one pattern, and it
// also sets the order and the cap.
Result<std::vector<std::string>> run_player_search(sqlite::Connection& db, std::string_view text,
                                                   std::string_view sql) {
  const std::string lowered = lower_full_unicode(trim_unicode(text));
  std::vector<std::string> names;
  // Blank input would become the pattern "%%", which matches any account, so it returns an empty
  // list without touching the database.
  if (lowered.empty()) return names;
  auto stmt = prepare_with_binds(db, sql, {fmt::format("%{}%", lowered)});
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return names;
    names.push_back(stmt->column_text(0));
  }
}

}  // namespace brenk::local_logs
