// src/ei_json/records_stats.h
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ei_json/values.h"

// A player's statistics and the records hanging off a player entry: combat
// statistics, healing extension, replay data, minions, rotation, consumables,
// weapon sets and support figures.
namespace brenk::ei_json {

//! Offensive and positional statistics of one phase (Players::stats_all_).
struct StatsAll {
  // In this struct the members ending in _count are int64_t and the rest are double. The integer
  // type keeps a tally exact at any size it can hold, while a double represents consecutive whole
  // numbers only up to 2^53.
  int64_t against_downed_count = 0;
  double against_downed_damage = 0.0;
  double against_moving_rate = 0.0;
  double applied_crowd_control = 0.0;
  double applied_crowd_control_down_contribution = 0.0;
  double applied_crowd_control_duration = 0.0;
  double applied_crowd_control_duration_down_contribution = 0.0;
  double avg_active_boons = 0.0;
  double avg_active_conditions = 0.0;
  double avg_boons = 0.0;
  double avg_conditions = 0.0;
  // Held as double, unlike Defenses::blocked_count, which is int64_t. The same split applies to
  // evaded, missed and invulned, so code that moves figures between the two structs converts
  // between number types.
  double blocked = 0.0;
  int64_t connected_condition_above_90hp_count = 0;
  double connected_condition_above_90hp_damage = 0.0;
  int64_t connected_condition_count = 0;
  double connected_condition_damage = 0.0;
  int64_t connected_damage_count = 0;
  int64_t connected_direct_damage_count = 0;
  // The amount that goes with connected_direct_damage_count is spelled _dmg, as are connected_dmg,
  // critical_dmg, direct_dmg and total_dmg. A search for _damage alone does not find these
  // amounts.
  double connected_direct_dmg = 0.0;
  double connected_dmg = 0.0;
  int64_t connected_life_leech_count = 0;
  double connected_life_leech_damage = 0.0;
  int64_t connected_power_above_90hp_count = 0;
  double connected_power_above_90hp_damage = 0.0;
  int64_t connected_power_count = 0;
  double connected_power_damage = 0.0;
  int64_t critable_direct_damage_count = 0;
  double critical_dmg = 0.0;
  double critical_rate = 0.0;
  int64_t direct_damage_count = 0;
  double direct_dmg = 0.0;
  double dist_to_com = 0.0;
  double down_contribution = 0.0;
  double downed = 0.0;
  double evaded = 0.0;
  double flanking_rate = 0.0;
  double glance_rate = 0.0;
  double interrupts = 0.0;
  double invulned = 0.0;
  double killed = 0.0;
  double missed = 0.0;
  double saved = 0.0;
  double skill_cast_uptime = 0.0;
  double skill_cast_uptime_no_aa = 0.0;
  double stack_dist = 0.0;
  int64_t swap_count = 0;
  double time_saved = 0.0;
  double time_wasted = 0.0;
  int64_t total_damage_count = 0;
  double total_dmg = 0.0;
  double wasted = 0.0;
  // Compares member by member in declaration order. The doubles are compared exactly, without
  // tolerance, and a NaN in one of them makes a record unequal even to itself.
  bool operator==(const StatsAll&) const = default;
};

//! Damage and damage per second of one phase (Players::dps_all_).
struct DpsAll {
  // Seven actor_ figures come first and the same seven follow without the prefix. They are stored
  // independently: changing one of a pair does not update the other.
  double actor_breakbar_damage = 0.0;
  double actor_condi_damage = 0.0;
  double actor_condi_dps = 0.0;
  double actor_damage = 0.0;
  double actor_dps = 0.0;
  double actor_power_damage = 0.0;
  double actor_power_dps = 0.0;
  // Breakbar damage has no per-second partner, whereas the condi, power and overall damage figures
  // each have a dps member beside them.
  double breakbar_damage = 0.0;
  double condi_damage = 0.0;
  double condi_dps = 0.0;
  double damage = 0.0;
  double dps = 0.0;
  double power_damage = 0.0;
  double power_dps = 0.0;
  // Exact comparison matters for the rates. A dps recomputed from damage can differ in its last
  // bit and then compares unequal, just as 0.1 + 0.2 does not equal 0.3 in double arithmetic.
  bool operator==(const DpsAll&) const = default;
};

//! Damage taken, avoidance, downs and deaths of one phase (Players::defenses_).
struct Defenses {
  int64_t blocked_count = 0;
  // A double here, while Support::boon_strips is int64_t. Keep the two types apart when copying,
  // because a conversion to the integer drops any fraction: 2.5 becomes 2.
  double boon_strips = 0.0;
  double boon_strips_time = 0.0;
  double breakbar_damage_taken = 0.0;
  int64_t breakbar_damage_taken_count = 0;
  int64_t condition_cleanses = 0;
  double condition_cleanses_time = 0.0;
  double condition_damage_taken = 0.0;
  int64_t condition_damage_taken_count = 0;
  double damage_barrier = 0.0;
  int64_t damage_barrier_count = 0;
  double damage_taken = 0.0;
  int64_t damage_taken_count = 0;
  // For dc, dead and down, a count is paired with a duration. dodge_count has no duration, so code
  // looping over such pairs cannot treat it the same way.
  int64_t dc_count = 0;
  double dc_duration = 0.0;
  int64_t dead_count = 0;
  double dead_duration = 0.0;
  int64_t dodge_count = 0;
  int64_t down_count = 0;
  double down_duration = 0.0;
  double downed_damage_taken = 0.0;
  int64_t downed_damage_taken_count = 0;
  int64_t evaded_count = 0;
  int64_t interrupted_count = 0;
  int64_t invulned_count = 0;
  double life_leech_damage_taken = 0.0;
  int64_t life_leech_damage_taken_count = 0;
  int64_t missed_count = 0;
  double power_damage_taken = 0.0;
  int64_t power_damage_taken_count = 0;
  double received_crowd_control = 0.0;
  double received_crowd_control_duration = 0.0;
  double removed_stun_duration = 0.0;
  double strike_damage_taken = 0.0;
  int64_t strike_damage_taken_count = 0;
  // A double, although Support::stun_break is int64_t. The two members share a name but not a
  // type.
  double stun_break = 0.0;
  bool operator==(const Defenses&) const = default;
};

//! One record of outgoing healing figures.
struct OutgoingHealing {
  // Laid out like DpsAll: ten actor_ figures, then the same ten without the prefix, each healing
  // amount next to its hps rate. The struct derives no rate, so code that edits an amount must
  // also set the rate.
  double actor_conversion_healing = 0.0;
  double actor_conversion_hps = 0.0;
  double actor_downed_healing = 0.0;
  double actor_downed_hps = 0.0;
  double actor_healing = 0.0;
  double actor_healing_power_healing = 0.0;
  double actor_healing_power_hps = 0.0;
  double actor_hps = 0.0;
  double actor_hybrid_healing = 0.0;
  double actor_hybrid_hps = 0.0;
  double conversion_healing = 0.0;
  double conversion_hps = 0.0;
  double downed_healing = 0.0;
  double downed_hps = 0.0;
  double healing = 0.0;
  double healing_power_healing = 0.0;
  double healing_power_hps = 0.0;
  double hps = 0.0;
  double hybrid_healing = 0.0;
  double hybrid_hps = 0.0;
  bool operator==(const OutgoingHealing&) const = default;
};

//! One record of received healing figures.
struct IncomingHealing {
  // Only amounts are held here. Unlike OutgoingHealing, there are no hps rates and no actor_
  // variants.
  double conversion_healed = 0.0;
  double downed_healed = 0.0;
  double healed = 0.0;
  double healing_power_healed = 0.0;
  double hybrid_healed = 0.0;
  bool operator==(const IncomingHealing&) const = default;
};

//! A player's healing figures (Players::ext_healing_stats_); also the element
//! type of a minion's combatReplayData.
struct ExtHealingStats {
  // The allied_ members are AnyTable, while the per-second series without that prefix are
  // NumberTable. Code written for one kind of series therefore does not accept the other without
  // handling its type.
  AnyTable allied_conversion_healing_healing_1s;
  AnyTable allied_healing_1s;
  AnyTable allied_healing_dist;
  AnyTable allied_healing_power_healing_1s;
  AnyTable allied_hybrid_healing_1s;
  NumberTable conversion_healing_healing_1s;
  NumberTable conversion_healing_healing_received_1s;
  NumberTable healing_1s;
  NumberTable healing_power_healing_1s;
  NumberTable healing_power_healing_received_1s;
  NumberTable healing_received_1s;
  NumberTable hybrid_healing_1s;
  NumberTable hybrid_healing_received_1s;
  // Both lists are vectors of whole records and may be empty, so check the size before taking a
  // first element. Their lengths are independent of each other.
  std::vector<IncomingHealing> incoming_healing;
  std::vector<OutgoingHealing> outgoing_healing;
  AnyTable outgoing_healing_allies;
  AnyTable total_healing_dist;
  AnyTable total_incoming_healing_dist;
  bool operator==(const ExtHealingStats&) const = default;
};

//! A minion's healing figures (Minions::ext_healing_stats_).
struct ExtHealingStats1 {
  // Not a subset of ExtHealingStats: the totals here are flat lists of numbers or a NumberTable,
  // and only the _dist tables share names and types with the player's struct.
  AnyTable allied_healing_dist;
  NumberTable total_allied_healing;
  std::vector<double> total_healing;
  AnyTable total_healing_dist;
  std::vector<double> total_incoming_healing;
  AnyTable total_incoming_healing_dist;
  bool operator==(const ExtHealingStats1&) const = default;
};

//! A player's combat replay data (Players::combat_replay_data_).
struct CombatReplayData {
  // A NumberTable, while dead and down beside it are AnyList, so the three cannot be walked by one
  // routine typed for numbers.
  NumberTable dc;
  AnyList dead;
  AnyList down;
  // The type does not enforce an order between end and start. A default record has both at 0,
  // which gives a length of 0 - 0 = 0.
  double end = 0.0;
  std::string icon_url;
  NumberList orientations;
  NumberTable positions;
  double start = 0.0;
  bool operator==(const CombatReplayData&) const = default;
};

//! One cast (Rotation::skills_).
struct Skills {
  double cast_time = 0.0;
  double duration = 0.0;
  double quickness = 0.0;
  double time_gained = 0.0;
  bool operator==(const Skills&) const = default;
};

//! One skill's casts by a minion (Minions::rotation_).
struct Rotation {
  int64_t id = 0;
  // Equality of two Rotation records depends on the order of the casts as well as their values,
  // because vectors compare element by element.
  std::vector<Skills> skills;
  bool operator==(const Rotation&) const = default;
};

//! One minion of a player; also the element type of the player's own
//! rotation, whose casts are therefore not kept.
struct Minions {
  // The element types are held by value or in vectors that operator== compares, so
  // ExtHealingStats, ExtHealingStats1 and Rotation have to stay defined above this struct.
  std::vector<ExtHealingStats> combat_replay_data;
  ExtHealingStats1 ext_healing_stats;
  // Of the two members of Rotation, id and skills, this struct shares only id. That is why an
  // entry of the player's own rotation has no place here for its casts.
  int64_t id = 0;
  std::string name;
  std::vector<Rotation> rotation;
  AnyTable target_damage_dist;
  std::vector<double> total_breakbar_damage;
  std::vector<double> total_breakbar_damage_taken;
  std::vector<double> total_damage;
  AnyTable total_damage_dist;
  std::vector<double> total_damage_taken;
  AnyTable total_damage_taken_dist;
  std::vector<double> total_shield_damage;
  std::vector<double> total_shield_damage_taken;
  // The total_target_ figures are NumberTable, one level deeper than the flat total_ vectors
  // above, so an index into one does not carry over to the other.
  NumberTable total_target_breakbar_damage;
  NumberTable total_target_damage;
  NumberTable total_target_shield_damage;
  bool operator==(const Minions&) const = default;
};

//! One consumable entry (Players::consumables_).
struct Consumables {
  double duration = 0.0;
  int64_t id = 0;
  double stack = 0.0;
  double time = 0.0;
  bool operator==(const Consumables&) const = default;
};

//! One weapon set (Players::weapon_sets_).
struct WeaponSets {
  // Neither vector has a fixed length, and a default record has both empty. Check the size before
  // indexing either of them.
  std::vector<double> timeframe;
  std::vector<std::string> weapons;
  bool operator==(const WeaponSets&) const = default;
};

//! Support figures of one phase (Players::support_).
struct Support {
  int64_t boon_strip_down_contribution = 0;
  double boon_strip_down_contribution_time = 0.0;
  int64_t boon_strips = 0;
  double boon_strips_time = 0.0;
  int64_t condi_cleanse = 0;
  // The _self figures are separate members, not parts computed from the plain ones. The suffix
  // moves about: condi_cleanse_time_self ends in it, while removed_stun_self_duration has it in
  // the middle.
  int64_t condi_cleanse_self = 0;
  double condi_cleanse_time = 0.0;
  double condi_cleanse_time_self = 0.0;
  double removed_stun_duration = 0.0;
  double removed_stun_self_duration = 0.0;
  double resurrect_time = 0.0;
  int64_t resurrects = 0;
  int64_t stun_break = 0;
  // A double next to the int64_t stun_break, so adding the two gives a double.
  double stun_break_self = 0.0;
  bool operator==(const Support&) const = default;
};

}  // namespace brenk::ei_json
