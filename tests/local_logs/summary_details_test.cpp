// tests/local_logs/summary_details_test.cpp
// The player and guild details, the statistics and the profession
// distribution on the small library, through their commands.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include "local_logs/summaries.h"

namespace brenk::local_logs {
namespace {

using testing::SmallLibrary;
using nlohmann::json;

// Runs the detail and statistics commands by name on a SmallLibrary and compares their JSON
// answers, in many places as whole text, so that key order and number format count as well. Each
// test builds its own library, so rows that one test adds or deletes do not reach another. Both
// details first narrow the logs by the optional params and then collect the player rows of the
// account or guild in them. When no row is left the answer is null, which is a success and not an
// error.
TEST(PlayerDetail, TotalsListsAndBossesOfOneAccount) {
  SmallLibrary lib;
  // appearancePct is the share of the filtered logs that hold the account: 3 of 7 gives
  // 42.857142857142854. In bossCounts, the one log of boss 200 is neither a success nor a fail, so
  // those two counts need not add up to evtcCount.
  auto alice = lib.call("local_logs_summary_player_detail", {{"account", "Alice.1234"}});
  ASSERT_TRUE(alice.has_value()) << alice.error().message;
  // Seven filtered logs (the unhashed one included); the player row left by
  // a deleted log counts nowhere.
  EXPECT_EQ(alice->dump(),
            R"({"account":"Alice.1234","evtcCount":3,"appearancePct":42.857142857142854,"characterCount":2,)"
            R"("dpsCount":2,"boondpsCount":0,"supportCount":1,"quicknessCount":1,"alacrityCount":0,)"
            R"("powerDamage":3005.0,"condiDamage":0.0,"breakbarDamage":0.0,"damageTaken":0.0,)"
            R"("barrierDamageTaken":0.0,"evadedCount":5,"dodgeCount":0,"blockedCount":0,"downCount":0,)"
            R"("deadCount":0,"conditionCleansesCount":0,"resurrectCount":0,)"
            R"("professionCounts":[{"professionId":5,"count":2},{"professionId":7,"count":1}],)"
            R"("characters":[{"characterName":"Alice Mes","professionId":7},)"
            R"({"characterName":"Ranger Char","professionId":5}],)"
            R"("bossCounts":[{"logId":100,"evtcCount":1,"successCount":1,"failCount":0},)"
            R"({"logId":200,"evtcCount":1,"successCount":0,"failCount":0}]})");
}

// Logs and player rows are counted differently. evtcCount and bossCounts count a log once however
// many of the account's characters are in it, while the role and boon counts go up with each row.
TEST(PlayerDetail, TwoCharactersInOneLogCountThatLogOnce) {
  SmallLibrary lib;
  auto bob = lib.call("local_logs_summary_player_detail", {{"account", "Bob.1"}});
  ASSERT_TRUE(bob.has_value()) << bob.error().message;
  EXPECT_EQ((*bob)["evtcCount"], 2);
  EXPECT_EQ((*bob)["characterCount"], 2);
  // Role and boon counts add up player rows.
  EXPECT_EQ((*bob)["dpsCount"], 1);
  EXPECT_EQ((*bob)["boondpsCount"], 1);
  EXPECT_EQ((*bob)["quicknessCount"], 1);
  EXPECT_EQ((*bob)["alacrityCount"], 1);
  EXPECT_EQ((*bob)["characters"].dump(),
            R"([{"characterName":"Bob Guard","professionId":1},{"characterName":"Bob Necro","professionId":8}])");
  // b (a fail) holds both of Bob's characters: one fail, not two.
  EXPECT_EQ((*bob)["bossCounts"].dump(), R"([{"logId":100,"evtcCount":2,"successCount":1,"failCount":1}])");

  // A NULL profession and character read as 0 and "" in the lists.
  auto carol = lib.call("local_logs_summary_player_detail", {{"account", "Carol.2"}});
  ASSERT_TRUE(carol.has_value());
  EXPECT_EQ((*carol)["professionCounts"].dump(), R"([{"professionId":0,"count":1}])");
  EXPECT_EQ((*carol)["characters"].dump(), R"([{"characterName":"","professionId":0}])");
  // The character without a name is listed as "" but is not counted.
  EXPECT_EQ((*carol)["characterCount"], 0);
}

TEST(PlayerDetail, NullWhenTheAccountHasNoRowInTheFilteredLogs) {
  SmallLibrary lib;
  // The account must match exactly: another case or a leading space finds nothing. The last two
  // cases name an existing account whose rows the filter leaves out entirely, which also gives
  // null instead of a detail full of zeros.
  const json cases[] = {
      {{"account", "alice.1234"}},
      {{"account", " Alice.1234"}},
      {{"account", "Nobody"}},
      {{"account", "Alice.1234"}, {"params", {{"status", "uploaded"}}}},
      {{"account", "Alice.1234"}, {"params", {{"bosses", {300}}}}},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.dump());
    auto detail = lib.call("local_logs_summary_player_detail", args);
    ASSERT_TRUE(detail.has_value()) << detail.error().message;
    EXPECT_TRUE(detail->is_null());
  }
}

// The filter narrows both sides of the percentage: among the parsed logs her three make 100
// percent, where among all seven they made about 43.
TEST(PlayerDetail, FilterRestrictsTheLogsAndIgnoresPaging) {
  SmallLibrary lib;
  auto parsed = lib.call("local_logs_summary_player_detail",
                         {{"account", "Alice.1234"}, {"params", {{"status", "parsed"}}}});
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ((*parsed)["evtcCount"], 3);
  EXPECT_EQ((*parsed)["appearancePct"], 100.0);
  // Applied to the logs, a limit of 1 and an offset of 2 would leave at most one; the equal answer
  // shows that the sort and page fields have no effect on a detail.
  auto paged = lib.call("local_logs_summary_player_detail",
                        {{"account", "Alice.1234"},
                         {"params", {{"status", "parsed"}, {"sortBy", "dps"}, {"limit", 1}, {"offset", 2}}}});
  ASSERT_TRUE(paged.has_value());
  EXPECT_EQ(*paged, *parsed);

  // Leaving the account out is an error of the call, unlike an unknown account, which gives null.
  auto missing = lib.call("local_logs_summary_player_detail", json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "invalid args `account` for command `local_logs_summary_player_detail`: command "
            "local_logs_summary_player_detail missing required key account");
  // Group ids must be integers. 1.5 is refused with an error that names `params`, not rounded.
  auto bad = lib.call("local_logs_summary_player_detail", {{"account", "A"}, {"params", {{"groups", {1.5}}}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "invalid args `params` for command `local_logs_summary_player_detail`: invalid type: floating point "
            "`1.5`, expected i64");
}

TEST(GuildDetail, CountsLogsAccountsCharactersAndBosses) {
  SmallLibrary lib;
  // The profession counts add up to 5 over 3 logs, since one log can hold several members of the
  // guild. Bosses add up to only 2, so a log can count for the guild without showing up under a
  // boss.
  auto g1 = lib.call("local_logs_summary_guild_detail", {{"guildId", "g1"}});
  ASSERT_TRUE(g1.has_value()) << g1.error().message;
  EXPECT_EQ(g1->dump(),
            R"({"guildId":"g1","guildTag":"G1","guildName":"Guild One","emblemJson":"{\"bg\":1}","evtcCount":3,)"
            R"("playerCount":2,"characterCount":3,)"
            R"("professionCounts":[{"professionId":1,"count":2},{"professionId":5,"count":2},)"
            R"({"professionId":8,"count":1}],)"
            R"("bossCounts":[{"logId":100,"evtcCount":2,"successCount":1,"failCount":1}]})");

  // Not fetched yet: no tag, name or emblem, the counts still filled.
  auto g2 = lib.call("local_logs_summary_guild_detail", {{"guildId", "g2"}});
  ASSERT_TRUE(g2.has_value());
  EXPECT_EQ(g2->dump(),
            R"({"guildId":"g2","guildTag":null,"guildName":null,"emblemJson":null,"evtcCount":1,"playerCount":1,)"
            R"("characterCount":0,"professionCounts":[{"professionId":0,"count":1}],)"
            R"("bossCounts":[{"logId":100,"evtcCount":1,"successCount":0,"failCount":1}]})");

  // Guild ids match by exact case, so "G1", which is the tag of g1, finds nothing. The third case
  // uses the right id with a filter that leaves none of its logs.
  for (const json& args : {json{{"guildId", "G1"}}, json{{"guildId", "nope"}},
                           json{{"guildId", "g1"}, {"params", {{"result", {"fail"}}, {"bosses", {300}}}}}}) {
    SCOPED_TRACE(args.dump());
    auto none = lib.call("local_logs_summary_guild_detail", args);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->is_null());
  }
  // The tag leaves one of the three logs, and both accounts are in that one, so playerCount stays
  // at 2.
  auto filtered = lib.call("local_logs_summary_guild_detail", {{"guildId", "g1"}, {"params", {{"tag", "t1"}}}});
  ASSERT_TRUE(filtered.has_value());
  EXPECT_EQ((*filtered)["evtcCount"], 1);
  EXPECT_EQ((*filtered)["playerCount"], 2);
}

// Each log counts for at most one profession, the lowest one among its players, so the
// distribution adds up to 4 for the seven logs here.
TEST(LibraryStats, CountsByStatusAndPrimaryProfessions) {
  SmallLibrary lib;
  auto stats = lib.call("local_logs_get_stats");
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_EQ(stats->dump(), R"({"total":7,"discovered":1,"parsed":4,"uploaded":1,"failed":1})");
  auto distribution = lib.call("local_logs_get_profession_distribution");
  ASSERT_TRUE(distribution.has_value()) << distribution.error().message;
  EXPECT_EQ(distribution->dump(),
            R"([{"professionId":1,"count":2},{"professionId":5,"count":1},{"professionId":7,"count":1}])");

  // A server_only log counts in the distribution but only in `total`; a log
  // with professions 5, 2 and NULL counts for 2; a NULL status only in total.
  lib.exec(R"(INSERT INTO evtcs (path, hash, status) VALUES ('/l/s.zevtc', 'hs', 'server_only');
              INSERT INTO evtcs (path, status) VALUES ('/l/n.zevtc', NULL);
              INSERT INTO evtcs (path, status) VALUES ('/l/p.zevtc', 'processing');
              INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id) VALUES
                ('hs', 'S.1', 'a', 5), ('hs', 'S.2', 'b', 2), ('hs', 'S.3', 'c', NULL);
              INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id) VALUES
                ('hf', 'F.1', 'f', 30);)");
  // Three logs were added, so total goes from 7 to 10. Of their statuses only 'processing' moves
  // another number: it counts as discovered, which goes from 1 to 2. The four status counts now
  // add up to 8.
  stats = lib.call("local_logs_get_stats");
  EXPECT_EQ(stats->dump(), R"({"total":10,"discovered":2,"parsed":4,"uploaded":1,"failed":1})");
  // The new hs log gives the entry for profession 2 and leaves the count of 5 at 1. The added
  // player row with profession 30 does not show up.
  distribution = lib.call("local_logs_get_profession_distribution");
  EXPECT_EQ(distribution->dump(),
            R"([{"professionId":1,"count":2},{"professionId":2,"count":1},{"professionId":5,"count":1},)"
            R"({"professionId":7,"count":1}])");

  // With no rows left the counts must be 0, not null, and the distribution an empty array.
  lib.exec("DELETE FROM evtcs; DELETE FROM evtc_players;");
  EXPECT_EQ(lib.call("local_logs_get_stats")->dump(),
            R"({"total":0,"discovered":0,"parsed":0,"uploaded":0,"failed":0})");
  EXPECT_EQ(lib.call("local_logs_get_profession_distribution")->dump(), "[]");
}

}  // namespace
}  // namespace brenk::local_logs
