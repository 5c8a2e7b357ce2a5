// tests/local_logs/summary_lists_test.cpp
// The player, guild and boss lists, the boss detail, the list sizes and the
// account search through their commands, each on a library small enough to
// work out by hand.
#include <future>
#include <memory>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "library_fixture.h"
#include "local_logs/summary_lists.h"
#include "testing/test_app.h"

namespace brenk::local_logs {
namespace {

using nlohmann::json;
using testing::PipelineApp;
using testing::SmallLibrary;

// Four parsed logs; five accounts whose role and boon counts differ so that
// every sort key orders them differently.
constexpr const char* kOrderLibrary = R"(
INSERT INTO evtcs (path, hash, status, log_id, duration_ms, success) VALUES
  ('/o/1', 'h1', 'parsed', 1, 1000, 1), ('/o/2', 'h2', 'parsed', 1, 2000, 0),
  ('/o/3', 'h3', 'parsed', 2, 3000, 1), ('/o/4', 'h4', 'parsed', 2, 4000, 1);
INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, is_dps, is_support, boon_type) VALUES
  ('h1', 'alpha.1', 'a', 1, 1, 0, 30328), ('h1', 'Bravo.2', 'b', 2, 0, 0, 1187), ('h1', 'Delta.4', 'd', 4, 0, 0, 30328),
  ('h2', 'alpha.1', 'a', 1, 1, 0, NULL), ('h2', 'Bravo.2', 'b', 2, 0, 0, 1187), ('h2', 'Delta.4', 'd', 4, 0, 0, 30328),
  ('h2', 'echo.5', 'e', 5, 0, 0, 7),
  ('h3', 'Bravo.2', 'b', 2, 0, 1, NULL), ('h3', 'Delta.4', 'd', 4, 0, 0, 30328),
  ('h4', 'charlie.3', 'c1', 3, 0, 1, NULL), ('h4', 'charlie.3', 'c2', 3, 1, 1, NULL), ('h4', 'Delta.4', 'd', 4, 0, 0, 1187);
)";

// Four guilds: a fetched one, one without a name yet, one without a
// `guilds` row, one whose member has no character name.
constexpr const char* kGuildLibrary = R"(
INSERT INTO evtcs (path, hash, status, log_id, duration_ms, success) VALUES
  ('/o/1', 'h1', 'parsed', 1, 1000, 1), ('/o/2', 'h2', 'parsed', 1, 2000, 0),
  ('/o/3', 'h3', 'parsed', 2, 3000, 1), ('/o/4', 'h4', 'parsed', 2, 4000, 1);
INSERT INTO guilds (guild_id, name, tag, emblem_json, status) VALUES
  ('g1', 'Zeta', 'ZZ', '{"e":1}', 'fetched'), ('g2', NULL, NULL, NULL, 'pending'), ('g4', 'alpha', 'aa', NULL, 'fetched');
INSERT INTO evtc_players (evtc_hash, account, character_name, guild_id) VALUES
  ('h1', 'P1', 'c1', 'g1'), ('h2', 'P1', 'c2', 'g1'), ('h3', 'P1', 'c1', 'g1'),
  ('h1', 'Q1', 'q', 'g2'), ('h1', 'Q2', 'q', 'g2'),
  ('h2', 'R1', 'r1', 'g3'), ('h3', 'R2', 'r2', 'g3'), ('h3', 'R3', 'r3', 'g3'),
  ('h4', 'S1', NULL, 'g4'), ('h4', 'T1', 't', NULL);
)";

// Boss 500: three kills of 60, 90 and 120 s and two 30 s wipes. Boss 600:
// wipes, one without a duration, and a log without a result. Boss 700: a
// parsed log without players. Boss 800: two unhashed logs alike, which the
// filtered logs hold as one.
constexpr const char* kBossLibrary = R"(
INSERT INTO evtcs (path, hash, status, log_id, duration_ms, success) VALUES
  ('/b/s1', 'b1', 'parsed', 500, 60000, 1), ('/b/s2', 'b2', 'parsed', 500, 90000, 1),
  ('/b/s3', 'b3', 'parsed', 500, 120000, 1), ('/b/f1', 'b4', 'parsed', 500, 30000, 0),
  ('/b/f2', 'b5', 'parsed', 500, 30000, 0),
  ('/c/1', 'c1', 'parsed', 600, 10000, 0), ('/c/2', 'c2', 'parsed', 600, NULL, 0),
  ('/c/3', 'c3', 'parsed', 600, 5000, NULL), ('/c/4', 'c4', 'uploaded', 600, 20000, 0),
  ('/d/1', 'd1', 'parsed', 700, 1000, 1),
  ('/u/1', NULL, 'parsed', 800, 100, 1), ('/u/2', NULL, 'parsed', 800, 100, 1),
  ('/u/3', NULL, 'discovered', NULL, NULL, NULL);
INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, is_dps, is_support, boon_type) VALUES
  ('b1', 'Ann.1', 'a1', 1, 'g1', 1, 0, 1187), ('b1', 'Ann.1', 'a2', 2, 'g1', 0, 1, 30328),
  ('b2', 'Ann.1', 'a1', 1, NULL, 0, 0, NULL), ('b4', 'bob.2', 'b', 3, 'g2', 0, 0, NULL),
  ('c1', 'Xeno.9', 'x', 4, NULL, 0, 0, NULL), ('c2', 'Xeno.9', 'x', 4, NULL, 0, 0, NULL),
  ('c3', 'Xeno.9', 'x', 4, NULL, 0, 0, NULL), ('c1', 'yak.1', 'y', 5, NULL, 0, 0, NULL),
  ('c4', 'yak.1', 'y', 5, NULL, 0, 0, NULL), ('c4', 'Yam.2', 'y', 6, NULL, 0, 0, NULL),
  ('c4', 'yab.3', 'y', 6, NULL, 0, 0, NULL), ('zz', 'Orphan.1', 'o', 1, 'g9', 0, 0, NULL);
)";

