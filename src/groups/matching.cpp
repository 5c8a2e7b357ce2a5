// src/groups/matching.cpp
#include <fmt/format.h>

#include <algorithm>

#include "groups/detail/match_condition.h"
#include "groups/detail/matches.h"
#include "groups/detail/scope.h"
#include "groups/groups.h"
#include "support/sqlite.h"

namespace brenk::groups {
namespace {

std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

Status run_with_paths(sqlite::Connection& connection, const std::string& sql,
                      const std::vector<std::string>& paths) {
  // The text depends on the list's length; only the one-path form (each
  // stored log) is common enough to keep prepared.
  auto stmt = paths.size() == 1 ? connection.prepare(sql) : connection.prepare_uncached(sql);
  if (!stmt) return std::move(stmt).error();
  for (size_t i = 0; i < paths.size(); ++i) stmt->bind(static_cast<int>(i + 1), paths[i]);
  return stmt->run();
}

}  // namespace

namespace {

// The rule, with {0} the group's alias and {1} the log's. `guild_ref` is how
// the guild branch names the player's guild column.
std::string match_condition(std::string_view group, std::string_view log, std::string_view guild_ref) {
  return fmt::format(
      "(\n"
      "  CASE\n"
      "    WHEN {0}.guild_id IS NULL THEN (\n"
      "      SELECT COUNT(*)\n"
      "      FROM evtc_players ep\n"
      "      INNER JOIN group_members gm\n"
      "        ON gm.group_id = {0}.group_id\n"
      "       AND gm.account_name = ep.account\n"
      "      WHERE ep.evtc_hash = {1}.hash\n"
      "    )\n"
      "    ELSE (\n"
      "      SELECT COUNT(*)\n"
      "      FROM evtc_players ep\n"
      "      WHERE ep.evtc_hash = {1}.hash\n"
      "        AND {2} = {0}.guild_id\n"
      "    )\n"
      "  END\n"
      ") >= {0}.min_players",
      group, log, guild_ref);
}

}  // namespace

std::string group_match_condition(std::string_view group, std::string_view log) {
  // "+ep.guild_id" keeps SQLite from looking the guild's players up through
  // the guild_id index: a guild has players in thousands of logs, while one
  // log has about ten players, which the evtc_hash index finds directly
  // (hundreds of milliseconds against well under one per log on a library
  // of 100,000 logs). The unary plus changes nothing else: both columns
  // hold text, compared with the same collation.
  return match_condition(group, log, "+ep.guild_id");
}

namespace detail {

std::string group_match_condition_literal(std::string_view group, std::string_view log) {
  return match_condition(group, log, "ep.guild_id");
}

}  // namespace detail

namespace {

// The recomputation's statements for a list of `count` paths.
struct RecomputeSql {
  std::string delete_matches;
  std::string delete_state;
  std::string insert_matches;
};

RecomputeSql recompute_sql(size_t count) {
  const std::string in_list = placeholders(count);
  return {"DELETE FROM evtc_group_matches WHERE path IN (" + in_list + ")",
          "DELETE FROM evtc_group_match_state WHERE path IN (" + in_list + ")",
          "INSERT INTO evtc_group_matches (path, group_id, label, color, group_type)\n"
          "SELECT e.path, gr.group_id, COALESCE(g.name, gr.name) AS label, gr.color,\n"
          "       CASE WHEN gr.guild_id IS NULL THEN 'roster' ELSE 'guild' END AS group_type\n"
          "FROM evtcs e\n"
          "INNER JOIN groups gr ON 1 = 1\n"
          "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
          "WHERE e.path IN (" +
              in_list + ") AND " + group_match_condition("gr", "e")};
}

}  // namespace

Status recompute_matches_for_paths(sqlite::Connection& connection, const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // Each stored log recomputes its one path: those texts are built once.
  static const RecomputeSql one_path = recompute_sql(1);
  RecomputeSql many_paths;
  if (paths.size() > 1) many_paths = recompute_sql(paths.size());
  const RecomputeSql& sql = paths.size() == 1 ? one_path : many_paths;
  BRENK_TRY(run_with_paths(connection, sql.delete_matches, paths));
  BRENK_TRY(run_with_paths(connection, sql.delete_state, paths));
  BRENK_TRY(run_with_paths(connection, sql.insert_matches, paths));
  for (const auto& path : paths) {
    auto stmt = connection.prepare("INSERT INTO evtc_group_match_state (path, computed_at) VALUES (?, CURRENT_TIMESTAMP)");
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, path);
    BRENK_TRY(stmt->run());
  }
  return {};
}

