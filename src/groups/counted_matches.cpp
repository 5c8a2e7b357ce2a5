// src/groups/counted_matches.cpp
// The matches of many new logs at once, counted here rather than by SQLite.
//
// Counting in SQL needs each listed log's player rows twice: once for their
// accounts, from the player key (which holds the account), and once for their
// guilds, which only the table holds, at a table read per player row. Both
// halves cost about 10,000 scattered page reads for 10,000 logs. Here each
// log's player rows are read once, from the player key alone: the accounts
// are looked up among the members in memory, and the rows themselves among
// the player rows of the guild groups' guilds, read beforehand from the
// guild index, which holds them by rowid. Every comparison that decides a
// match stays SQLite's: the guild rows come from its own equality on the
// guild, and an account matches a member here only when SQLite's equality
// would find them equal (same storage class, same bytes).
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "groups/detail/matches.h"
#include "support/sqlite.h"

namespace brenk::groups {
namespace {

// Every player row that carries the guild of a guild group, with the group.
// A group without a guild compares equal to no row.
constexpr std::string_view kGuildGroupPlayers =
    "SELECT ep.rowid, gg.group_id FROM groups gg\n"
    "INNER JOIN evtc_players ep ON ep.guild_id = gg.guild_id";

constexpr std::string_view kMembers = "SELECT account_name, group_id FROM group_members";

// Each listed log's player rows: the log's rowid, the row's rowid and its
// account, all in the player key. The logs are visited in hash order, so
// that the key's pages are read in their own order, each once.
constexpr std::string_view kListedPlayers =
    "SELECT l.log, ep.rowid, ep.account\n"
    "FROM (SELECT e.rowid AS log, e.hash AS hash FROM evtcs e\n"
    "      WHERE e.path IN (SELECT value FROM json_each(?1)) ORDER BY e.hash) l\n"
    "CROSS JOIN evtc_players ep ON ep.evtc_hash = l.hash";

// The counted pairs arrive as a JSON list of [log rowid, group id, counted
// by guild, count]; what is kept, and how it is written, is the listed
// form's outer query.
constexpr std::string_view kInsertCounted =
    "INSERT INTO evtc_group_matches (path, group_id, label, color, group_type)\n"
    "SELECT e.path, gr.group_id, COALESCE(g.name, gr.name) AS label, gr.color,\n"
    "       CASE WHEN gr.guild_id IS NULL THEN 'roster' ELSE 'guild' END AS group_type\n"
    "FROM json_each(?1) c\n"
    "INNER JOIN evtcs e ON e.rowid = json_extract(c.value, '$[0]')\n"
    "INNER JOIN groups gr ON gr.group_id = json_extract(c.value, '$[1]')\n"
    "LEFT JOIN guilds g ON g.guild_id = gr.guild_id\n"
    "WHERE (gr.guild_id IS NOT NULL) = json_extract(c.value, '$[2]')\n"
    "  AND json_extract(c.value, '$[3]') >= gr.min_players";

// An account as SQLite's equality sees it: the columns hold text or, if
// written so, a blob, and a text never equals a blob. The type is read
// first: reading a blob as text converts the value.
std::string account_key(const sqlite::Stmt& row, int column) {
  std::string key(1, row.column_type(column) == SQLITE_BLOB ? 'b' : 't');
  key += row.column_text(column);
  return key;
}

// A group id that can equal a group's key. Group ids are integers; another
// value (possible only with foreign keys off) equals no group.
bool integer_at(const sqlite::Stmt& row, int column) { return row.column_type(column) == SQLITE_INTEGER; }

template <class Map, class Key>
Status read_groups_by(sqlite::Connection& connection, std::string_view sql, Map& out, Key&& key_of) {
  auto stmt = connection.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    if (integer_at(*stmt, 1)) out[key_of(*stmt)].push_back(stmt->column_int64(1));
  }
}

// (log rowid, group id, counted by guild): one per counted player row.
using Hit = std::tuple<std::int64_t, std::int64_t, int>;

Result<std::vector<Hit>> counted_player_rows(sqlite::Connection& connection, std::string_view paths) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> guild_rows;
  BRENK_TRY(read_groups_by(connection, kGuildGroupPlayers, guild_rows,
                           [](const sqlite::Stmt& row) { return row.column_int64(0); }));
  std::unordered_map<std::string, std::vector<std::int64_t>> members;
  BRENK_TRY(read_groups_by(connection, kMembers, members,
                           [](const sqlite::Stmt& row) { return account_key(row, 0); }));

  std::vector<Hit> hits;
  auto stmt = connection.prepare(kListedPlayers);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, paths);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    const std::int64_t log = stmt->column_int64(0);
    if (auto found = members.find(account_key(*stmt, 2)); found != members.end()) {
      for (std::int64_t group : found->second) hits.emplace_back(log, group, 0);
    }
    if (auto found = guild_rows.find(stmt->column_int64(1)); found != guild_rows.end()) {
      for (std::int64_t group : found->second) hits.emplace_back(log, group, 1);
    }
  }
  return hits;
}

}  // namespace

Status count_matches_for_listed_paths(sqlite::Connection& connection, std::string_view paths) {
  BRENK_TRY(forget_listed_paths(connection, paths));
  auto hits = counted_player_rows(connection, paths);
  if (!hits) return std::move(hits).error();
  std::sort(hits->begin(), hits->end());
  std::string counted = "[";
  for (auto at = hits->begin(); at != hits->end();) {
    const auto end = std::find_if(at, hits->end(), [&](const Hit& hit) { return hit != *at; });
    if (counted.size() > 1) counted += ',';
    fmt::format_to(std::back_inserter(counted), "[{},{},{},{}]", std::get<0>(*at), std::get<1>(*at), std::get<2>(*at),
                   end - at);
    at = end;
  }
  counted += ']';
  BRENK_TRY(connection.execute(kInsertCounted, counted));
  return mark_listed_paths_computed(connection, paths);
}

namespace detail {
std::string_view counted_players_sql() { return kListedPlayers; }
std::string_view guild_group_players_sql() { return kGuildGroupPlayers; }
}  // namespace detail

}  // namespace brenk::groups