// Each test builds its own instance, so the rows it inserts are the whole input for the figures it
// expects. The SQL runs in the constructor, before a command can be called, and one string may
// hold several statements, as the libraries above do.
class Library : public PipelineApp {
 public:
  explicit Library(const char* sql) { exec(sql); }

  // A failed command is recorded as a non-fatal failure and answered with a null value, so the
  // caller goes on. The error text is read only on failure, because gtest does not evaluate the
  // streamed operands when the expectation holds. Expected strings in this file rely on the result
  // keeping its keys in the order they were written, not sorted.
  app::Json answer(std::string_view command, const json& args) {
    auto result = call(command, args);
    EXPECT_TRUE(result.has_value()) << command << " " << args.dump() << ": " << result.error().message;
    return result ? *result : app::Json();
  }
  // Keeps the order of the rows, which is what the sorting tests compare. Strings stay
  // JSON-quoted, so a missing value, written as bare null, cannot be mistaken for a string with
  // that text. The key must be present in every row, since indexing a const object does not insert
  // it. A failed command gives an empty list, as a null value iterates over nothing.
  std::vector<std::string> column(std::string_view command, const json& args, const char* key) {
    std::vector<std::string> out;
    for (const auto& row : answer(command, args)) out.push_back(row[key].is_null() ? "null" : row[key].dump());
    return out;
  }
};

// Builds expected values in the form that column() returns: alpha.1 becomes the text "alpha.1"
// with its quotes, while the name null stands for a missing value and stays unquoted.
std::vector<std::string> quoted(std::initializer_list<const char*> names) {
  std::vector<std::string> out;
  for (const char* name : names) out.push_back(name == std::string_view("null") ? "null" : json(name).dump());
  return out;
}