namespace {

// The matches of many logs at once, counted from each log's own player rows
// (about ten, through the evtc_hash index): each row's account is looked up
// among all roster groups' members and its guild among all guild groups,
// instead of counting the log's players again for every group. Every group
// needs at least one player (min_players is 1 to 10), so a log and group
// without a counted row never match, here or in the rule. ?1 is the JSON
// list of paths.
constexpr std::string_view kInsertListed =
    "INSERT INTO evtc_group_matches (path, group_id, label, color, group_type)\n"
    "SELECT c.path, gr.group_id, COALESCE(g.name, gr.name) AS label, gr.color,\n"
    "       CASE WHEN gr.guild_id IS NULL THEN 'roster' ELSE 'guild' END AS group_type\n"
    "FROM (SELECT e.path AS path, gm.group_id AS group_id, 0 AS by_guild, COUNT(*) AS n\n"
    "      FROM evtcs e\n"
    "      INNER JOIN evtc_players ep ON ep.evtc_hash = e.hash\n"
    "      INNER JOIN group_members gm ON gm.account_name = ep.account\n"
    "      WHERE e.path IN (SELECT value FROM json_each(?1))\n"
    "      GROUP BY e.path, gm.group_id\n"
    "      UNION ALL\n"
    "      SELECT e.path, gg.group_id, 1, COUNT(*)\n"
    "      FROM evtcs e\n"
    "      INNER JOIN evtc_players ep ON ep.evtc_hash = e.hash\n"
    "      INNER JOIN groups gg ON gg.guild_id = ep.guild_id\n"
    "      WHERE e.path IN (SELECT value FROM json_each(?1))\n"
    "      GROUP BY e.path, gg.group_id) c\n"
    "INNER JOIN groups gr ON gr.group_id = c.group_id\n"
    "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
    "WHERE (gr.guild_id IS NOT NULL) = c.by_guild AND c.n >= gr.min_players";

}  // namespace

Status forget_listed_paths(sqlite::Connection& connection, std::string_view paths) {
  BRENK_TRY(connection.execute("DELETE FROM evtc_group_matches WHERE path IN (SELECT value FROM json_each(?1))", paths));
  BRENK_TRY(connection.execute("DELETE FROM evtc_group_match_state WHERE path IN (SELECT value FROM json_each(?1))", paths));
  return {};
}

Status mark_listed_paths_computed(sqlite::Connection& connection, std::string_view paths) {
  BRENK_TRY(connection.execute("INSERT INTO evtc_group_match_state (path, computed_at) "
                               "SELECT DISTINCT value, CURRENT_TIMESTAMP FROM json_each(?1)",
                               paths));
  return {};
}

Status recompute_matches_for_listed_paths(sqlite::Connection& connection, std::string_view paths) {
  BRENK_TRY(forget_listed_paths(connection, paths));
  BRENK_TRY(connection.execute(kInsertListed, paths));
  return mark_listed_paths_computed(connection, paths);
}

namespace detail {
std::string_view recompute_listed_sql() { return kInsertListed; }
}  // namespace detail

Result<bool> group_excludes_upload(sqlite::Connection& connection, std::string_view path) {
  static const std::string sql =
      "SELECT EXISTS (\n"
      "               SELECT 1\n"
      "               FROM evtcs e\n"
      "               INNER JOIN groups gr ON 1 = 1\n"
      "               INNER JOIN group_boss_exclusions gbe\n"
      "                   ON gbe.group_id = gr.group_id\n"
      "                  AND gbe.boss_id = e.log_id\n"
      "               WHERE e.path = ?\n"
      "                 AND " +
      group_match_condition("gr", "e") + ")";
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row && stmt->column_int64(0) > 0;
}

