// tests/groups/logs_test.cpp
// get_logs_for_group on a generated library: the live rule decides, the
// page is the log list's, and the faster group condition lists the literal
// one's logs.
#include <cstdint>

#include <gtest/gtest.h>

#include "groups/detail/logs.h"
#include "groups/detail/match_condition.h"
#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "testing/pipeline_app.h"

namespace brenk::groups {
namespace {

using json = app::Json;
using testing::PipelineApp;

class GroupLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::LibraryOptions options;
    options.logs = 500;
    options.accounts = 120;
    options.guilds = 6;
    ASSERT_TRUE(tools::generate_library(p_.db(), options));
    p_.exec("INSERT INTO groups (group_id, name, min_players, guild_id) "
            "SELECT 100 + rowid, 'G' || rowid, 1 + rowid % 3, guild_id FROM guilds");
  }
  // SQLite's plan for `sql`, one line per step.
  std::string plan_of(std::string_view sql) {
    std::string plan;
    auto stmt = p_.db().prepare_uncached("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(stmt);
    while (stmt && *stmt->step()) plan += stmt->column_text(3) + "\n";
    return plan;
  }
  json page(json input) {
    auto answer = p_.call("get_logs_for_group", {{"input", std::move(input)}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? *answer : json();
  }
  PipelineApp p_;
};

TEST_F(GroupLogs, TotalsFollowTheLiveRuleForRosterAndGuildGroups) {
  size_t listed = 0;
  for (int64_t group : {1, 2, 3, 4, 101, 102, 103, 104, 999}) {
    SCOPED_TRACE(group);
    const int64_t literal = p_.number(
        "SELECT COUNT(*) FROM evtcs e WHERE EXISTS (SELECT 1 FROM groups gr WHERE gr.group_id = " +
        std::to_string(group) + " AND " + detail::group_match_condition_literal("gr", "e") + ")");
    const json answer = page({{"groupId", group}, {"filters", json::object()}});
    EXPECT_EQ(answer["total"], literal);
    EXPECT_EQ(answer["logs"].size(), static_cast<size_t>(std::min<int64_t>(literal, 25)));
    listed += static_cast<size_t>(literal);
  }
  EXPECT_GT(listed, 100u);

  // The stored matches play no part: a stale row lists nothing.
  p_.exec("INSERT INTO evtc_group_matches (path, group_id, label, group_type) SELECT path, 999, 'x', 'roster' FROM evtcs");
  EXPECT_EQ(page({{"groupId", 999}, {"filters", json::object()}})["total"], 0);
  // Array form, every log at once, an offset below 0.
  const json all = page(json::array({101, {{"limit", 0}, {"offset", -4}}}));
  EXPECT_EQ(all["logs"].size(), all["total"].get<size_t>());
}

TEST_F(GroupLogs, FasterGroupConditionListsTheLiteralOnesLogs) {
  for (int64_t group : {1, 2, 101, 103}) {
    SCOPED_TRACE(group);
    auto run = [&](const std::string& clause, int binds) {
      std::vector<local_logs::SqlParam> values;
      for (int i = 0; i < binds; ++i) values.emplace_back(group);
      auto listed = local_logs::select_local_logs_page(p_.db(), "WHERE e.status != 'failed' AND " + clause,
                                                       local_logs::log_order_clause(std::nullopt, false), values, 0, 0);
      EXPECT_TRUE(listed);
      std::vector<std::string> paths;
      for (const auto& log : listed->logs) paths.push_back(log.path);
      return paths;
    };
    const auto literal = run(detail::group_logs_clause_literal(), 1);
    EXPECT_EQ(run(std::string(detail::group_logs_clause()), 3), literal);
  }
  // The group's logs come from its own player rows, each looked up through
  // an index: the members' by account, the guild's by guild; the logs by
  // hash. No player rows are read whole.
  const std::string plan = plan_of("SELECT e.path FROM evtcs e WHERE " + std::string(detail::group_logs_clause()));
  for (const char* search : {"SEARCH ep USING INDEX idx_evtc_players_account (account=?)",
                             "SEARCH ep USING INDEX idx_evtc_players_guild_id (guild_id=?)",
                             "SEARCH e USING INDEX sqlite_autoindex_evtcs_2 (hash=?)"}) {
    EXPECT_NE(plan.find(search), std::string::npos) << search << "\n" << plan;
  }
  for (const char* scan : {"SCAN ep", "SCAN gm", "SCAN e\n"}) EXPECT_EQ(plan.find(scan), std::string::npos) << plan;

  auto failed = p_.call("get_logs_for_group", {{"input", json::array({1})}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "invalid args `input` for command `get_logs_for_group`: invalid length 1, expected "
                                    "struct GroupLogsQueryInput with 2 elements");
}

TEST_F(GroupLogs, KeptListsGiveTheClausesPagesUntilAnyCommit) {
  GroupLogsCache cache;
  auto same_as_clause = [&](const GroupLogsQueryInput& input) {
    auto kept = cache.page(p_.db(), input);
    auto clause = select_group_logs(p_.db(), input);
    ASSERT_TRUE(kept) << kept.error().message;
    ASSERT_TRUE(clause);
    EXPECT_EQ(kept->total, clause->total);
    EXPECT_EQ(kept->logs, clause->logs);
  };
  auto input = [](int64_t group, local_logs::LocalLogsQueryParams filters = {}) {
    return GroupLogsQueryInput{group, std::move(filters)};
  };
  local_logs::LocalLogsQueryParams by_dps, parsed_first_page, every_log, searched;
  by_dps.sort_by = "dps";
  by_dps.sort_desc = true;
  by_dps.offset = 5;
  parsed_first_page.status = "parsed";
  parsed_first_page.limit = 3;
  every_log.limit = 0;
  searched.query = "a";
  for (int64_t group : {1, 2, 101, 103, 999}) {
    SCOPED_TRACE(group);
    for (const auto& filters : {local_logs::LocalLogsQueryParams{}, by_dps, parsed_first_page, every_log, searched}) {
      same_as_clause(input(group, filters));
    }
  }
  // One list per group, kept for every filter, order and page.
  EXPECT_EQ(cache.builds(), 5u);

  // Any commit, by the calling connection or another, makes the next call
  // build the list again: a member, a threshold, a guild's player rows.
  auto other = sqlite::Connection::open(p_.data_dir() / "brenk.db");
  ASSERT_TRUE(other);
  const std::vector<std::pair<std::string, int64_t>> changes = {
      {"INSERT INTO group_members (group_id, account_name) SELECT DISTINCT 1, account FROM evtc_players "
       "WHERE account NOT IN (SELECT account_name FROM group_members WHERE group_id = 1) LIMIT 5",
       1},
      {"UPDATE groups SET min_players = 1 WHERE group_id = 102", 102},
      {"DELETE FROM evtc_players WHERE guild_id = (SELECT guild_id FROM groups WHERE group_id = 101)", 101},
  };
  for (size_t i = 0; i < changes.size(); ++i) {
    const auto& [change, group] = changes[i];
    SCOPED_TRACE(change);
    auto before = cache.page(p_.db(), input(group));
    ASSERT_TRUE(before);
    const uint64_t builds = cache.builds();
    ASSERT_TRUE((i % 2 == 0 ? *other : p_.db()).exec(change));
    auto after = cache.page(p_.db(), input(group));
    ASSERT_TRUE(after);
    EXPECT_EQ(cache.builds(), builds + 1);
    EXPECT_NE(after->total, before->total);
    same_as_clause(input(group));
  }

  // Inside a transaction the page sees what that transaction wrote, and
  // nothing of it is kept.
  ASSERT_TRUE(p_.db().exec("BEGIN; DELETE FROM group_members WHERE group_id = 1"));
  auto inside = cache.page(p_.db(), input(1));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->total, 0);
  ASSERT_TRUE(p_.db().exec("ROLLBACK"));
  auto outside = cache.page(p_.db(), input(1));
  ASSERT_TRUE(outside);
  EXPECT_GT(outside->total, 0);
  same_as_clause(input(1));
}


TEST_F(GroupLogs, TimeOrderedPagesComeFromTheTimeIndexAsTheClauseOrdersThem) {
  // Logs without a start time and logs sharing one, so that the order's
  // null placement and its tie-break by path decide.
  p_.exec("UPDATE evtcs SET start_time_unix = NULL WHERE rowid % 17 = 0;"
          "UPDATE evtcs SET start_time_unix = 1700000000 WHERE rowid % 13 = 0");
  // A group's logs by the rule as first written.
  auto listed_by_rule = [&](int64_t group) {
    GroupLogRowids listed;
    auto stmt = p_.db().prepare_uncached("SELECT e.rowid FROM evtcs e WHERE " + detail::group_logs_clause_literal() +
                                         " ORDER BY e.rowid");
    EXPECT_TRUE(stmt);
    stmt->bind(1, group);
    while (*stmt->step()) listed.rowids.push_back(stmt->column_int64(0));
    return listed;
  };
  GroupLogsCache cache;
  for (int64_t group : {1, 2, 101, 103, 999}) {
    const GroupLogRowids listed = listed_by_rule(group);
    const auto count = static_cast<int64_t>(listed.rowids.size());
    for (bool descending : {true, false}) {
      const std::string order = local_logs::log_order_clause("startTimeUnix", descending);
      for (auto [limit, offset] : std::vector<std::pair<int64_t, int64_t>>{
               {25, 0}, {7, 10}, {5, count - 3}, {25, count}, {INT64_MAX, 5}}) {
        SCOPED_TRACE(::testing::Message() << group << " " << order << " limit " << limit << " offset " << offset);
        GroupLogsQueryInput input{group, {}};
        input.filters.sort_by = "startTimeUnix";
        input.filters.sort_desc = descending;
        input.filters.limit = limit;
        input.filters.offset = offset;
        auto clause = select_group_logs(p_.db(), input);
        ASSERT_TRUE(clause);
        EXPECT_EQ(clause->total, count);
        std::vector<std::string> expected;
        for (const auto& log : clause->logs) expected.push_back(log.path);

        auto window = detail::time_ordered_page_rowids(p_.db(), listed, order, limit, offset, SIZE_MAX);
        ASSERT_TRUE(window);
        ASSERT_TRUE(*window);
        std::vector<std::string> paths;
        for (int64_t rowid : **window) paths.push_back(p_.text("SELECT path FROM evtcs WHERE rowid = " + std::to_string(rowid)));
        EXPECT_EQ(paths, expected);

        auto kept = cache.page(p_.db(), input);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->total, clause->total);
        EXPECT_EQ(kept->logs, clause->logs);
      }
    }
    if (count < 3) continue;
    SCOPED_TRACE(group);
    const std::string newest_first = local_logs::log_order_clause(std::nullopt, false);
    // Past its step limit the walk gives up, as it does for any other order
    // and for a list naming a log that is not there.
    auto limited = detail::time_ordered_page_rowids(p_.db(), listed, newest_first, 25, 0, 2);
    ASSERT_TRUE(limited);
    EXPECT_FALSE(*limited);
    auto by_dps = detail::time_ordered_page_rowids(p_.db(), listed, local_logs::log_order_clause("dps", true), 25, 0,
                                                   SIZE_MAX);
    ASSERT_TRUE(by_dps);
    EXPECT_FALSE(*by_dps);
    GroupLogRowids stale = listed;
    stale.rowids.push_back(1'000'000'000);
    auto missing = detail::time_ordered_page_rowids(p_.db(), stale, newest_first, 25, count - 2, SIZE_MAX);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
  }

  // Both time orders step the covering time index in order: nothing sorted,
  // no log row read.
  for (bool descending : {true, false}) {
    EXPECT_EQ(plan_of("SELECT e.rowid FROM evtcs e " + local_logs::log_order_clause("startTimeUnix", descending)),
              "SCAN e USING COVERING INDEX idx_evtcs_start_time_path\n");
  }
}


TEST_F(GroupLogs, CountedListsHoldTheLogsOfTheRuleAsFirstWritten) {
  // Roster groups beside the generated ones: 300 has group 1's members and a
  // threshold of 1.5 (two players); 301's members (group 3's) have only blob
  // hashes, equal byte for byte to their logs' text hashes and so never equal
  // to them; a log of one of 302's members, and of none of group 1's, has a
  // hash holding quotes.
  p_.exec("INSERT INTO groups (group_id, name, min_players) VALUES (300, 'half', 1.5), (301, 'blob', 1), "
          "(302, 'quoted', 1);"
          "INSERT INTO group_members (group_id, account_name) SELECT 300, account_name FROM group_members "
          "WHERE group_id = 1;"
          "INSERT INTO group_members (group_id, account_name) SELECT 301, account_name FROM group_members "
          "WHERE group_id = 3;"
          "UPDATE evtc_players SET evtc_hash = CAST(evtc_hash AS BLOB) WHERE account IN "
          "(SELECT account_name FROM group_members WHERE group_id = 3);"
          "INSERT INTO group_members (group_id, account_name) SELECT DISTINCT 302, account FROM evtc_players "
          "WHERE account NOT IN (SELECT account_name FROM group_members) LIMIT 5;"
          "CREATE TEMP TABLE quoted AS SELECT ep.evtc_hash AS hash FROM evtc_players ep JOIN group_members gm "
          "ON gm.account_name = ep.account AND gm.group_id = 302 WHERE ep.evtc_hash NOT IN (SELECT p.evtc_hash "
          "FROM evtc_players p JOIN group_members g1 ON g1.account_name = p.account AND g1.group_id = 1) LIMIT 1;"
          "UPDATE evtcs SET hash = 'with \"quotes\"' WHERE hash = (SELECT hash FROM quoted);"
          "UPDATE evtc_players SET evtc_hash = 'with \"quotes\"' WHERE evtc_hash = (SELECT hash FROM quoted)");
  ASSERT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE hash = 'with \"quotes\"'"), 1);
  for (int64_t group : {1, 2, 3, 4, 101, 102, 103, 300, 301, 302, 999}) {
    SCOPED_TRACE(group);
    std::vector<int64_t> literal;
    auto stmt = p_.db().prepare_uncached("SELECT e.rowid FROM evtcs e WHERE " + detail::group_logs_clause_literal() +
                                         " ORDER BY e.rowid");
    ASSERT_TRUE(stmt);
    stmt->bind(1, group);
    while (*stmt->step()) literal.push_back(stmt->column_int64(0));
    auto listed = detail::matching_log_rowids(p_.db(), group);
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(listed->rowids, literal);
    EXPECT_EQ(listed->json, nlohmann::json(literal).dump());
  }

  // The player rows through the account and the guild index, the logs
  // through the hash key; no table scanned.
  const std::string plan = plan_of(detail::group_player_hashes_sql()) + plan_of(detail::logs_of_hashes_sql());
  for (const char* search : {"SEARCH ep USING INDEX idx_evtc_players_account (account=?)",
                             "SEARCH ep USING INDEX idx_evtc_players_guild_id (guild_id=?)",
                             "SEARCH e USING COVERING INDEX sqlite_autoindex_evtcs_2 (hash=?)"}) {
    EXPECT_NE(plan.find(search), std::string::npos) << search << "\n" << plan;
  }
  for (const char* scan : {"SCAN ep", "SCAN gm", "SCAN e\n"}) EXPECT_EQ(plan.find(scan), std::string::npos) << plan;
}

}  // namespace
}  // namespace brenk::groups
