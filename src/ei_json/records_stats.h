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
  int64_t against_downed_count_ = 0;
  double against_downed_damage_ = 0.0;
  double against_moving_rate_ = 0.0;
  double applied_crowd_control_ = 0.0;
  double applied_crowd_control_down_contribution_ = 0.0;
  double applied_crowd_control_duration_ = 0.0;
  double applied_crowd_control_duration_down_contribution_ = 0.0;
  double avg_active_boons_ = 0.0;
  double avg_active_conditions_ = 0.0;
  double avg_boons_ = 0.0;
  double avg_conditions_ = 0.0;
  double blocked_ = 0.0;
  int64_t connected_condition_above_90hp_count_ = 0;
  double connected_condition_above_90hp_damage_ = 0.0;
  int64_t connected_condition_count_ = 0;
  double connected_condition_damage_ = 0.0;
  int64_t connected_damage_count_ = 0;
  int64_t connected_direct_damage_count_ = 0;
  double connected_direct_dmg_ = 0.0;
  double connected_dmg_ = 0.0;
  int64_t connected_life_leech_count_ = 0;
  double connected_life_leech_damage_ = 0.0;
  int64_t connected_power_above_90hp_count_ = 0;
  double connected_power_above_90hp_damage_ = 0.0;
  int64_t connected_power_count_ = 0;
  double connected_power_damage_ = 0.0;
  int64_t critable_direct_damage_count_ = 0;
  double critical_dmg_ = 0.0;
  double critical_rate_ = 0.0;
  int64_t direct_damage_count_ = 0;
  double direct_dmg_ = 0.0;
  double dist_to_com_ = 0.0;
  double down_contribution_ = 0.0;
  double downed_ = 0.0;
  double evaded_ = 0.0;
  double flanking_rate_ = 0.0;
  double glance_rate_ = 0.0;
  double interrupts_ = 0.0;
  double invulned_ = 0.0;
  double killed_ = 0.0;
  double missed_ = 0.0;
  double saved_ = 0.0;
  double skill_cast_uptime_ = 0.0;
  double skill_cast_uptime_no_aa_ = 0.0;
  double stack_dist_ = 0.0;
  int64_t swap_count_ = 0;
  double time_saved_ = 0.0;
  double time_wasted_ = 0.0;
  int64_t total_damage_count_ = 0;
  double total_dmg_ = 0.0;
  double wasted_ = 0.0;
  bool operator==(const StatsAll&) const = default;
};

//! Damage and damage per second of one phase (Players::dps_all_).
struct DpsAll {
  double actor_breakbar_damage_ = 0.0;
  double actor_condi_damage_ = 0.0;
  double actor_condi_dps_ = 0.0;
  double actor_damage_ = 0.0;
  double actor_dps_ = 0.0;
  double actor_power_damage_ = 0.0;
  double actor_power_dps_ = 0.0;
  double breakbar_damage_ = 0.0;
  double condi_damage_ = 0.0;
  double condi_dps_ = 0.0;
  double damage_ = 0.0;
  double dps_ = 0.0;
  double power_damage_ = 0.0;
  double power_dps_ = 0.0;
  bool operator==(const DpsAll&) const = default;
};

//! Damage taken, avoidance, downs and deaths of one phase (Players::defenses_).
struct Defenses {
  int64_t blocked_count_ = 0;
  double boon_strips_ = 0.0;
  double boon_strips_time_ = 0.0;
  double breakbar_damage_taken_ = 0.0;
  int64_t breakbar_damage_taken_count_ = 0;
  int64_t condition_cleanses_ = 0;
  double condition_cleanses_time_ = 0.0;
  double condition_damage_taken_ = 0.0;
  int64_t condition_damage_taken_count_ = 0;
  double damage_barrier_ = 0.0;
  int64_t damage_barrier_count_ = 0;
  double damage_taken_ = 0.0;
  int64_t damage_taken_count_ = 0;
  int64_t dc_count_ = 0;
  double dc_duration_ = 0.0;
  int64_t dead_count_ = 0;
  double dead_duration_ = 0.0;
  int64_t dodge_count_ = 0;
  int64_t down_count_ = 0;
  double down_duration_ = 0.0;
  double downed_damage_taken_ = 0.0;
  int64_t downed_damage_taken_count_ = 0;
  int64_t evaded_count_ = 0;
  int64_t interrupted_count_ = 0;
  int64_t invulned_count_ = 0;
  double life_leech_damage_taken_ = 0.0;
  int64_t life_leech_damage_taken_count_ = 0;
  int64_t missed_count_ = 0;
  double power_damage_taken_ = 0.0;
  int64_t power_damage_taken_count_ = 0;
  double received_crowd_control_ = 0.0;
  double received_crowd_control_duration_ = 0.0;
  double removed_stun_duration_ = 0.0;
  double strike_damage_taken_ = 0.0;
  int64_t strike_damage_taken_count_ = 0;
  double stun_break_ = 0.0;
  bool operator==(const Defenses&) const = default;
};

