// src/ei_json/records_entries.h
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ei_json/records_buffs.h"
#include "ei_json/records_descriptions.h"
#include "ei_json/records_stats.h"
#include "ei_json/values.h"

// The entries of a report's players, targets and phases lists.
namespace brenk::ei_json {

//! One player of the fight (JsonLog::players_).
struct Players {
  std::string account_;
  NumberTable active_combat_minions_;
  std::vector<double> active_times_;
  NumberTable barrier_percents_;
  NumberTable boons_states_;
  AnyList breakbar_damage_taken_1s_;
  std::vector<BuffUptimes> buff_uptimes_;
  std::vector<BuffUptimes> buff_uptimes_active_;
  std::vector<BuffVolumes> buff_volumes_;
  std::vector<BuffVolumes> buff_volumes_active_;
  CombatReplayData combat_replay_data_;
  int64_t concentration_ = 0;
  int64_t condition_ = 0;
  NumberTable condition_damage_1s_;
  NumberTable condition_damage_taken_1s_;
  AnyList conditions_states_;
  std::vector<Consumables> consumables_;
  NumberTable damage_1s_;
  std::vector<DamageModifiers> damage_modifiers_;
  AnyTable damage_modifiers_target_;
  NumberTable damage_taken_1s_;
  std::vector<Defenses> defenses_;
  std::vector<DpsAll> dps_all_;
  AnyTable dps_targets_;
  ExtHealingStats ext_healing_stats_;
  int64_t first_aware_ = 0;
  bool friendly_npc_ = false;
  int64_t group_ = 0;
  std::string guild_id_;
  bool has_commander_tag_ = false;
  int64_t healing_ = 0;
  NumberTable health_percents_;
  int64_t hitbox_height_ = 0;
  int64_t hitbox_width_ = 0;
  AnyList incoming_damage_modifiers_;
  AnyTable incoming_damage_modifiers_target_;
  int64_t instance_id_ = 0;
  bool is_englobed_ = false;
  bool is_fake_ = false;
  int64_t last_aware_ = 0;
  std::vector<Minions> minions_;
  std::string name_;
  bool not_in_squad_ = false;
  NumberTable power_damage_1s_;
  NumberTable power_damage_taken_1s_;
  std::string profession_;
  std::vector<Minions> rotation_;
  std::vector<SelfBuffVolumes> self_buff_volumes_;
  std::vector<SelfBuffVolumes> self_buff_volumes_active_;
  std::vector<SelfBuffs> self_buffs_;
  std::vector<SelfBuffs> self_buffs_active_;
  std::vector<StatsAll> stats_all_;
  AnyTable stats_targets_;
  std::vector<Support> support_;
  AnyTable target_condition_damage_1s_;
  AnyTable target_damage_1s_;
  AnyTable target_damage_dist_;
  AnyTable target_power_damage_1s_;
  int64_t team_id_ = 0;
  AnyTable total_damage_dist_;
  AnyTable total_damage_taken_;
  int64_t total_health_ = 0;
  int64_t toughness_ = 0;
  std::vector<WeaponSets> weapon_sets_;
  std::vector<std::string> weapons_;
  // Read from the object form only (not part of the array form): the
  // generation a player gave to its group, to other groups and to the squad.
  std::vector<SelfBuffs> group_buffs_;
  std::vector<SelfBuffs> group_buffs_active_;
  std::vector<SelfBuffs> off_group_buffs_;
  std::vector<SelfBuffs> off_group_buffs_active_;
  std::vector<SelfBuffs> squad_buffs_;
  std::vector<SelfBuffs> squad_buffs_active_;
  bool operator==(const Players&) const = default;
};

//! One target of the encounter (JsonLog::targets_).
struct Targets {
  double barrier_percent_ = 0.0;
  NumberTable barrier_percents_;
  AnyList boons_states_;
  NumberTable breakbar_percents_;
  std::vector<BuffVolumes1> buff_volumes_;
  std::vector<Buffs> buffs_;
  Buffs combat_replay_data_;
  double concentration_ = 0.0;
  double condition_ = 0.0;
  NumberTable condition_damage_1s_;
  NumberTable conditions_states_;
  NumberTable damage_1s_;
  std::vector<Buffs> defenses_;
  std::vector<Buffs> dps_all_;
  bool enemy_player_ = false;
  double final_barrier_ = 0.0;
  double final_health_ = 0.0;
  double first_aware_ = 0.0;
  double healing_ = 0.0;
  double health_percent_burned_ = 0.0;
  NumberTable health_percents_;
  double hitbox_height_ = 0.0;
  double hitbox_width_ = 0.0;
  double id_ = 0.0;
  double instance_id_ = 0.0;
  bool is_fake_ = false;
  double last_aware_ = 0.0;
  std::string name_;
  NumberTable power_damage_1s_;
  std::vector<Buffs> stats_all_;
  double team_id_ = 0.0;
  AnyTable total_damage_dist_;
  AnyTable total_damage_taken_;
  double total_health_ = 0.0;
  double toughness_ = 0.0;
  bool operator==(const Targets&) const = default;
};

//! One phase of the fight (JsonLog::phases_).
struct Phases {
  bool breakbar_phase_ = false;
  double end_ = 0.0;
  std::string name_;
  std::string phase_type_;
  AnyList secondary_targets_;
  double start_ = 0.0;
  //! Positions of phases in JsonLog::phases_, as the parser writes them (floats).
  std::vector<double> sub_phases_;
  TextMap<std::string> target_priorities_;
  std::vector<double> targets_;
  bool operator==(const Phases&) const = default;
};

}  // namespace brenk::ei_json