// ---- one group over every log ----

namespace {

constexpr std::string_view kDeleteGroupMatches = "DELETE FROM evtc_group_matches WHERE group_id = ?";
constexpr std::string_view kGroupGuild = "SELECT guild_id FROM groups WHERE group_id = ?";

// The columns and joins shared by every insertion of one group's matches.
constexpr std::string_view kInsertHead =
    "INSERT INTO evtc_group_matches (path, group_id, label, color, group_type)\n"
    "SELECT e.path, gr.group_id, COALESCE(g.name, gr.name) AS label, gr.color,\n"
    "       CASE WHEN gr.guild_id IS NULL THEN 'roster' ELSE 'guild' END AS group_type\n";

// The matches of a roster group counted from its members' player rows (the
// account index) instead of from every log's players: a group's members
// play in a few thousand logs of a library of 100,000. Counting a log's
// member rows is the same number either way; a log without a hash has no
// player rows, so it neither matches here nor in the rule.
const std::string kInsertRoster = std::string(kInsertHead) +
                                  "FROM (SELECT ep.evtc_hash AS hash, COUNT(*) AS n\n"
                                  "      FROM group_members gm\n"
                                  "      INNER JOIN evtc_players ep ON ep.account = gm.account_name\n"
                                  "      WHERE gm.group_id = ?1\n"
                                  "      GROUP BY ep.evtc_hash) c\n"
                                  "INNER JOIN evtcs e ON e.hash = c.hash\n"
                                  "INNER JOIN groups gr ON gr.group_id = ?1\n"
                                  "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
                                  "WHERE gr.guild_id IS NULL AND c.n >= gr.min_players";

// The same for a guild group, from the guild's player rows (the guild index).
const std::string kInsertGuild = std::string(kInsertHead) +
                                 "FROM (SELECT ep.evtc_hash AS hash, COUNT(*) AS n\n"
                                 "      FROM evtc_players ep\n"
                                 "      WHERE ep.guild_id = ?2\n"
                                 "      GROUP BY ep.evtc_hash) c\n"
                                 "INNER JOIN evtcs e ON e.hash = c.hash\n"
                                 "INNER JOIN groups gr ON gr.group_id = ?1\n"
                                 "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
                                 "WHERE gr.guild_id = ?2 AND c.n >= gr.min_players";

}  // namespace

namespace detail {

std::string recompute_group_matches_literal_sql() {
  return std::string(kInsertHead) +
         "FROM evtcs e\n"
         "INNER JOIN groups gr ON gr.group_id = ?\n"
         "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
         "WHERE " +
         group_match_condition_literal("gr", "e");
}

std::string_view recompute_roster_sql() { return kInsertRoster; }
std::string_view recompute_guild_sql() { return kInsertGuild; }

}  // namespace detail

namespace {

struct GroupKind {
  bool exists = false;
  std::optional<std::string> guild_id;
};

Result<GroupKind> group_kind(sqlite::Connection& connection, int64_t group_id) {
  auto stmt = connection.prepare(kGroupGuild);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, group_id);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return GroupKind{};
  return GroupKind{true, stmt->column_opt_text(0)};
}

}  // namespace

Status recompute_group_matches(sqlite::Connection& connection, int64_t group_id) {
  detail::WriteScope scope(connection);
  BRENK_TRY(scope.begin());
  BRENK_TRY(connection.execute(kDeleteGroupMatches, group_id));
  auto kind = group_kind(connection, group_id);
  if (!kind) return std::move(kind).error();
  // A missing group inserts nothing, as the rule's join finds no group.
  if (kind->exists && kind->guild_id) BRENK_TRY(connection.execute(kInsertGuild, group_id, *kind->guild_id));
  if (kind->exists && !kind->guild_id) BRENK_TRY(connection.execute(kInsertRoster, group_id));
  return scope.commit();
}

}  // namespace brenk::groups
