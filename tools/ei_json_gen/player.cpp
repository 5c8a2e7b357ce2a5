// tools/ei_json_gen/player.cpp
// A player entry and the shared series writers.
#include <cmath>

#include <fmt/format.h>

#include "ei_json_gen/content.h"

namespace brenk::ei_json_gen {

// Writes a list of running totals for each phase, one value per second with both ends included: a
// 60 s phase gives 61 values, and a phase of no length gives just 0. Draws run from 0 to twice
// per_second, so the average gain is per_second; at 3000 the 60 s list ends near 180000.
void Content::cumulative_series(Writer& w, int64_t per_second) {
  w.begin_array();
  for (const Phase& phase : phases_) {
    w.begin_array();
    int64_t total = 0;
    for (int s = 0; s <= phase_seconds(phase); ++s) {
      // Written before the addition, so every phase starts at 0 and the totals never fall.
      w.integer(total);
      total += uniform(0, per_second * 2);
    }
    w.end_array();
  }
  w.end_array();
}

// Writes [time in ms, value] pairs, the first at time 0, followed by one pair per change. Zero
// changes still give one pair.
void Content::state_series(Writer& w, int changes, int64_t lo, int64_t hi) {
  w.begin_array();
  int64_t time = 0;
  // The average gap between changes. A 300 s fight with 37 changes gives 300000 / 38 = 7894 ms.
  // The product is taken in 64 bits, and the zero case avoids a needless division.
  int64_t step = changes > 0 ? int64_t{duration_s_} * 1000 / (changes + 1) : 0;
  for (int i = 0; i <= changes; ++i) {
    w.begin_array();
    w.integer(time);
    w.integer(uniform(lo, hi));
    w.end_array();
    // Drawing from 1 to twice the step keeps the average at about one step. The lower bound makes
    // times strictly increase, and the floor of 2 keeps the range valid when step is 0.
    time += uniform(1, std::max<int64_t>(step * 2, 2));
  }
  w.end_array();
}

void Content::damage_dist(Writer& w, int entries) {
  w.begin_array();
  for (int i = 0; i < entries; ++i) {
    // Drawn first because crit, flank and againstMoving below use it as their upper limit, so none
    // of these counts can exceed the hits.
    int64_t hits = uniform(1, 400);
    w.begin_object();
    w.member("totalDamage", uniform(1000, 4000000));
    w.member("totalBreakbarDamage", real(0, 300));
    // The ranges of min and max meet at 900, so min is never above max.
    w.member("min", uniform(1, 900));
    w.member("max", uniform(900, 30000));
    w.member("hits", hits);
    w.member("connectedHits", hits);
    w.member("crit", uniform(0, hits));
    w.member("glance", int64_t{0});
    w.member("flank", uniform(0, hits));
    w.member("againstMoving", uniform(0, hits));
    w.member("missed", int64_t{0});
    w.member("invulned", int64_t{0});
    w.member("interrupted", int64_t{0});
    w.member("evaded", int64_t{0});
    w.member("blocked", int64_t{0});
    w.member("shieldDamage", int64_t{0});
    w.member("critDamage", uniform(0, 2000000));
    // Wraps round when there are more entries than skills, so an id can then occur more than once
    // in a list.
    w.member("id", skill_ids_[static_cast<size_t>(i) % skill_ids_.size()]);
    // Entries 0, 4, 8 and so on are indirect: 5 of 18, or 6 of 22.
    w.member("indirectDamage", i % 4 == 0);
    w.end_object();
  }
  w.end_array();
}

// Writes an object that maps player names to figures, taking players from the front of the list.
// Zero sources give an empty object, not a missing member.
void Content::buff_data_map(Writer& w, std::string_view name, int sources) {
  w.key(name);
  w.begin_object();
  // Capped at the number of players, so a caller may ask for ten sources in a smaller squad.
  for (int i = 0; i < sources && i < static_cast<int>(options_.players.size()); ++i)
    w.member(options_.players[static_cast<size_t>(i)].name, real(0, 40));
  w.end_object();
}

// The index must be below the number of players. The order of the calls here fixes both the order
// of members and which draws each one receives, so moving a block changes the figures as well as
// the layout.
void Content::write_player(Writer& w, size_t index) {
  const Player& player = options_.players[index];
  w.begin_object();
  w.member("account", player.account);
  w.member("name", player.name);
  w.member("profession", player.profession);
  w.member("group", player.group);
  w.member("hasCommanderTag", player.commander);
  if (!player.guild_id.empty()) w.member("guildID", player.guild_id);
  w.member("friendlyNPC", false);
  w.member("notInSquad", false);
  w.member("isFake", false);
  w.member("isEnglobed", false);
  w.member("toughness", uniform(0, 10));
  w.member("healing", uniform(0, 10));
  w.member("concentration", uniform(0, 10));
  w.member("condition", uniform(0, 10));
  w.member("hitboxWidth", int64_t{48});
  w.member("hitboxHeight", int64_t{240});
  // Derived from the index to be distinct for each player: index 3 gives 1003.
  w.member("instanceID", int64_t{1000 + static_cast<int64_t>(index)});
  w.member("teamID", int64_t{706});
  w.member("firstAware", int64_t{0});
  // Ends 125 ms after the fight's nominal length: 300 s gives 300125.
  w.member("lastAware", int64_t{duration_s_} * 1000 + 125);
  w.key("weapons");
  w.begin_array();
  for (const char* weapon : {"Greatsword", "2Hand", "Sword", "Focus"}) w.text(weapon);
  w.end_array();
  w.key("activeTimes");
  w.begin_array();
  for (const Phase& phase : phases_) w.integer(int64_t{phase_seconds(phase)} * 1000);
  w.end_array();
  write_player_stats(w);
  write_player_series(w);
  write_player_buffs(w);
  write_player_rotation(w);
  w.key("consumables");
  w.begin_array();
  for (int64_t id : {10692, 9443}) {
    w.begin_object();
    w.member("stack", int64_t{1});
    w.member("duration", int64_t{3600000});
    w.member("time", int64_t{0});
    w.member("id", id);
    w.end_object();
  }
  w.end_array();
  w.key("minions");
  w.begin_array();
  for (int m = 0; m < 2; ++m) {
    w.begin_object();
    w.member("name", m == 0 ? "Clone" : "Phantasmal Duelist");
    w.member("id", int64_t{8108 + m});
    for (const char* key : {"totalDamage", "totalBreakbarDamage", "totalShieldDamage"}) {
      w.key(key);
      w.begin_array();
      for (size_t p = 0; p < phases_.size(); ++p) w.integer(uniform(0, 100000));
      w.end_array();
    }
    // Target lists have one more level than the plain ones: the outer list is per target and the
    // inner one per phase. There is a single target, so the outer list has one item.
    w.key("totalTargetDamage");
    w.begin_array();
    w.begin_array();
    for (size_t p = 0; p < phases_.size(); ++p) w.integer(uniform(0, 100000));
    w.end_array();
    w.end_array();
    w.key("totalDamageDist");
    w.begin_array();
    for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 2);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.key("deathRecap");
  w.begin_array();
  w.begin_object();
  // Half the fight in milliseconds: 300 s gives 150000.
  w.member("deathTime", int64_t{duration_s_} * 500);
  w.key("toDown");
  w.begin_array();
  for (int i = 0; i < 10; ++i) {
    w.begin_object();
    w.member("id", skill_ids_[static_cast<size_t>(i)]);
    // Hits run backwards from the time of death in 10 ms steps, here 150000, 149990 and down to
    // 149910.
    w.member("time", int64_t{duration_s_} * 500 - 10 * i);
    w.member("src", options_.fight_name);
    w.member("damage", uniform(100, 9000));
    w.member("indirectDamage", false);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.end_array();
  write_replay(w);
  w.end_object();
}

// Each block holds one object per phase. The blocks for targets repeat the same object shape
// inside the extra per-target list.
void Content::write_player_stats(Writer& w) {
  static const char* dps_keys[] = {"dps", "damage", "condiDps", "condiDamage", "powerDps", "powerDamage", "breakbarDamage",
                                   "actorDps", "actorDamage", "actorCondiDps", "actorCondiDamage", "actorPowerDps",
                                   "actorPowerDamage", "actorBreakbarDamage"};
  // Each figure is a separate draw, so totals such as damage are not the sum of their power and
  // condition parts.
  auto dps = [&] {
    w.begin_object();
    for (const char* key : dps_keys) {
      // The first letter is left out of the search text so that it matches both breakbarDamage and
      // actorBreakbarDamage. These two get fractions; the other keys get whole numbers.
      if (std::string_view(key).find("reakbar") != std::string_view::npos) w.member(key, real(0, 900));
      else w.member(key, uniform(0, 9000000));
    }
    w.end_object();
  };
  w.key("dpsAll");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) dps();
  w.end_array();
  w.key("dpsTargets");
  w.begin_array();
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) dps();
  w.end_array();
  w.end_array();
  static const char* stats_int[] = {"againstDownedCount", "connectedConditionAbove90HPCount", "connectedConditionCount",
                                    "connectedDamageCount", "connectedDirectDamageCount", "connectedLifeLeechCount",
                                    "connectedPowerAbove90HPCount", "connectedPowerCount", "critableDirectDamageCount",
                                    "directDamageCount", "swapCount", "totalDamageCount"};
  static const char* stats_num[] = {"againstDownedDamage", "againstMovingRate", "appliedCrowdControl", "appliedCrowdControlDuration",
                                    "avgActiveBoons", "avgActiveConditions", "avgBoons", "avgConditions", "blocked",
                                    "connectedConditionAbove90HPDamage", "connectedConditionDamage", "connectedDirectDmg",
                                    "connectedDmg", "connectedLifeLeechDamage", "connectedPowerAbove90HPDamage",
                                    "connectedPowerDamage", "criticalDmg", "criticalRate", "directDmg", "distToCom",
                                    "downContribution", "downed", "evaded", "flankingRate", "glanceRate", "interrupts",
                                    "invulned", "killed", "missed", "saved", "skillCastUptime", "skillCastUptimeNoAA",
                                    "stackDist", "timeSaved", "timeWasted", "totalDmg", "wasted"};
  // The two key lists decide the number format: the first is written as integers, the second as
  // floats that usually have a fraction.
  auto stats = [&](bool all) {
    w.begin_object();
    for (const char* key : stats_int) w.member(key, uniform(0, 3000));
    for (const char* key : stats_num) w.member(key, real(0, 1000));
    if (!all) w.member("stackDist", -0.0);
    w.end_object();
  };
  w.key("statsAll");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) stats(true);
  w.end_array();
  w.key("statsTargets");
  w.begin_array();
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) stats(false);
  w.end_array();
  w.end_array();
  static const char* defense_int[] = {"blockedCount", "breakbarDamageTakenCount", "conditionCleanses", "conditionDamageTakenCount",
                                      "damageBarrierCount", "damageTakenCount", "dcCount", "deadCount", "dodgeCount", "downCount",
                                      "downedDamageTakenCount", "evadedCount", "interruptedCount", "invulnedCount",
                                      "lifeLeechDamageTakenCount", "missedCount", "powerDamageTakenCount", "strikeDamageTakenCount"};
  static const char* defense_num[] = {"boonStrips", "boonStripsTime", "breakbarDamageTaken", "conditionCleansesTime",
                                      "conditionDamageTaken", "damageBarrier", "damageTaken", "dcDuration", "deadDuration",
                                      "downDuration", "downedDamageTaken", "lifeLeechDamageTaken", "powerDamageTaken",
                                      "receivedCrowdControl", "receivedCrowdControlDuration", "removedStunDuration",
                                      "strikeDamageTaken", "stunBreak"};
  w.key("defenses");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) {
    w.begin_object();
    // Both defense lists are written as whole numbers and differ only in range, up to 40 for the
    // first and up to 500000 for the second.
    for (const char* key : defense_int) w.member(key, uniform(0, 40));
    for (const char* key : defense_num) w.member(key, uniform(0, 500000));
    w.end_object();
  }
  w.end_array();
  w.key("support");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) {
    w.begin_object();
    // Counts are whole numbers here, while the members of the next loop may carry fractions.
    for (const char* key : {"boonStripDownContribution", "boonStrips", "condiCleanse", "condiCleanseSelf", "resurrects", "stunBreak"})
      w.member(key, uniform(0, 30));
    for (const char* key : {"boonStripDownContributionTime", "boonStripsTime", "condiCleanseTime", "condiCleanseTimeSelf",
                            "removedStunDuration", "removedStunSelfDuration", "resurrectTime", "stunBreakSelf"})
      w.member(key, real(0, 20));
    w.end_object();
  }
  w.end_array();
}