//! One record of outgoing healing figures.
struct OutgoingHealing {
  double actor_conversion_healing_ = 0.0;
  double actor_conversion_hps_ = 0.0;
  double actor_downed_healing_ = 0.0;
  double actor_downed_hps_ = 0.0;
  double actor_healing_ = 0.0;
  double actor_healing_power_healing_ = 0.0;
  double actor_healing_power_hps_ = 0.0;
  double actor_hps_ = 0.0;
  double actor_hybrid_healing_ = 0.0;
  double actor_hybrid_hps_ = 0.0;
  double conversion_healing_ = 0.0;
  double conversion_hps_ = 0.0;
  double downed_healing_ = 0.0;
  double downed_hps_ = 0.0;
  double healing_ = 0.0;
  double healing_power_healing_ = 0.0;
  double healing_power_hps_ = 0.0;
  double hps_ = 0.0;
  double hybrid_healing_ = 0.0;
  double hybrid_hps_ = 0.0;
  bool operator==(const OutgoingHealing&) const = default;
};

//! One record of received healing figures.
struct IncomingHealing {
  double conversion_healed_ = 0.0;
  double downed_healed_ = 0.0;
  double healed_ = 0.0;
  double healing_power_healed_ = 0.0;
  double hybrid_healed_ = 0.0;
  bool operator==(const IncomingHealing&) const = default;
};

//! A player's healing figures (Players::ext_healing_stats_); also the element
//! type of a minion's combatReplayData.
struct ExtHealingStats {
  AnyTable allied_conversion_healing_healing_1s_;
  AnyTable allied_healing_1s_;
  AnyTable allied_healing_dist_;
  AnyTable allied_healing_power_healing_1s_;
  AnyTable allied_hybrid_healing_1s_;
  NumberTable conversion_healing_healing_1s_;
  NumberTable conversion_healing_healing_received_1s_;
  NumberTable healing_1s_;
  NumberTable healing_power_healing_1s_;
  NumberTable healing_power_healing_received_1s_;
  NumberTable healing_received_1s_;
  NumberTable hybrid_healing_1s_;
  NumberTable hybrid_healing_received_1s_;
  std::vector<IncomingHealing> incoming_healing_;
  std::vector<OutgoingHealing> outgoing_healing_;
  AnyTable outgoing_healing_allies_;
  AnyTable total_healing_dist_;
  AnyTable total_incoming_healing_dist_;
  bool operator==(const ExtHealingStats&) const = default;
};

//! A minion's healing figures (Minions::ext_healing_stats_).
struct ExtHealingStats1 {
  AnyTable allied_healing_dist_;
  NumberTable total_allied_healing_;
  std::vector<double> total_healing_;
  AnyTable total_healing_dist_;
  std::vector<double> total_incoming_healing_;
  AnyTable total_incoming_healing_dist_;
  bool operator==(const ExtHealingStats1&) const = default;
};

//! A player's combat replay data (Players::combat_replay_data_).
struct CombatReplayData {
  NumberTable dc_;
  AnyList dead_;
  AnyList down_;
  double end_ = 0.0;
  std::string icon_url_;
  NumberList orientations_;
  NumberTable positions_;
  double start_ = 0.0;
  bool operator==(const CombatReplayData&) const = default;
};

//! One cast (Rotation::skills_).
struct Skills {
  double cast_time_ = 0.0;
  double duration_ = 0.0;
  double quickness_ = 0.0;
  double time_gained_ = 0.0;
  bool operator==(const Skills&) const = default;
};

//! One skill's casts by a minion (Minions::rotation_).
struct Rotation {
  int64_t id_ = 0;
  std::vector<Skills> skills_;
  bool operator==(const Rotation&) const = default;
};

//! One minion of a player; also the element type of the player's own
//! rotation, whose casts are therefore not kept.
struct Minions {
  std::vector<ExtHealingStats> combat_replay_data_;
  ExtHealingStats1 ext_healing_stats_;
  int64_t id_ = 0;
  std::string name_;
  std::vector<Rotation> rotation_;
  AnyTable target_damage_dist_;
  std::vector<double> total_breakbar_damage_;
  std::vector<double> total_breakbar_damage_taken_;
  std::vector<double> total_damage_;
  AnyTable total_damage_dist_;
  std::vector<double> total_damage_taken_;
  AnyTable total_damage_taken_dist_;
  std::vector<double> total_shield_damage_;
  std::vector<double> total_shield_damage_taken_;
  NumberTable total_target_breakbar_damage_;
  NumberTable total_target_damage_;
  NumberTable total_target_shield_damage_;
  bool operator==(const Minions&) const = default;
};

//! One consumable entry (Players::consumables_).
struct Consumables {
  double duration_ = 0.0;
  int64_t id_ = 0;
  double stack_ = 0.0;
  double time_ = 0.0;
  bool operator==(const Consumables&) const = default;
};

//! One weapon set (Players::weapon_sets_).
struct WeaponSets {
  std::vector<double> timeframe_;
  std::vector<std::string> weapons_;
  bool operator==(const WeaponSets&) const = default;
};

//! Support figures of one phase (Players::support_).
struct Support {
  int64_t boon_strip_down_contribution_ = 0;
  double boon_strip_down_contribution_time_ = 0.0;
  int64_t boon_strips_ = 0;
  double boon_strips_time_ = 0.0;
  int64_t condi_cleanse_ = 0;
  int64_t condi_cleanse_self_ = 0;
  double condi_cleanse_time_ = 0.0;
  double condi_cleanse_time_self_ = 0.0;
  double removed_stun_duration_ = 0.0;
  double removed_stun_self_duration_ = 0.0;
  double resurrect_time_ = 0.0;
  int64_t resurrects_ = 0;
  int64_t stun_break_ = 0;
  double stun_break_self_ = 0.0;
  bool operator==(const Support&) const = default;
};

}  // namespace brenk::ei_json
