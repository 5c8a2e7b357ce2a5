// tests/local_logs/log_list_test.cpp
// The filter against a small library, the paged list, and the list
// commands with their saved filters.
#include <fstream>

#include <gtest/gtest.h>

#include "app/prewritten.h"
#include "library_fixture.h"

namespace brenk::local_logs {
namespace {

using testing::filter;
using testing::SmallLibrary;
using Paths = std::vector<std::string>;

TEST(LogFilter, SelectsTheLogsOfEachCondition) {
  SmallLibrary lib;
  struct Case {
    const char* params;
    Paths paths;  // default order: start time descending, nulls last, then path descending
  };
  const Case cases[] = {
      {R"({})", {"/l/e.zevtc", "/l/c.zevtc", "/l/g.zevtc", "/l/b.zevtc", "/l/a.zevtc", "/l/f.zevtc", "/l/d.zevtc"}},
      // One term through a tag name, the other through a player's character.
      {R"({"query": "raid & bob guard"})", {"/l/a.zevtc"}},
      {R"({"query": "RAID NIGHT | necro"})", {"/l/c.zevtc", "/l/b.zevtc", "/l/a.zevtc"}},
      // Group labels: the roster group's name and the guild group's guild name.
      {R"({"query": "static"})", {"/l/e.zevtc", "/l/c.zevtc", "/l/a.zevtc"}},
      {R"({"query": "guild one"})", {"/l/b.zevtc", "/l/a.zevtc"}},
      // A NULL or false success carries "fail wipe".
      {R"({"query": "wipe"})", {"/l/c.zevtc", "/l/g.zevtc", "/l/b.zevtc", "/l/f.zevtc", "/l/d.zevtc"}},
      {R"({"query": "kill & ranger"})", {"/l/e.zevtc", "/l/a.zevtc"}},
      // '_' stays a wildcard.
      {R"({"query": "b_b"})", {"/l/b.zevtc", "/l/a.zevtc"}},
      // The path and status are words of the log too; a player row of a
      // deleted log ("Ghost") reaches no log.
      {R"({"query": "d.zevtc | ghost"})", {"/l/d.zevtc"}},
      {R"({"tag": "t2"})", {"/l/a.zevtc", "/l/d.zevtc"}},
      {R"({"professionId": 5})", {"/l/e.zevtc", "/l/a.zevtc"}},
      {R"({"modes": ["nm"]})", {"/l/c.zevtc", "/l/b.zevtc", "/l/d.zevtc"}},
      {R"({"modes": ["EM", "qp"]})", {"/l/e.zevtc", "/l/g.zevtc"}},
      {R"({"result": ["success"]})", {"/l/e.zevtc", "/l/a.zevtc"}},
      {R"({"result": ["fail"]})", {"/l/b.zevtc", "/l/f.zevtc"}},
      {R"({"status": "parsed"})", {"/l/e.zevtc", "/l/c.zevtc", "/l/a.zevtc"}},
      {R"({"bosses": [200, 300]})", {"/l/c.zevtc", "/l/g.zevtc", "/l/f.zevtc"}},
      {R"({"groups": [2]})", {"/l/b.zevtc", "/l/a.zevtc"}},
      {R"({"groups": [1], "bosses": [100]})", {"/l/a.zevtc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(lib.paths_for(filter(c.params)), c.paths);
  }
}

TEST(LogFilter, PatchErasByBuildThenByEnabledDates) {
  SmallLibrary lib;
  struct Case {
    std::int64_t patch;
    Paths paths;
  };
  const Case cases[] = {
      // Build 150 reaches patches 1 and 4; 4 began later, so it is a's era
      // although a's start time lies outside 4's dates.
      {4, {"/l/a.zevtc"}},
      // b has build 0: only the enabled era holding its start time (patch 3
      // is disabled, patch 2 begins at 2500, which 1 excludes).
      {1, {"/l/b.zevtc"}},
      // c has no build, g a negative one: by date; 2500 belongs to 2 only.
      {2, {"/l/c.zevtc", "/l/g.zevtc"}},
      // e's build 160 chooses the disabled patch 3; f's 170 does too.
      {3, {"/l/e.zevtc", "/l/f.zevtc"}},
      {99, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch);
    LocalLogsQueryParams params;
    params.patch_id = c.patch;
    EXPECT_EQ(lib.paths_for(params), c.paths);
  }
}

TEST(LogFilter, DatesAreLocalDays) {
  SmallLibrary lib;
  lib.exec("UPDATE evtcs SET start_time_unix = 1704067200 WHERE path = '/l/a.zevtc';"   // 2024-01-01 00:00 UTC
           "UPDATE evtcs SET start_time_unix = 1704153599 WHERE path = '/l/b.zevtc';"   // 2024-01-01 23:59:59
           "UPDATE evtcs SET start_time_unix = 1704153600 WHERE path = '/l/c.zevtc';");  // 2024-01-02 00:00
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(lib.paths_for(filter(R"({"dateFrom": "2024-01-01", "dateTo": "2024-01-01"})")),
            (Paths{"/l/b.zevtc", "/l/a.zevtc"}));
  EXPECT_EQ(lib.paths_for(filter(R"({"dates": ["2024-01-02", "2024-02-30", "x"]})")), (Paths{"/l/c.zevtc"}));
  EXPECT_EQ(lib.paths_for(filter(R"({"dateFrom": "2024-01-02"})")), (Paths{"/l/c.zevtc"}));
  // 30 February adds no condition: every log.
  EXPECT_EQ(lib.paths_for(filter(R"({"dateTo": "2024-02-30"})")).size(), 7u);
  unsetenv("TZ");
  tzset();
}

TEST(LogList, OrdersAndPages) {
  SmallLibrary lib;
  struct Case {
    const char* params;
    Paths paths;
  };
  const Case cases[] = {
      // Ascending puts the logs without a value first, descending last.
      // Equal values (c and d have none) come by path, in the key's direction.
      {R"({"sortBy": "dps", "limit": 7})", {"/l/c.zevtc", "/l/d.zevtc", "/l/f.zevtc", "/l/g.zevtc", "/l/b.zevtc", "/l/a.zevtc", "/l/e.zevtc"}},
      {R"({"sortBy": "dps", "sortDesc": true, "limit": 7})", {"/l/e.zevtc", "/l/a.zevtc", "/l/b.zevtc", "/l/g.zevtc", "/l/f.zevtc", "/l/d.zevtc", "/l/c.zevtc"}},
      // fightName ascending puts the logs without a log id last, ties by path.
      {R"({"sortBy": "fightName"})", {"/l/a.zevtc", "/l/b.zevtc", "/l/c.zevtc", "/l/g.zevtc", "/l/f.zevtc", "/l/d.zevtc", "/l/e.zevtc"}},
      {R"({"sortBy": "startTimeUnix"})", {"/l/d.zevtc", "/l/f.zevtc", "/l/a.zevtc", "/l/b.zevtc", "/l/g.zevtc", "/l/c.zevtc", "/l/e.zevtc"}},
      {R"({"sortBy": "duration", "sortDesc": true, "limit": 2, "offset": 1})", {"/l/g.zevtc", "/l/b.zevtc"}},
      {R"({"sortBy": "characterName", "limit": 3})", {"/l/c.zevtc", "/l/d.zevtc", "/l/b.zevtc"}},
      {R"({"limit": 3, "offset": 6})", {"/l/d.zevtc"}},
      {R"({"limit": 3, "offset": 7})", {}},
      // limit 0 or below lists every passing log whatever the offset says.
      {R"({"limit": -1, "offset": 5, "status": "parsed"})", {"/l/e.zevtc", "/l/c.zevtc", "/l/a.zevtc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    EXPECT_EQ(lib.paths_for(filter(c.params)), c.paths);
  }
}

TEST(LogList, PageRowsCarryPlayersAndTags) {
  SmallLibrary lib;
  auto page = select_local_logs_page(lib.db(), "", log_order_clause("fightName", false), {}, 2, 0);
  ASSERT_TRUE(page.has_value()) << page.error().message;
  EXPECT_EQ(page->total, 7);
  ASSERT_EQ(page->logs.size(), 2u);
  const StoredLocalLog& a = page->logs[0];
  EXPECT_EQ(a.players.size(), 2u);
  EXPECT_EQ(a.player_search, "Alice.1234 Ranger Char Bob.1 Bob Guard");
  ASSERT_TRUE(a.tag_ids.has_value());
  EXPECT_TRUE(*a.tag_ids == "t1,t2" || *a.tag_ids == "t2,t1") << *a.tag_ids;
  const StoredLocalLog& b = page->logs[1];
  EXPECT_EQ(b.players.size(), 3u);  // two characters of Bob and Carol
  EXPECT_FALSE(b.tag_ids.has_value());
  EXPECT_TRUE(b.is_uploaded);

  auto unhashed = select_local_logs_page(lib.db(), "WHERE e.path = ?", log_order_clause({}, false),
                                         {std::string("/l/d.zevtc")}, 25, 0);
  ASSERT_TRUE(unhashed.has_value());
  ASSERT_EQ(unhashed->logs.size(), 1u);
  EXPECT_TRUE(unhashed->logs[0].players.empty());
  EXPECT_FALSE(unhashed->logs[0].player_search.has_value());
  EXPECT_EQ(unhashed->logs[0].tag_ids, "t2");  // tags are joined by path
}

TEST(LogList, RefusesAMismatchedWhereAndReportsSqlErrors) {
  SmallLibrary lib;
  auto mismatch = select_local_logs_page(lib.db(), "WHERE e.status = ? AND e.path = ?", log_order_clause({}, false),
                                         {std::string("parsed")}, 25, 0);
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "SQL placeholder count (2) did not match parameter count (1)");
  auto broken = select_local_logs_page(lib.db(), "WHERE e.no_such_column = 1", log_order_clause({}, false), {}, 25, 0);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message, "no such column: e.no_such_column");
}

TEST(LogList, HugeFiltersFailInSqliteWithoutACrash) {
  SmallLibrary lib;
  LocalLogsQueryParams bosses;
  bosses.bosses = std::vector<std::int64_t>(300'000, 1);
  std::vector<SqlParam> binds;
  std::string where = build_log_filter_clause(bosses, binds);
  auto page = select_local_logs_page(lib.db(), where, log_order_clause({}, false), binds, 25, 0);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message, "too many SQL variables");

  LocalLogsQueryParams terms;
  terms.query = "";
  for (int i = 0; i < 2000; ++i) *terms.query += "a|";
  binds.clear();
  where = build_log_filter_clause(terms, binds);
  page = select_local_logs_page(lib.db(), where, log_order_clause({}, false), binds, 25, 0);
  ASSERT_FALSE(page.has_value());
  EXPECT_EQ(page.error().message, "Expression tree is too large (maximum depth 1000)");
}

TEST(LogListCommands, QueryAnswersAPageAndTheTotal) {
  SmallLibrary lib;
  auto first = lib.call("local_logs_query", nlohmann::json::object());
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ((*first)["total"], 7);
  EXPECT_EQ((*first)["logs"].size(), 7u);
  EXPECT_EQ(first->begin().key(), "total");  // the built page writer puts `total` first

  auto negative_offset = lib.call("local_logs_query", {{"params", {{"limit", 2}, {"offset", -5}}}});
  ASSERT_TRUE(negative_offset.has_value());
  EXPECT_EQ((*negative_offset)["logs"][0]["path"], "/l/e.zevtc");

  struct Bad {
    nlohmann::json args;
    const char* message;
  };
  const Bad bad[] = {
      {{{"params", {{"limit", 1.5}}}},
       "invalid args `params` for command `local_logs_query`: invalid type: floating point `1.5`, expected i64"},
      {{{"params", {{"patchId", 1}, {"patch_id", 1}}}},
       "invalid args `params` for command `local_logs_query`: duplicate field `patchId`"},
      {{{"params", "x"}},
       "invalid args `params` for command `local_logs_query`: invalid type: string \"x\", expected struct "
       "LocalLogsQueryParams"},
      {{{"useSavedFilters", "yes"}},
       "invalid args `useSavedFilters` for command `local_logs_query`: invalid type: string \"yes\", expected a "
       "boolean"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args.dump());
    auto answer = lib.call("local_logs_query", b.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, b.message);
  }
}

TEST(LogListCommands, SavedFiltersAreWrittenBeforeTheListAndReadBack) {
  SmallLibrary lib;
  // Without useSavedFilters nothing is stored.
  ASSERT_TRUE(lib.call("local_logs_query", {{"params", {{"tag", "t1"}}}}).has_value());
  EXPECT_FALSE(lib.setting(kSavedLogFiltersKey).has_value());
  // Nothing saved yet: every log.
  auto none = lib.call("local_logs_query", {{"useSavedFilters", true}});
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_EQ((*none)["total"], 7);

  auto saved = lib.call("local_logs_query", {{"params", {{"tag", "t1"}, {"limit", 1}}}, {"useSavedFilters", true}});
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ((*saved)["total"], 2);
  EXPECT_EQ((*saved)["logs"].size(), 1u);
  // The file holds all 16 keys, null where nothing was given.
  std::ifstream file(lib.data_dir() / "settings.json");
  const auto on_disk = nlohmann::ordered_json::parse(file);
  const auto& stored = on_disk.at(std::string(kSavedLogFiltersKey));
  EXPECT_EQ(stored.size(), 16u);
  EXPECT_EQ(stored["tag"], "t1");
  EXPECT_EQ(stored["limit"], 1);
  EXPECT_TRUE(stored["offset"].is_null());

  auto again = lib.call("local_logs_query", {{"useSavedFilters", true}});
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *saved);
  // useSavedFilters false ignores what is saved and leaves it.
  auto ignored = lib.call("local_logs_query", {{"useSavedFilters", false}});
  ASSERT_TRUE(ignored.has_value());
  EXPECT_EQ((*ignored)["total"], 7);
  EXPECT_EQ(lib.setting(kSavedLogFiltersKey), nlohmann::json(stored));

  // A saved value that does not read fails until new filters are saved.
  for (const nlohmann::json& value : {nlohmann::json("text"), nlohmann::json(5), nlohmann::json{{"limit", "ten"}}}) {
    SCOPED_TRACE(value.dump());
    lib.set_setting(kSavedLogFiltersKey, value);
    auto failed = lib.call("local_logs_query", {{"useSavedFilters", true}});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message.rfind("Failed to parse saved local log filters: invalid type: ", 0), 0u)
        << failed.error().message;
    EXPECT_EQ(lib.setting(kSavedLogFiltersKey), value);
  }
  lib.set_setting(kSavedLogFiltersKey, nullptr);
  auto null_saved = lib.call("local_logs_query", {{"useSavedFilters", true}});
  ASSERT_TRUE(null_saved.has_value());
  EXPECT_EQ((*null_saved)["total"], 7);
}

// Every log comes as finished text; the answer as the page receives it.
nlohmann::ordered_json get_all(SmallLibrary& lib) {
  auto all = lib.call("local_logs_get_all");
  EXPECT_TRUE(all.has_value()) << all.error().message;
  if (!all) return nullptr;
  EXPECT_TRUE(app::prewritten_text(*all).has_value());
  return nlohmann::ordered_json::parse(app::answer_text(*all));
}

TEST(LogListCommands, GetAllAndGetLast) {
  SmallLibrary lib;
  auto all = get_all(lib);
  ASSERT_EQ(all.size(), 7u);
  EXPECT_EQ(all[0]["path"], "/l/e.zevtc");  // start 3000, path descending before c
  EXPECT_EQ(all[6]["path"], "/l/d.zevtc");  // no start time: last
  EXPECT_EQ(all[4], serialize_stored_local_log(*select_stored_local_log(lib.db(), "/l/a.zevtc")));

  auto last = lib.call("local_logs_get_last");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->dump(), R"({"path":"/l/e.zevtc","htmlPath":null})");
  lib.exec("UPDATE evtcs SET start_time_unix = NULL WHERE path IN ('/l/e.zevtc', '/l/b.zevtc')");
  last = lib.call("local_logs_get_last");
  EXPECT_EQ(last->dump(), R"({"path":"/l/c.zevtc","htmlPath":"/h/c.html"})");
  lib.exec("UPDATE evtcs SET start_time_unix = NULL");
  last = lib.call("local_logs_get_last");
  EXPECT_TRUE(last->is_null());
  lib.exec("DELETE FROM evtcs");
  EXPECT_EQ(get_all(lib), nlohmann::ordered_json::array());
}

}  // namespace
}  // namespace brenk::local_logs