// The per-second series and state lists grow with the fight's length. The damage distributions
// between them grow with the number of phases instead, so they belong mostly to the fixed part
// that generate() estimates.
void Content::write_player_series(Writer& w) {
  for (const char* series : {"damage1S", "powerDamage1S", "conditionDamage1S", "breakbarDamage1S", "damageTaken1S",
                             "powerDamageTaken1S", "conditionDamageTaken1S"}) {
    w.key(series);
    // Only damage1S passes this test: it starts with d and has the digit at index 6. In
    // damageTaken1S that place holds T, so it gets the lower rate like the rest. A new name in
    // this list needs at least seven characters if it starts with d.
    cumulative_series(w, series[0] == 'd' && series[6] == '1' ? 15000 : 3000);
  }
  w.key("breakbarDamageTaken1S");
  cumulative_series(w, 5);
  for (const char* series : {"targetDamage1S", "targetPowerDamage1S", "targetConditionDamage1S", "targetBreakbarDamage1S"}) {
    w.key(series);
    w.begin_array();
    // cumulative_series already writes the list of phases, so the array around it adds the target
    // level: target, phase, second.
    cumulative_series(w, 12000);
    w.end_array();
  }
  w.key("targetDamageDist");
  w.begin_array();
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 18);
  w.end_array();
  w.end_array();
  w.key("totalDamageDist");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 22);
  w.end_array();
  w.key("totalDamageTaken");
  w.begin_array();
  for (size_t p = 0; p < phases_.size(); ++p) damage_dist(w, 12);
  w.end_array();
  w.key("boonsStates");
  // The number of changes sets the density: one per second here, so 300 s gives 301 pairs about
  // 996 ms apart. The calls below divide the duration to get sparser lists.
  state_series(w, duration_s_, 0, 12);
  w.key("conditionsStates");
  state_series(w, duration_s_ / 3, 0, 6);
  w.key("healthPercents");
  state_series(w, duration_s_ / 2, 0, 100);
  w.key("barrierPercents");
  state_series(w, duration_s_ / 8, 0, 30);
  w.key("activeCombatMinions");
  state_series(w, duration_s_ / 10, 0, 3);
}

