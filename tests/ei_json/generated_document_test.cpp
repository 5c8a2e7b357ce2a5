// tests/ei_json/generated_document_test.cpp
// A whole generated report, shaped like the parser's real output, read and
// compared with an untyped reading of the same text.
#include <gtest/gtest.h>

#include "ei_json/ei_json.h"
#include "ei_json_gen/ei_json_gen.h"

namespace brenk::ei_json {
namespace {

// Builds a report with ei_json_gen and reads the same text twice, once through parse_json_log into
// the typed model and once through nlohmann::json into an untyped tree, then compares the two
// field by field. Values that the generator fixes are checked against literals or default_players,
// the others against the tree. A second test asks for a given byte size and checks that the result
// comes close to it and still reads.
TEST(GeneratedDocument, ReadsWholeAndMatchesTheText) {
  ei_json_gen::Options options;
  options.duration_s = 40;
  options.seed = 7;
  std::string doc = ei_json_gen::generate(options);
  auto log = parse_json_log(doc);
  ASSERT_TRUE(log.has_value()) << log.error().message;
  // This parse throws on malformed text, so it comes after the assertion on log: a document that
  // both readers reject is then reported with the typed reader's message instead of an exception.
  nlohmann::json tree = nlohmann::json::parse(doc);

  EXPECT_EQ(log->trigger_id, tree["triggerID"].get<int64_t>());
  EXPECT_EQ(log->language_id, 0);
  // The 40 seconds asked for are 40 * 1000 = 40000 ms, and the report carries 125 ms on top.
  EXPECT_EQ(log->duration_ms, 40125);
  EXPECT_TRUE(log->success);
  EXPECT_EQ(log->time_start_std, "2024-03-01 20:52:38 +01:00");
  EXPECT_EQ(log->elite_insights_version, "3.10.1.0");
  ASSERT_TRUE(log->present_instance_buffs.has_value());
  EXPECT_EQ(log->present_instance_buffs->int64_at(0, 0), 38808);
  EXPECT_EQ(log->used_extensions[0].signature, 4294967295.0);
  // Both ends of the int64_t range show that the pair is kept as integers. Through a double,
  // INT64_MAX would round up to 2^63 and no longer fit.
  EXPECT_EQ(log->combat_replay_meta_data.maps[0].interval, (std::vector<int64_t>{INT64_MIN, INT64_MAX}));
  EXPECT_EQ(log->skill_map.size(), tree["skillMap"].size());
  EXPECT_EQ(log->buff_map.find("b740")->classification, "Boon");
  EXPECT_EQ(log->personal_buffs.size(), tree["personalBuffs"].size());

  ASSERT_EQ(log->phases.size(), 6u);
  EXPECT_EQ(log->phases[0].name, "Full Fight");
  EXPECT_EQ(log->phases[0].sub_phases, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(*log->phases[1].target_priorities.find("0"), "Main");
  ASSERT_EQ(log->targets.size(), 1u);
  EXPECT_EQ(log->targets[0].health_percent_burned, 100.0);

  // The options above name no players, so the report must hold the ten that default_players(10)
  // returns. They are matched by index, so the order counts too.
  auto defaults = ei_json_gen::default_players(10);
  ASSERT_EQ(log->players.size(), defaults.size());
  for (size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(i);
    const Players& player = log->players[i];
    // Access through a const reference does not insert missing keys, so each key looked up below
    // must exist in the generated text.
    const nlohmann::json& expected = tree["players"][i];
    EXPECT_EQ(player.account, defaults[i].account);
    EXPECT_EQ(player.name, defaults[i].name);  // written with \u escapes
    EXPECT_EQ(player.profession, defaults[i].profession);
    EXPECT_EQ(player.group, defaults[i].group);
    EXPECT_EQ(player.guild_id, defaults[i].guild_id);
    EXPECT_EQ(player.has_commander_tag, defaults[i].commander);
    ASSERT_EQ(player.dps_all.size(), 6u);
    EXPECT_EQ(player.dps_all[0].dps, expected["dpsAll"][0]["dps"].get<double>());
    EXPECT_EQ(player.defenses[0].dodge_count, expected["defenses"][0]["dodgeCount"].get<int64_t>());
    EXPECT_EQ(player.support[0].resurrects, expected["support"][0]["resurrects"].get<int64_t>());
    EXPECT_EQ(player.stats_all[0].skill_cast_uptime_no_aa, expected["statsAll"][0]["skillCastUptimeNoAA"].get<double>());
    ASSERT_FALSE(player.buff_uptimes_active.empty());
    EXPECT_EQ(player.buff_uptimes_active[2].id, 1187);
    EXPECT_EQ(player.buff_uptimes[0].buff_data[3].uptime, expected["buffUptimes"][0]["buffData"][3]["uptime"].get<double>());
    EXPECT_EQ(player.group_buffs_active.size(), expected["groupBuffsActive"].size());
    EXPECT_EQ(player.group_buffs_active[0].buff_data[1].generation,
              expected["groupBuffsActive"][0]["buffData"][1]["generation"].get<double>());
    // Packed series and any-JSON values give back exactly what was written.
    EXPECT_EQ(player.damage_1s.to_vectors(), expected["damage1S"].get<std::vector<std::vector<double>>>());
    // The tree holds whole numbers as integers; get converts them to double, so both sides are
    // compared as doubles and must be exactly equal.
    EXPECT_EQ(player.buff_uptimes[0].states.to_vectors(),
              expected["buffUptimes"][0]["states"].get<std::vector<std::vector<double>>>());
    EXPECT_EQ(player.combat_replay_data.positions.to_vectors(),
              expected["combatReplayData"]["positions"].get<std::vector<std::vector<double>>>());
    EXPECT_EQ(player.combat_replay_data.orientations.values(),
              expected["combatReplayData"]["orientations"].get<std::vector<double>>());
    // These members are compared as JSON, not as typed rows, so their nesting has to match as well
    // as their numbers.
    EXPECT_EQ(player.target_damage_1s.to_json(), expected["targetDamage1S"]);
    EXPECT_EQ(player.total_damage_dist.to_json(), expected["totalDamageDist"]);
    EXPECT_EQ(player.breakbar_damage_taken_1s.to_json(), expected["breakbarDamageTaken1S"]);
    EXPECT_EQ(player.rotation.size(), expected["rotation"].size());
  }
}

TEST(GeneratedDocument, SizeIsNearTheWantedSize) {
  ei_json_gen::Options options;
  options.target_bytes = 6'000'000;
  std::string doc = ei_json_gen::generate(options);
  // The bounds are 10 percent either side of the 6,000,000 bytes asked for.
  EXPECT_GT(doc.size(), 5'400'000u);
  EXPECT_LT(doc.size(), 6'600'000u);
  EXPECT_TRUE(parse_json_log(doc).has_value());
}

}  // namespace
}  // namespace brenk::ei_json
