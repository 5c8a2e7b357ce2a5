// src/groups/matches.cpp
// get_group_matches: the stored matches of the logs the front end lists,
// computed first for the stored logs that never were.
#include <algorithm>

#include <nlohmann/json.hpp>

#include "groups/detail/matches.h"
#include "groups/groups.h"
#include "support/sqlite.h"

namespace brenk::groups {
namespace {

// The requested paths travel as one JSON list, so that one prepared
// statement serves any number of them; SQLite walks the list's values in
// order and looks each up through the primary key. Nearly every listed log
// was computed before, so each path is looked up among the state rows
// first, and among the stored logs only when it has none.
constexpr std::string_view kUncomputed =
    "SELECT DISTINCT j.value AS path FROM json_each(?1) j "
    "WHERE NOT EXISTS (SELECT 1 FROM evtc_group_match_state s WHERE s.path = j.value) "
    "AND EXISTS (SELECT 1 FROM evtcs e WHERE e.path = j.value)";
constexpr std::string_view kStored =
    "SELECT egm.path, egm.group_id, gr.name, egm.color, egm.group_type, egm.label\n"
    "FROM evtc_group_matches egm\n"
    "INNER JOIN groups gr ON gr.group_id = egm.group_id\n"
    "WHERE egm.path IN (SELECT value FROM json_each(?1))\n"
    "ORDER BY egm.path ASC, egm.label COLLATE NOCASE ASC";

// From this many new logs on, their matches are counted in memory: that
// form first reads every player row of the guild groups' guilds (tens of
// thousands on a large library), which only pays off over many logs.
constexpr size_t kCountInMemoryFrom = 1000;

std::string placeholders(size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += i == 0 ? "?" : ", ?";
  return text;
}

Result<std::vector<std::string>> uncomputed(sqlite::Connection& db, const std::string& list) {
  auto stmt = db.prepare(kUncomputed);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, list);
  std::vector<std::string> paths;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return paths;
    auto path = stmt->get<std::string>("path");
    if (!path) return std::move(path).error();
    paths.push_back(std::move(*path));
  }
}

Result<std::vector<PathGroupMatches>> stored(sqlite::Connection& db, const std::string& list) {
  auto stmt = db.prepare(kStored);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, list);
  std::vector<PathGroupMatches> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    auto path = stmt->get<std::string>(0);
    auto id = stmt->get<int64_t>(1);
    auto name = stmt->get<std::string>(2);
    auto color = stmt->get<std::optional<std::string>>(3);
    auto type = stmt->get<std::string>(4);
    auto label = stmt->get<std::string>(5);
    if (!path) return std::move(path).error();
    if (!id) return std::move(id).error();
    if (!name) return std::move(name).error();
    if (!color) return std::move(color).error();
    if (!type) return std::move(type).error();
    if (!label) return std::move(label).error();
    // Rows come by path in byte order, so one path's rows are adjacent.
    if (out.empty() || out.back().path != *path) out.push_back({std::move(*path), {}});
    out.back().groups.push_back({*id, std::move(*name), std::move(*color), std::move(*label), std::move(*type)});
  }
}

}  // namespace

namespace detail {

std::string uncomputed_literal_sql(size_t count) {
  return "SELECT e.path FROM evtcs e WHERE e.path IN (" + placeholders(count) +
         ") AND NOT EXISTS (SELECT 1 FROM evtc_group_match_state s WHERE s.path = e.path)";
}
std::string stored_matches_literal_sql(size_t count) {
  return "SELECT egm.path, egm.group_id, gr.name, egm.color, egm.group_type, egm.label\n"
         "FROM evtc_group_matches egm\n"
         "INNER JOIN groups gr ON gr.group_id = egm.group_id\n"
         "WHERE egm.path IN (" +
         placeholders(count) + ")\nORDER BY egm.path ASC, egm.label COLLATE NOCASE ASC";
}
std::string_view uncomputed_sql() { return kUncomputed; }
std::string_view stored_matches_sql() { return kStored; }

}  // namespace detail

Result<std::vector<PathGroupMatches>> get_group_matches(sqlite::Connection& db, const std::vector<std::string>& paths) {
  if (paths.empty()) return std::vector<PathGroupMatches>();
  // Paths arrive as JSON texts, so they are UTF-8 and survive the list. In
  // byte order and each once, the statements meet the keys in the order
  // the indexes hold them.
  std::vector<std::string> sorted = paths;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const std::string list = nlohmann::json(sorted).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto missing = uncomputed(db, list);
  if (!missing) return std::move(missing).error();
  if (!missing->empty()) {
    // One IMMEDIATE transaction: a failure leaves no path half computed (a
    // state row without its matches shows no badges until the next
    // recomputation), and a pipeline store of the same log waits instead of
    // colliding on the keys. The list is read again under the write lock, as
    // another caller may have computed some of it meanwhile.
    auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
    if (!tx) return std::move(tx).error();
    missing = uncomputed(db, list);
    if (!missing) return std::move(missing).error();
    // The missing paths are some of the requested ones, so UTF-8 as well.
    const std::string listed = nlohmann::json(*missing).dump();
    if (missing->size() >= kCountInMemoryFrom) {
      BRENK_TRY(count_matches_for_listed_paths(db, listed));
    } else if (!missing->empty()) {
      BRENK_TRY(recompute_matches_for_listed_paths(db, listed));
    }
    BRENK_TRY(tx->commit());
  }
  return stored(db, list);
}

}  // namespace brenk::groups