void Content::write_player_buffs(Writer& w) {
  // Shared by both uptime lists; the flag adds the timeline of states, which only the first list
  // carries.
  auto uptimes = [&](const char* key, bool states) {
    w.key(key);
    w.begin_array();
    for (size_t b = 0; b < boon_ids_.size() + condition_ids_.size(); ++b) {
      // One index runs over the boons and then the conditions. If there were 12 boons, index 12
      // would be the first condition.
      int64_t id = b < boon_ids_.size() ? boon_ids_[b] : condition_ids_[b - boon_ids_.size()];
      w.begin_object();
      w.member("id", id);
      w.key("buffData");
      w.begin_array();
      for (size_t p = 0; p < phases_.size(); ++p) {
        w.begin_object();
        w.member("uptime", real(0, 100));
        w.member("presence", b == 0 ? real(0, 25) : 0.0);
        // The smaller maps derive their size from this by integer division. Ten sources give 5 for
        // wasted and 3 for the last three maps; two give 1 and 0, so a condition's last three maps
        // are empty objects.
        int sources = b < boon_ids_.size() ? 10 : 2;
        buff_data_map(w, "generated", sources);
        buff_data_map(w, "overstacked", sources);
        buff_data_map(w, "wasted", sources / 2);
        buff_data_map(w, "unknownExtended", sources / 3);
        buff_data_map(w, "byExtension", sources / 3);
        buff_data_map(w, "extended", sources / 3);
        w.end_object();
      }
      w.end_array();
      if (states) {
        w.key("states");
        // The first boon is treated as one that stacks: two changes per second with values up to
        // 25. The others switch between 0 and 1 about every three seconds. Over 300 s that is 601
        // pairs against 101.
        state_series(w, b == 0 ? duration_s_ * 2 : duration_s_ / 3, 0, b == 0 ? 25 : 1);
      }
      w.end_object();
    }
    w.end_array();
  };
  uptimes("buffUptimes", true);
  uptimes("buffUptimesActive", false);
  // These eight lists share one layout and cover boons only. They describe what the player
  // generated, so they need no map of sources.
  for (const char* key : {"selfBuffs", "selfBuffsActive", "groupBuffs", "groupBuffsActive", "offGroupBuffs",
                          "offGroupBuffsActive", "squadBuffs", "squadBuffsActive"}) {
    w.key(key);
    w.begin_array();
    for (int64_t id : boon_ids_) {
      w.begin_object();
      w.member("id", id);
      w.key("buffData");
      w.begin_array();
      for (size_t p = 0; p < phases_.size(); ++p) {
        w.begin_object();
        w.member("generation", real(0, 100));
        w.member("overstack", real(0, 100));
        w.member("wasted", real(0, 5));
        w.member("unknownExtended", 0.0);
        w.member("byExtension", 0.0);
        w.member("extended", 0.0);
        w.end_object();
      }
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }
  for (const char* key : {"buffVolumes", "buffVolumesActive"}) {
    w.key(key);
    w.begin_array();
    for (int64_t id : boon_ids_) {
      w.begin_object();
      w.member("id", id);
      w.key("buffVolumeData");
      w.begin_array();
      for (size_t p = 0; p < phases_.size(); ++p) {
        w.begin_object();
        w.member("incoming", real(0, 300));
        w.member("incomingByExtension", 0.0);
        w.member("incomingByUnknownExtension", 0.0);
        buff_data_map(w, "incomingBy", 5);
        // Zero sources keep the member present with an empty object.
        buff_data_map(w, "incomingByExtensionBy", 0);
        w.end_object();
      }
      w.end_array();
      w.end_object();
    }
    w.end_array();
  }
  w.key("damageModifiers");
  w.begin_array();
  for (int m = 0; m < 8; ++m) {
    w.begin_object();
    w.member("id", int64_t{-1000 - m});
    // The inner list repeats the name of the outer one: the outer has an item per modifier, the
    // inner an item per phase.
    w.key("damageModifiers");
    w.begin_array();
    for (size_t p = 0; p < phases_.size(); ++p) {
      w.begin_object();
      w.member("hitCount", uniform(0, 900));
      // Starts where the range of hitCount ends, so the total is never below it.
      w.member("totalHitCount", uniform(900, 1800));
      w.member("damageGain", real(0, 200000));
      w.member("totalDamage", uniform(0, 9000000));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

void Content::write_player_rotation(Writer& w) {
  // About one cast every 0.8 s, spread over the skills of the build.
  w.key("rotation");
  w.begin_array();
  // Multiplied before dividing to keep precision: 300 s gives 375 casts.
  int casts = duration_s_ * 5 / 4;
  // With 25 skills, 375 casts give 15 each; a remainder is dropped. The minimum of 1 matters in
  // short fights: 10 s gives 12 casts, which 25 skills would round down to none.
  int per_skill = std::max(1, casts / static_cast<int>(skill_ids_.size()));
  for (int64_t id : skill_ids_) {
    w.begin_object();
    w.member("id", id);
    w.key("skills");
    w.begin_array();
    for (int c = 0; c < per_skill; ++c) {
      w.begin_object();
      // Each start is drawn on its own, so the casts of a skill are not in time order.
      w.member("castTime", uniform(0, int64_t{duration_s_} * 1000));
      w.member("duration", uniform(0, 3000));
      w.member("timeGained", uniform(-200, 200));
      w.member("quickness", real(0, 1));
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
}

// Positions and orientations use the same sample count, so item i of both lists belongs to the
// same moment, i * 150 ms. A 300 s fight has 2000 samples.
void Content::write_replay(Writer& w) {
  // A position every 150 ms.
  int samples = duration_s_ * 1000 / 150;
  w.key("combatReplayData");
  w.begin_object();
  w.member("start", int64_t{0});
  w.member("end", int64_t{duration_s_} * 1000);
  w.member("iconURL", "https://wiki.guildwars2.com/images/thumb/7/73/Firebrand_tango_icon_20px.png");
  w.key("positions");
  w.begin_array();
  // A random walk: each axis moves by at most 3 per sample, which keeps neighbouring positions
  // close together.
  double x = 800, y = 800;
  for (int i = 0; i < samples; ++i) {
    x += real(-3, 3);
    y += real(-3, 3);
    w.begin_array();
    // Only the written value is rounded; x keeps its full precision for the next step. Without
    // rounding, the shortest exact text could take some 17 digits and swell the document.
    w.number(std::round(x * 10) / 10);
    w.number(std::round(y * 10) / 10);
    w.end_array();
  }
  w.end_array();
  w.key("orientations");
  w.begin_array();
  for (int i = 0; i < samples; ++i) w.number(std::round(real(-180, 180) * 100) / 100);
  w.end_array();
  w.key("down");
  w.begin_array();
  // A list of [start, end] pairs with one entry, from 40 % to 45 % of the fight: 120000 to 135000
  // ms for 300 s.
  w.begin_array();
  w.integer(int64_t{duration_s_} * 400);
  w.integer(int64_t{duration_s_} * 450);
  w.end_array();
  w.end_array();
  w.key("dead");
  w.begin_array();
  w.end_array();
  w.end_object();
}

}  // namespace brenk::ei_json_gen