// Ties go by account going up, without regard to case, whichever way the key itself is sorted. For
// quicknessCount, Bravo.2 has 2, Delta.4 has 1 and the others 0: going down, the zeros still read
// alpha.1, charlie.3, echo.5. Byte order would put the capitals first in the account sort.
TEST(PlayerSummaries, SevenSortKeysEachWithTheAccountAsTieBreak) {
  Library lib(kOrderLibrary);
  struct Case {
    json params;
    std::vector<std::string> accounts;
  };
  // By log count going down: Delta.4 is in four logs, Bravo.2 in three, alpha.1 in two, charlie.3
  // and echo.5 in one. The last two tie and fall back on the account.
  const auto kDefault = quoted({"Delta.4", "Bravo.2", "alpha.1", "charlie.3", "echo.5"});
  // Going up and going down are both listed for every key, because the second is not simply the
  // first reversed where accounts tie. An unknown key is no error: it falls back on the log count
  // going down, even when sortDesc is false.
  const Case cases[] = {
      {json(nullptr), kDefault},
      {{{"sortBy", "account"}}, quoted({"alpha.1", "Bravo.2", "charlie.3", "Delta.4", "echo.5"})},
      {{{"sortBy", "account"}, {"sortDesc", true}}, quoted({"echo.5", "Delta.4", "charlie.3", "Bravo.2", "alpha.1"})},
      {{{"sortBy", "evtcCount"}}, quoted({"charlie.3", "echo.5", "alpha.1", "Bravo.2", "Delta.4"})},
      {{{"sortBy", "evtcCount"}, {"sortDesc", true}}, kDefault},
      {{{"sortBy", "appearancePct"}}, quoted({"charlie.3", "echo.5", "alpha.1", "Bravo.2", "Delta.4"})},
      {{{"sortBy", "appearancePct"}, {"sortDesc", true}}, kDefault},
      {{{"sortBy", "dpsCount"}}, quoted({"Bravo.2", "Delta.4", "echo.5", "charlie.3", "alpha.1"})},
      {{{"sortBy", "dpsCount"}, {"sortDesc", true}}, quoted({"alpha.1", "charlie.3", "Bravo.2", "Delta.4", "echo.5"})},
      {{{"sortBy", "supportCount"}}, quoted({"alpha.1", "Delta.4", "echo.5", "Bravo.2", "charlie.3"})},
      {{{"sortBy", "supportCount"}, {"sortDesc", true}},
       quoted({"charlie.3", "Bravo.2", "alpha.1", "Delta.4", "echo.5"})},
      {{{"sortBy", "quicknessCount"}}, quoted({"alpha.1", "charlie.3", "echo.5", "Delta.4", "Bravo.2"})},
      {{{"sortBy", "quicknessCount"}, {"sortDesc", true}},
       quoted({"Bravo.2", "Delta.4", "alpha.1", "charlie.3", "echo.5"})},
      {{{"sortBy", "alacrityCount"}}, quoted({"Bravo.2", "charlie.3", "echo.5", "alpha.1", "Delta.4"})},
      {{{"sortBy", "alacrityCount"}, {"sortDesc", true}},
       quoted({"Delta.4", "alpha.1", "Bravo.2", "charlie.3", "echo.5"})},
      // Not sort keys, or not written exactly: the default order.
      {{{"sortBy", "boondpsCount"}}, kDefault},
      {{{"sortBy", "Account"}}, kDefault},
      {{{"sortBy", ""}, {"sortDesc", false}}, kDefault},
      {{{"sortDesc", true}}, kDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // The null case sends params as an explicit null, which must act like a call without filters
    // or sorting.
    EXPECT_EQ(lib.column("local_logs_summary_players", {{"params", c.params}}, "account"), c.accounts);
  }
}

// The whole row is compared as text, which pins the key order and the number types as well: the
// share prints as 25.0, a count as 1. The share of charlie.3 is one log of four, although its two
// characters give two player rows.
TEST(PlayerSummaries, RowsCountPlayerRowsForRolesAndLogsForAppearance) {
  Library lib(kOrderLibrary);
  // Sorting by account fixes the positions used below: charlie.3 is row 2, Delta.4 row 3 and
  // echo.5 row 4.
  auto rows = lib.answer("local_logs_summary_players", {{"params", {{"sortBy", "account"}}}});
  ASSERT_EQ(rows.size(), 5u);
  // Two characters of charlie.3 in one log: one log, two support rows.
  EXPECT_EQ(rows[2].dump(),
            R"({"account":"charlie.3","evtcCount":1,"appearancePct":25.0,"dpsCount":1,"boondpsCount":0,)"
            R"("supportCount":2,"quicknessCount":0,"alacrityCount":0,"powerDamage":0.0,"condiDamage":0.0,)"
            R"("breakbarDamage":0.0,"damageTaken":0.0,"barrierDamageTaken":0.0,"evadedCount":0,"dodgeCount":0,)"
            R"("blockedCount":0,"downCount":0,"deadCount":0,"conditionCleansesCount":0,"resurrectCount":0,)"
            R"("professionCounts":[{"professionId":3,"count":1}]})");
  // Boon type 7 counts as neither quickness nor alacrity.
  EXPECT_EQ(rows[4]["quicknessCount"], 0);
  EXPECT_EQ(rows[4]["alacrityCount"], 0);
  // Delta.4 has a player row in each of the four logs.
  EXPECT_EQ(rows[3]["appearancePct"], 100.0);
}

// The two characters of Mixer.1234 in h1 are added together and a NULL adds nothing: powerDamage
// is 100.5 + 50.25 + 0 = 150.75 and condiDamage 20.25. The counters show the same, with
// evadedCount 1 + 1 = 2 and resurrectCount 7 + 1 = 8. The row of hash gone would add 1000 to
// powerDamage if the join to the filtered logs were lost.
TEST(PlayerSummaries, SumsProfessionsAndSharesOfTheFilteredLogs) {
  Library lib(R"(
    INSERT INTO evtcs (path, hash, status, log_id, duration_ms, success) VALUES
      ('/p/1', 'h1', 'parsed', 1, 1000, 1), ('/p/2', 'h2', 'parsed', 1, 2000, 0),
      ('/p/3', 'h3', 'parsed', 2, 3000, 1), ('/p/4', 'h4', 'parsed', 3, 4000, 1),
      ('/p/5', 'h5', 'parsed', 3, 5000, 1), ('/p/6', 'h6', 'parsed', 3, 6000, 1),
      ('/p/7', 'h7', 'parsed', 3, 7000, 1), ('/p/8', 'h8', 'parsed', 3, 8000, 1),
      ('/q/1', NULL, 'discovered', NULL, NULL, NULL), ('/q/2', NULL, 'discovered', NULL, NULL, NULL);
    INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, power_damage, condi_damage,
                              breakbar_damage, damage_taken, barrier_damage_taken, evaded_count, dodge_count,
                              blocked_count, down_count, dead_count, condition_cleanses_count, resurrect_count) VALUES
      ('h1', 'Mixer.1234', 'm1', 2, 100.5, NULL, 1.5, 10.0, 2.0, 1, 2, 3, 4, 5, 6, 7),
      ('h1', 'Mixer.1234', 'm2', 1, NULL, 20.25, NULL, NULL, NULL, 1, 1, 1, 1, 1, 1, 1),
      ('h2', 'Mixer.1234', 'm1', 2, 50.25, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 0),
      ('h3', 'Mixer.1234', 'm1', 2, 0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 0),
      ('h2', 'ab.1234', 'a', NULL, 1.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 0),
      ('h3', 'Ab.1234', 'A', 3, 2.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 0, 0, 0, 0, 0),
      ('h4', 'Prof.1', 'p', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h5', 'Prof.1', 'p', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h6', 'Prof.1', 'p', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h6', 'Prof.1', 'q', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h7', 'Prof.1', 'p', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h7', 'Prof.1', 'q', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h8', 'Prof.1', 'p', 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h8', 'Prof.1', 'q', 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h8', 'Prof.1', 'r', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h4', 'Prof.1', 'r', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('h5', 'Prof.1', 'r', 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0),
      ('gone', 'Mixer.1234', 'm1', 2, 1000.0, 0, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9);
  )");
  // Bosses 1 and 2 leave h1, h2 and h3, so Prof.1, who appears in h4 to h8, drops out and three
  // accounts remain.
  auto rows = lib.answer("local_logs_summary_players", {{"params", {{"bosses", {1, 2}}, {"sortBy", "account"}}}});
  ASSERT_EQ(rows.size(), 3u);
  // Three filtered logs; the player row of a deleted log counts nowhere.
  EXPECT_EQ(rows[2].dump(),
            R"({"account":"Mixer.1234","evtcCount":3,"appearancePct":100.0,"dpsCount":0,"boondpsCount":0,)"
            R"("supportCount":0,"quicknessCount":0,"alacrityCount":0,"powerDamage":150.75,"condiDamage":20.25,)"
            R"("breakbarDamage":1.5,"damageTaken":10.0,"barrierDamageTaken":2.0,"evadedCount":2,"dodgeCount":3,)"
            R"("blockedCount":4,"downCount":5,"deadCount":6,"conditionCleansesCount":7,"resurrectCount":8,)"
            R"("professionCounts":[{"professionId":2,"count":3},{"professionId":1,"count":1}]})");
  // Ab.1234 and ab.1234 are two accounts; a missing profession is null.
  std::set<std::string> cased = {rows[0]["account"], rows[1]["account"]};
  // The two spellings are equal to the caseless sort, so either may come first. The set accepts
  // both orders, while Mixer.1234 sorts after them and is sure to be row 2.
  EXPECT_EQ(cased, (std::set<std::string>{"Ab.1234", "ab.1234"}));
  for (const auto& row : {rows[0], rows[1]}) {
    // One log of three. The comparison is exact, so a change in the order of the arithmetic that
    // moves the last digit would fail here.
    EXPECT_EQ(row["appearancePct"], 33.333333333333336);
    EXPECT_EQ(row["professionCounts"].dump(),
              row["account"] == "ab.1234" ? R"([{"professionId":null,"count":1}])"
                                          : R"([{"professionId":3,"count":1}])");
  }

  // Professions by count (5 before 3), equal counts by id; 5 of 8 is 62.5.
  auto prof = lib.answer("local_logs_summary_players", {{"params", {{"bosses", {3}}}}});
  // Boss 3 leaves h4 to h8, and Prof.1 is the one account in them. Eleven player rows are grouped
  // here.
  ASSERT_EQ(prof.size(), 1u);
  // Profession 9 is in all five logs, 7 in h4, h5 and h8, and 8 in h6, h7 and h8. The tie at three
  // puts 7 before 8, although the first row with 8 is inserted before the first with 7.
  EXPECT_EQ(prof[0]["professionCounts"].dump(),
            R"([{"professionId":9,"count":5},{"professionId":7,"count":3},{"professionId":8,"count":3}])");

  // Every log: eight parsed ones and the two unparsed ones as one row.
  struct Share {
    json params;
    const char* account;
    double pct;
  };
  // The share is taken of the filtered logs, not of the library. Mixer.1234 has the same three
  // logs in the first two cases, but 3 of 8 is 37.5 and, with the unparsed row counted, 3 of 9 is
  // a third. In the last case the five logs of Prof.1 are the whole selection.
  const Share shares[] = {
      {{{"bosses", {1, 2, 3}}}, "Mixer.1234", 37.5},
      {json(nullptr), "Mixer.1234", 100.0 * 3 / 9},
      {{{"bosses", {3}}, {"result", {"success"}}}, "Prof.1", 100.0},
  };
  for (const auto& s : shares) {
    SCOPED_TRACE(s.params.dump());
    // Without this flag a list that lacks the account would pass, because the loop would then
    // compare nothing.
    bool found = false;
    for (const auto& row : lib.answer("local_logs_summary_players", {{"params", s.params}})) {
      if (row["account"] != s.account) continue;
      found = true;
      EXPECT_EQ(row["appearancePct"].get<double>(), s.pct);
    }
    EXPECT_TRUE(found);
  }
}

TEST(PlayerSummaries, UnparsedLogsCountAsOneRowInTheShare) {
  // Two parsed logs and five unparsed: three filtered rows.
  Library lib(R"(
    INSERT INTO evtcs (path, hash, status) VALUES ('/p/1', 'h1', 'parsed'), ('/p/2', 'h2', 'parsed'),
      ('/q/1', NULL, 'discovered'), ('/q/2', NULL, 'discovered'), ('/q/3', NULL, 'discovered'),
      ('/q/4', NULL, 'discovered'), ('/q/5', NULL, 'discovered');
    INSERT INTO evtc_players (evtc_hash, account, character_name) VALUES ('h1', 'One.1', 'o'), ('h2', 'One.1', 'o');
  )");
  // The filtered logs are a SELECT DISTINCT over hash, log id, duration and result, and DISTINCT
  // treats NULLs as equal. The five unhashed logs are NULL in all four columns and fold into one
  // row, while h1 and h2 stay apart by their hash. One.1 is therefore in two rows of three.
  auto rows = lib.answer("local_logs_summary_players", json::object());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["appearancePct"].dump(), "66.66666666666667");
}

