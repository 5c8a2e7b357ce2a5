// tests/ei_json/generated_document_test.cpp
// A whole generated report, shaped like the parser's real output, read and
// compared with an untyped reading of the same text.
#include <gtest/gtest.h>

#include "ei_json/ei_json.h"
#include "ei_json_gen/ei_json_gen.h"

namespace brenk::ei_json {
namespace {

TEST(GeneratedDocument, ReadsWholeAndMatchesTheText) {
  ei_json_gen::Options options;
  options.duration_s = 40;
  options.seed = 7;
  std::string doc = ei_json_gen::generate(options);
  auto log = parse_json_log(doc);
  ASSERT_TRUE(log.has_value()) << log.error().message;
  nlohmann::json tree = nlohmann::json::parse(doc);

  EXPECT_EQ(log->trigger_id_, tree["triggerID"].get<int64_t>());
  EXPECT_EQ(log->language_id_, 0);
  EXPECT_EQ(log->duration_ms_, 40125);
  EXPECT_TRUE(log->success_);
  EXPECT_EQ(log->time_start_std_, "2024-03-01 20:52:38 +01:00");
  EXPECT_EQ(log->elite_insights_version_, "3.10.1.0");
  ASSERT_TRUE(log->present_instance_buffs_.has_value());
  EXPECT_EQ(log->present_instance_buffs_->int64_at(0, 0), 38808);
  EXPECT_EQ(log->used_extensions_[0].signature_, 4294967295.0);
  EXPECT_EQ(log->combat_replay_meta_data_.maps_[0].interval_, (std::vector<int64_t>{INT64_MIN, INT64_MAX}));
  EXPECT_EQ(log->skill_map_.size(), tree["skillMap"].size());
  EXPECT_EQ(log->buff_map_.find("b740")->classification_, "Boon");
  EXPECT_EQ(log->personal_buffs_.size(), tree["personalBuffs"].size());

  ASSERT_EQ(log->phases_.size(), 6u);
  EXPECT_EQ(log->phases_[0].name_, "Full Fight");
  EXPECT_EQ(log->phases_[0].sub_phases_, (std::vector<double>{1, 2, 3, 4, 5}));
  EXPECT_EQ(*log->phases_[1].target_priorities_.find("0"), "Main");
  ASSERT_EQ(log->targets_.size(), 1u);
  EXPECT_EQ(log->targets_[0].health_percent_burned_, 100.0);

  auto defaults = ei_json_gen::default_players(10);
  ASSERT_EQ(log->players_.size(), defaults.size());
  for (size_t i = 0; i < defaults.size(); ++i) {
    SCOPED_TRACE(i);
    const Players& player = log->players_[i];
    const nlohmann::json& expected = tree["players"][i];
    EXPECT_EQ(player.account_, defaults[i].account);
    EXPECT_EQ(player.name_, defaults[i].name);  // written with \u escapes
    EXPECT_EQ(player.profession_, defaults[i].profession);
    EXPECT_EQ(player.group_, defaults[i].group);
    EXPECT_EQ(player.guild_id_, defaults[i].guild_id);
    EXPECT_EQ(player.has_commander_tag_, defaults[i].commander);
    ASSERT_EQ(player.dps_all_.size(), 6u);
    EXPECT_EQ(player.dps_all_[0].dps_, expected["dpsAll"][0]["dps"].get<double>());
    EXPECT_EQ(player.defenses_[0].dodge_count_, expected["defenses"][0]["dodgeCount"].get<int64_t>());
    EXPECT_EQ(player.support_[0].resurrects_, expected["support"][0]["resurrects"].get<int64_t>());
    EXPECT_EQ(player.stats_all_[0].skill_cast_uptime_no_aa_, expected["statsAll"][0]["skillCastUptimeNoAA"].get<double>());
    ASSERT_FALSE(player.buff_uptimes_active_.empty());
    EXPECT_EQ(player.buff_uptimes_active_[2].id_, 1187);
    EXPECT_EQ(player.buff_uptimes_[0].buff_data_[3].uptime_, expected["buffUptimes"][0]["buffData"][3]["uptime"].get<double>());
    EXPECT_EQ(player.group_buffs_active_.size(), expected["groupBuffsActive"].size());
    EXPECT_EQ(player.group_buffs_active_[0].buff_data_[1].generation_,
              expected["groupBuffsActive"][0]["buffData"][1]["generation"].get<double>());
    // Packed series and any-JSON values give back exactly what was written.
    EXPECT_EQ(player.damage_1s_.to_vectors(), expected["damage1S"].get<std::vector<std::vector<double>>>());
    EXPECT_EQ(player.buff_uptimes_[0].states_.to_vectors(),
              expected["buffUptimes"][0]["states"].get<std::vector<std::vector<double>>>());
    EXPECT_EQ(player.combat_replay_data_.positions_.to_vectors(),
              expected["combatReplayData"]["positions"].get<std::vector<std::vector<double>>>());
    EXPECT_EQ(player.combat_replay_data_.orientations_.values(),
              expected["combatReplayData"]["orientations"].get<std::vector<double>>());
    EXPECT_EQ(player.target_damage_1s_.to_json(), expected["targetDamage1S"]);
    EXPECT_EQ(player.total_damage_dist_.to_json(), expected["totalDamageDist"]);
    EXPECT_EQ(player.breakbar_damage_taken_1s_.to_json(), expected["breakbarDamageTaken1S"]);
    EXPECT_EQ(player.rotation_.size(), expected["rotation"].size());
  }
}

TEST(GeneratedDocument, SizeIsNearTheWantedSize) {
  ei_json_gen::Options options;
  options.target_bytes = 6'000'000;
  std::string doc = ei_json_gen::generate(options);
  EXPECT_GT(doc.size(), 5'400'000u);
  EXPECT_LT(doc.size(), 6'600'000u);
  EXPECT_TRUE(parse_json_log(doc).has_value());
}

}  // namespace
}  // namespace brenk::ei_json