// The values go to SQLite as they are, without being clamped or refused, so its own rules decide
// the odd ones. The pages are cut from the default order.
TEST(PlayerSummaries, LimitAndOffsetAsTheDatabaseTakesThem) {
  Library lib(kOrderLibrary);
  const auto all = quoted({"Delta.4", "Bravo.2", "alpha.1", "charlie.3", "echo.5"});
  struct Case {
    json paging;
    std::vector<std::string> accounts;
  };
  // To SQLite a negative limit means no limit and a negative offset means zero. So limit -1 with
  // offset 1 gives all but the first account, and offset -5 gives the same page as no offset. A
  // limit of 0 is a real limit and gives no rows, and an offset past the end gives an empty list
  // rather than an error.
  const Case cases[] = {
      {{{"limit", 2}}, {all[0], all[1]}},
      {{{"limit", 2}, {"offset", 2}}, {all[2], all[3]}},
      {{{"offset", 3}}, {all[3], all[4]}},
      {{{"limit", 0}}, {}},
      {{{"limit", -1}, {"offset", 1}}, {all[1], all[2], all[3], all[4]}},
      {{{"limit", 2}, {"offset", -5}}, {all[0], all[1]}},
      {{{"offset", 9}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paging.dump());
    EXPECT_EQ(lib.column("local_logs_summary_players", {{"params", c.paging}}, "account"), c.accounts);
  }
}

TEST(SummaryStatements, PaginationFormsAndTheirValues) {
  EXPECT_EQ(pagination_clause(true, true), "LIMIT ? OFFSET ?");
  EXPECT_EQ(pagination_clause(true, false), "LIMIT ?");
  // SQLite's grammar has no OFFSET without a LIMIT, so an offset alone needs a written-out limit
  // that means none.
  EXPECT_EQ(pagination_clause(false, true), "LIMIT -1 OFFSET ?");
  EXPECT_EQ(pagination_clause(false, false), "");
  LocalLogsQueryParams params;
  params.status = "parsed";
  params.offset = -20;
  const auto s = player_summaries_statement(params);
  EXPECT_NE(s.sql.find("LIMIT -1 OFFSET ?\n"), std::string::npos);
  // Values are bound by position, so they must follow the order of the placeholders in the text:
  // the filter's status first, the offset last. The -1 is part of the text and takes no bind;
  // adding one for it would shift the offset.
  EXPECT_EQ(s.binds, (std::vector<SqlParam>{std::string("parsed"), std::int64_t{-20}}));
  // Searching backwards from position 0 can only match at the very start, so a result of 0 means
  // that the statement begins with this text. The DISTINCT and its four columns decide which logs
  // fold into one, and so every share and count that rests on them.
  EXPECT_EQ(s.sql.rfind("\nWITH filtered_evtcs AS (SELECT DISTINCT e.hash, e.log_id, e.duration_ms, e.success FROM "
                        "evtcs e WHERE",
                        0),
            0u);
}

// A guild without a name sorts under its id. In the default order g1 has three logs, g3 two, and
// g4 and g2 one each; g4 comes before g2 because its name alpha sorts before the text g2. As with
// players, ties stay in rising order when the key goes down.
TEST(GuildSummaries, FiveSortKeysByNameOrIdWithoutCase) {
  Library lib(kGuildLibrary);
  struct Case {
    json params;
    // The column to compare. The tag cases compare tags instead of ids, because g2 and g3 both
    // lack a tag and nothing fixes which of them comes first.
    const char* key;
    std::vector<std::string> values;
  };
  const auto kDefault = quoted({"g1", "g3", "g4", "g2"});
  const Case cases[] = {
      {json(nullptr), "guildId", kDefault},
      {{{"sortBy", "evtcCount"}, {"sortDesc", true}}, "guildId", kDefault},
      {{{"sortBy", "evtcCount"}}, "guildId", quoted({"g4", "g2", "g3", "g1"})},
      {{{"sortBy", "guildName"}}, "guildId", quoted({"g4", "g2", "g3", "g1"})},
      {{{"sortBy", "guildName"}, {"sortDesc", true}}, "guildId", quoted({"g1", "g3", "g2", "g4"})},
      {{{"sortBy", "playerCount"}}, "guildId", quoted({"g4", "g1", "g2", "g3"})},
      {{{"sortBy", "playerCount"}, {"sortDesc", true}}, "guildId", quoted({"g3", "g2", "g4", "g1"})},
      {{{"sortBy", "characterCount"}}, "guildId", quoted({"g4", "g2", "g1", "g3"})},
      {{{"sortBy", "characterCount"}, {"sortDesc", true}}, "guildId", quoted({"g3", "g1", "g2", "g4"})},
      // Tags: no tie-break, nulls first going up.
      {{{"sortBy", "guildTag"}}, "guildTag", quoted({"null", "null", "aa", "ZZ"})},
      {{{"sortBy", "guildTag"}, {"sortDesc", true}}, "guildTag", quoted({"ZZ", "aa", "null", "null"})},
      {{{"sortBy", "guildId"}}, "guildId", kDefault},
      {{{"sortBy", "emblemJson"}}, "guildId", kDefault},
      {{{"sortBy", "GuildName"}}, "guildId", kDefault},
      {{{"limit", 2}, {"offset", 1}}, "guildId", quoted({"g3", "g4"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(lib.column("local_logs_summary_guilds", {{"params", c.params}}, c.key), c.values);
  }
}

TEST(GuildSummaries, CountsLogsAccountsAndNamedCharacters) {
  // Characters are counted by distinct name within the guild: Q1 and Q2 both play q, which makes
  // two players but one character in g2. The unnamed character of S1 gives g4 a player and a log
  // but no character. g3 is listed from its player rows alone, with nulls for what the guilds
  // table would supply, and T1, who has no guild, makes no row.
  Library lib(kGuildLibrary);
  EXPECT_EQ(lib.answer("local_logs_summary_guilds", json::object()).dump(),
            R"([{"guildId":"g1","guildTag":"ZZ","guildName":"Zeta","emblemJson":"{\"e\":1}","evtcCount":3,)"
            R"("playerCount":1,"characterCount":2},)"
            R"({"guildId":"g3","guildTag":null,"guildName":null,"emblemJson":null,"evtcCount":2,"playerCount":3,)"
            R"("characterCount":3},)"
            R"({"guildId":"g4","guildTag":"aa","guildName":"alpha","emblemJson":null,"evtcCount":1,"playerCount":1,)"
            R"("characterCount":0},)"
            R"({"guildId":"g2","guildTag":null,"guildName":null,"emblemJson":null,"evtcCount":1,"playerCount":2,)"
            R"("characterCount":1}])");
}

// Averages and extremes are null when no log of that result has a duration, while the time sums
// are 0. Boss 600 shows the former with no kill at all, and boss 700 with no wipe.
TEST(BossSummaries, DurationsResultsAndPlayersPerEncounter) {
  Library lib(kBossLibrary);
  // For boss 600, c1, c2 and c4 are wipes, and c3 has no result and counts as neither. The average
  // wipe skips the missing duration of c2: (10000 + 20000) / 2 = 15000. The total time does take
  // in c3, giving 35000, so it is more than the success and fail times together. The log without
  // an encounter makes no row.
  const std::string expected =
      R"([{"logId":500,"evtcCount":5,"uniquePlayers":2,"successCount":3,"failCount":2,"fastestSuccessMs":60000,)"
      R"("slowestSuccessMs":120000,"avgSuccessDurationMs":90000.0,"avgFailDurationMs":30000.0,)"
      R"("timeSpentMs":330000,"timeSpentSuccessMs":270000,"timeSpentFailMs":60000},)"
      R"({"logId":600,"evtcCount":4,"uniquePlayers":4,"successCount":0,"failCount":3,"fastestSuccessMs":null,)"
      R"("slowestSuccessMs":null,"avgSuccessDurationMs":null,"avgFailDurationMs":15000.0,"timeSpentMs":35000,)"
      R"("timeSpentSuccessMs":0,"timeSpentFailMs":30000},)"
      R"({"logId":700,"evtcCount":1,"uniquePlayers":0,"successCount":1,"failCount":0,"fastestSuccessMs":1000,)"
      R"("slowestSuccessMs":1000,"avgSuccessDurationMs":1000.0,"avgFailDurationMs":null,"timeSpentMs":1000,)"
      R"("timeSpentSuccessMs":1000,"timeSpentFailMs":0},)"
      R"({"logId":800,"evtcCount":1,"uniquePlayers":0,"successCount":1,"failCount":0,"fastestSuccessMs":100,)"
      R"("slowestSuccessMs":100,"avgSuccessDurationMs":100.0,"avgFailDurationMs":null,"timeSpentMs":100,)"
      R"("timeSpentSuccessMs":100,"timeSpentFailMs":0}])";
  // Sorting and paging play no part.
  for (const json& params : {json(nullptr), json{{"sortBy", "logId"}, {"limit", 1}, {"offset", 2}}}) {
    // With limit 1 and offset 2 applied, a single row would come back; all four are expected.
    EXPECT_EQ(lib.answer("local_logs_summary_bosses", {{"params", params}}).dump(), expected);
  }
  // Only c4 has this status. Its three players are counted, and yak.1 counts although c1, where
  // that account also appears, is filtered out.
  EXPECT_EQ(lib.answer("local_logs_summary_bosses", {{"params", {{"status", "uploaded"}}}}).dump(),
            R"([{"logId":600,"evtcCount":1,"uniquePlayers":3,"successCount":0,"failCount":1,"fastestSuccessMs":null,)"
            R"("slowestSuccessMs":null,"avgSuccessDurationMs":null,"avgFailDurationMs":20000.0,"timeSpentMs":20000,)"
            R"("timeSpentSuccessMs":0,"timeSpentFailMs":20000}])");
}

TEST(BossDetail, BossRowWithItsPlayersInResultOrder) {
  Library lib(kBossLibrary);
  // Xeno.9 is in three of the four logs, hence 75.0, but has two fails because c3 has no result.
  // The two accounts with one log each come in caseless order, yab.3 before Yam.2; byte order
  // would turn them round.
  auto detail = lib.answer("local_logs_summary_boss_detail", {{"logId", 600}});
  EXPECT_EQ(detail["timeSpentMs"], 35000);
  EXPECT_EQ(detail["players"].dump(),
            R"([{"account":"Xeno.9","evtcCount":3,"appearancePct":75.0,"successCount":0,"failCount":2,"dpsCount":0,)"
            R"("boondpsCount":0,"supportCount":0,"quicknessCount":0,"alacrityCount":0,)"
            R"("professionCounts":[{"professionId":4,"count":3}]},)"
            R"({"account":"yak.1","evtcCount":2,"appearancePct":50.0,"successCount":0,"failCount":2,"dpsCount":0,)"
            R"("boondpsCount":0,"supportCount":0,"quicknessCount":0,"alacrityCount":0,)"
            R"("professionCounts":[{"professionId":5,"count":2}]},)"
            R"({"account":"yab.3","evtcCount":1,"appearancePct":25.0,"successCount":0,"failCount":1,"dpsCount":0,)"
            R"("boondpsCount":0,"supportCount":0,"quicknessCount":0,"alacrityCount":0,)"
            R"("professionCounts":[{"professionId":6,"count":1}]},)"
            R"({"account":"Yam.2","evtcCount":1,"appearancePct":25.0,"successCount":0,"failCount":1,"dpsCount":0,)"
            R"("boondpsCount":0,"supportCount":0,"quicknessCount":0,"alacrityCount":0,)"
            R"("professionCounts":[{"professionId":6,"count":1}]}])");

  // Two characters of Ann.1 in one kill: one log, two successes.
  auto kills = lib.answer("local_logs_summary_boss_detail", {{"logId", 500}, {"params", {{"limit", 1}}}});
  // A copy, because the players are still needed below. With them removed, the detail must equal
  // the list's row for boss 500 in text, key order included, so a field added to one answer must
  // be added to the other.
  auto boss = kills;
  boss.erase("players");
  EXPECT_EQ(boss.dump(), lib.answer("local_logs_summary_bosses", json::object())[0].dump());
  // Log counts and result counts use different units. Ann.1 is in b1 and b2, two logs of five and
  // so 40.0, but has two player rows in b1 and one in b2, which makes three successes. The role,
  // boon and profession figures count player rows too.
  EXPECT_EQ(kills["players"][0].dump(),
            R"({"account":"Ann.1","evtcCount":2,"appearancePct":40.0,"successCount":3,"failCount":0,"dpsCount":1,)"
            R"("boondpsCount":0,"supportCount":1,"quicknessCount":1,"alacrityCount":1,)"
            R"("professionCounts":[{"professionId":1,"count":2},{"professionId":2,"count":1}]})");
  EXPECT_EQ(kills["players"][1]["account"], "bob.2");
  // The limit of 1 in the params does not shorten the player list.
  EXPECT_EQ(kills["players"].size(), 2u);

  // No players at all: the boss row and an empty list.
  auto empty = lib.answer("local_logs_summary_boss_detail", {{"logId", 700}});
  EXPECT_EQ(empty["players"].dump(), "[]");
}

TEST(BossDetail, NullWhenNoFilteredLogHasTheEncounter) {
  Library lib(kBossLibrary);
  // The encounter id is applied on top of the filter, not instead of it: boss 500 exists but is
  // gone once the filter keeps boss 600. The one log with status discovered has no encounter, so
  // boss 600 is not found there either.
  const json cases[] = {
      {{"logId", 900}},
      {{"logId", 500}, {"params", {{"bosses", {600}}}}},
      {{"logId", 600}, {"params", {{"status", "discovered"}}}},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    // A missing encounter is a successful null, not an error. answer() also gives null for a
    // failed command, but it has recorded a failure by then, so an error cannot pass for this
    // result.
    EXPECT_TRUE(lib.answer("local_logs_summary_boss_detail", args).is_null());
  }
}

TEST(SummaryCounts, EqualTheLengthsOfTheUnpagedLists) {
  SmallLibrary lib;
  // Gives six figures: the three counts, then the lengths of the three lists in the same order, so
  // that figure i belongs with figure i + 3. The lists are asked with the params as given, the
  // counts with a limit added to a copy.
  auto lengths = [&](const json& params) {
    json all = params;
    if (all.is_null()) all = json::object();
    all["limit"] = 1;  // paging plays no part in the counts
    auto counts = lib.call("local_logs_summary_counts", {{"params", all}});
    EXPECT_TRUE(counts.has_value());
    std::vector<std::size_t> out;
    for (const char* key : {"players", "guilds", "bosses"}) out.push_back((*counts)[key].get<std::size_t>());
    for (const char* command :
         {"local_logs_summary_players", "local_logs_summary_guilds", "local_logs_summary_bosses"}) {
      auto list = lib.call(command, {{"params", params}});
      EXPECT_TRUE(list.has_value());
      out.push_back(list->size());
    }
    return out;
  };
  // Each filter narrows the logs in a different way, since the counts and the lists have to agree
  // on the same selection whatever the filter is.
  const json filters[] = {
      json(nullptr),
      {{"status", "parsed"}},
      {{"tag", "t1"}},
      {{"bosses", {100}}},
      {{"bosses", {200, 300}}},
      {{"result", {"success"}}},
      {{"groups", {1}}},
      {{"query", "guild one"}},
      {{"patchId", 1}},
      {{"status", "discovered"}},
      {{"bosses", {999}}},
  };
  for (const auto& params : filters) {
    SCOPED_TRACE(params.dump());
    auto n = lengths(params);
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0], n[3]);
    EXPECT_EQ(n[1], n[4]);
    EXPECT_EQ(n[2], n[5]);
  }
  // Equality alone would also hold if counts and lists were wrong in the same way, for instance
  // all empty, so the unfiltered figures are pinned here.
  EXPECT_EQ(lengths(json(nullptr)), (std::vector<std::size_t>{3, 2, 3, 3, 2, 3}));
}

TEST(SummaryCounts, PinnedFiguresAndAnEmptyLibrary) {
  Library lib(kBossLibrary);
  // Ann.1, bob.2, Xeno.9, yak.1, Yam.2, yab.3; guilds g1, g2 (the orphan's
  // g9 counts nowhere); bosses 500 to 800.
  EXPECT_EQ(lib.answer("local_logs_summary_counts", json::object()).dump(), R"({"players":6,"guilds":2,"bosses":4})");
  // The only discovered log has neither hash nor encounter: it has no players to join, and a NULL
  // encounter is not counted as a boss.
  EXPECT_EQ(lib.answer("local_logs_summary_counts", {{"params", {{"status", "discovered"}}}}).dump(),
            R"({"players":0,"guilds":0,"bosses":0})");
  Library empty("");
  EXPECT_EQ(empty.answer("local_logs_summary_counts", json::object()).dump(), R"({"players":0,"guilds":0,"bosses":0})");
}

TEST(PlayerSearch, TrimmedLoweredContainsInByteOrder) {
  // No logs are inserted, so the search must find accounts from the player rows alone, unlike the
  // lists, which drop players whose log is absent. Mixer.1234 has rows in two logs but is expected
  // once.
  Library lib(R"(
    INSERT INTO evtc_players (evtc_hash, account, character_name) VALUES
      ('h1', 'Mixer.1234', 'a'), ('h1', 'remix.5678', 'b'), ('h2', 'Mixer.1234', 'c'), ('h1', 'Bob.1', 'd'),
      ('h1', 'bob.1', 'e'), ('h1', 'al_x.2', 'f'), ('h1', 'pct%.3', 'g'), ('h1', 'Élan.4', 'h');
  )");
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // Trimming covers the ideographic space U+3000 as well as ASCII blanks. Text that is blank after
  // trimming finds nothing, although an empty contains pattern would match every name. Byte order
  // puts Bob.1 before al_x.2, and Élan.4 last, because its first byte in UTF-8 is above the ASCII
  // range.
  const Case cases[] = {
      {" MiX ", {"Mixer.1234", "remix.5678"}},
      {"\u3000mix\n", {"Mixer.1234", "remix.5678"}},
      {"   ", {}},
      {"", {}},
      {"BOB", {"Bob.1", "bob.1"}},
      // The text is a LIKE pattern: `_` and `%` keep their meaning.
      {"_", {"Bob.1", "Mixer.1234", "al_x.2", "bob.1", "pct%.3", "remix.5678", "Élan.4"}},
      {"l_x", {"al_x.2"}},
      {"t%.", {"pct%.3"}},
      // LOWER folds ASCII only: a capital outside ASCII is never matched by
      // its lower-cased form.
      {"ÉLAN", {}},
      {"LAN.4", {"Élan.4"}},
      {"zzz", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto names = lib.answer("local_logs_search_players", {{"query", c.query}});
    // A search without hits has to answer an empty array: converting a null to a vector would
    // throw.
    EXPECT_EQ(names.get<std::vector<std::string>>(), c.names);
  }
}

TEST(PlayerSearch, FiftyNamesAtMostAndTheSameAsWritten) {
  Library lib("");
  std::string sql = "INSERT INTO evtc_players (evtc_hash, account, character_name) VALUES ";
  // The number in the name falls while i rises, so the rows go in against their sorted order and
  // the expected result cannot come from insertion order. Row i = 79 is Acc00.79, the first name,
  // and the fiftieth is Acc49 from i = 79 - 49 = 30, hence Acc49.30.
  for (int i = 0; i < 80; ++i) sql += fmt::format("{}('h{}', 'Acc{:02}.{}', 'c')", i ? "," : "", i % 7, 79 - i, i);
  lib.exec(sql);
  auto names = lib.answer("local_logs_search_players", {{"query", "acc"}});
  ASSERT_EQ(names.size(), 50u);
  EXPECT_EQ(names[0], "Acc00.79");
  EXPECT_EQ(names[49], "Acc49.30");
  // Both statements run on the same database and must agree on names, order and the cap. The
  // queries range from patterns that match all 80 names, such as acc, _ and %, through c0, which
  // matches the ten from Acc00 to Acc09, to one with no match.
  for (const char* query : {"acc", "1", "_", "c0", "%", "nope"}) {
    auto written = run_player_search(lib.db(), query, player_search_sql());
    auto fast = run_player_search(lib.db(), query, fast_player_search_sql());
    ASSERT_TRUE(written && fast);
    EXPECT_EQ(*fast, *written) << query;
  }
}

TEST(SummaryCommands, BadArgumentsAndHugeFilters) {
  Library lib(kBossLibrary);
  struct Case {
    const char* command;
    json args;
    std::string error;
  };
  // Every id is bound as its own variable, so repeating the same id still counts 300,000 times,
  // more than SQLite accepts in one statement.
  const json huge = {{"bosses", std::vector<int>(300'000, 1)}};
  // Messages are compared in full, so their wording is part of the contract. A fault inside the
  // params is reported against params, not against the inner field. 18446744073709551615 is an
  // integer but is above the i64 maximum of 9223372036854775807, so it is an invalid value rather
  // than an invalid type. The oversized filters pass argument checking and fail with SQLite's own
  // message.
  const Case cases[] = {
      {"local_logs_summary_boss_detail", {{"logId", 1.5}},
       "invalid args `logId` for command `local_logs_summary_boss_detail`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"local_logs_summary_boss_detail", {{"logId", "500"}},
       "invalid args `logId` for command `local_logs_summary_boss_detail`: invalid type: string \"500\", expected i64"},
      {"local_logs_summary_boss_detail", {{"logId", 18446744073709551615ULL}},
       "invalid args `logId` for command `local_logs_summary_boss_detail`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {"local_logs_summary_boss_detail", json::object(),
       "invalid args `logId` for command `local_logs_summary_boss_detail`: command local_logs_summary_boss_detail "
       "missing required key logId"},
      {"local_logs_search_players", json::object(),
       "invalid args `query` for command `local_logs_search_players`: command local_logs_search_players missing "
       "required key query"},
      {"local_logs_search_players", {{"query", 5}},
       "invalid args `query` for command `local_logs_search_players`: invalid type: integer `5`, expected a string"},
      {"local_logs_summary_players", {{"params", {{"limit", "5"}}}},
       "invalid args `params` for command `local_logs_summary_players`: invalid type: string \"5\", expected i64"},
      {"local_logs_summary_guilds", {{"params", {{"bosses", 5}}}},
       "invalid args `params` for command `local_logs_summary_guilds`: invalid type: integer `5`, expected a sequence"},
      {"local_logs_summary_counts", {{"params", "all"}},
       "invalid args `params` for command `local_logs_summary_counts`: invalid type: string \"all\", expected struct "
       "LocalLogsQueryParams"},
      {"local_logs_summary_players", {{"params", huge}}, "too many SQL variables"},
      {"local_logs_summary_guilds", {{"params", huge}}, "too many SQL variables"},
      {"local_logs_summary_bosses", {{"params", huge}}, "too many SQL variables"},
      {"local_logs_summary_boss_detail", {{"logId", 500}, {"params", huge}}, "too many SQL variables"},
      {"local_logs_summary_counts", {{"params", huge}}, "too many SQL variables"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto result = lib.call(c.command, c.args);
    // Should a command succeed after all, its answer may be long, so the failure message shows
    // just the first 200 characters.
    ASSERT_FALSE(result.has_value()) << result->dump().substr(0, 200);
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(SummaryCommands, WithoutADatabaseEvenABlankSearchFails) {
  // The plain test app is used instead of Library, whose constructor already needs a database to
  // run its SQL.
  testing::TestApp t;
  auto dispatcher = app::Dispatcher::create(t.app(), summary_list_commands());
  ASSERT_TRUE(dispatcher.has_value());
  // The blank search is the telling one: with a database it answers an empty list, so the check
  // for the database has to come before that shortcut.
  const std::pair<const char*, json> calls[] = {
      {"local_logs_summary_players", json::object()},   {"local_logs_summary_guilds", json::object()},
      {"local_logs_summary_bosses", json::object()},    {"local_logs_summary_boss_detail", {{"logId", 1}}},
      {"local_logs_summary_counts", json::object()},    {"local_logs_search_players", {{"query", "  "}}},
  };
  for (const auto& [command, args] : calls) {
    SCOPED_TRACE(command);
    // The callback holds a share in the promise, so the promise outlives this loop body if the
    // answer comes after the wait has been given up. A promise on the stack would be gone by then.
    auto answer = std::make_shared<std::promise<Result<app::Json>>>();
    auto future = answer->get_future();
    dispatcher->invoke(command, args, [answer](Result<app::Json> a) { answer->set_value(std::move(a)); });
    // The wait is bounded, so a command that never answers fails the test instead of hanging it.
    // The check must stop the test, because get() below would block without limit.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = future.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "App database URL is not initialized");
  }
}

}  // namespace
}  // namespace brenk::local_logs
