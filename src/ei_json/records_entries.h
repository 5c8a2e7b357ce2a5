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
  // The reader writes only the members it meets, so a missing field keeps the initial value given
  // here. Afterwards an absent number cannot be told from 0, nor an absent list from an empty one.
  std::string account;
  NumberTable active_combat_minions;
  std::vector<double> active_times;
  NumberTable barrier_percents;
  NumberTable boons_states;
  // The elements may be any JSON values, unlike the number tables around it, so code that uses
  // them must check their kinds itself.
  AnyList breakbar_damage_taken_1s;
  std::vector<BuffUptimes> buff_uptimes;
  std::vector<BuffUptimes> buff_uptimes_active;
  std::vector<BuffVolumes> buff_volumes;
  std::vector<BuffVolumes> buff_volumes_active;
  CombatReplayData combat_replay_data;
  // The reader's integer slot refuses floats, even 1.0, and values outside the int64_t range. The
  // member of the same name in Targets is a double and takes both.
  int64_t concentration = 0;
  int64_t condition = 0;
  NumberTable condition_damage_1s;
  NumberTable condition_damage_taken_1s;
  AnyList conditions_states;
  std::vector<Consumables> consumables;
  NumberTable damage_1s;
  std::vector<DamageModifiers> damage_modifiers;
  // Only the outer two list levels are fixed; what stands in an inner list may be any JSON value.
  AnyTable damage_modifiers_target;
  NumberTable damage_taken_1s;
  std::vector<Defenses> defenses;
  std::vector<DpsAll> dps_all;
  AnyTable dps_targets;
  ExtHealingStats ext_healing_stats;
  int64_t first_aware = 0;
  bool friendly_npc = false;
  int64_t group = 0;
  std::string guild_id;
  bool has_commander_tag = false;
  int64_t healing = 0;
  NumberTable health_percents;
  int64_t hitbox_height = 0;
  int64_t hitbox_width = 0;
  AnyList incoming_damage_modifiers;
  AnyTable incoming_damage_modifiers_target;
  int64_t instance_id = 0;
  bool is_englobed = false;
  bool is_fake = false;
  int64_t last_aware = 0;
  std::vector<Minions> minions;
  std::string name;
  bool not_in_squad = false;
  NumberTable power_damage_1s;
  NumberTable power_damage_taken_1s;
  std::string profession;
  // Uses the same record type as minions, so a change to Minions affects both lists.
  std::vector<Minions> rotation;
  std::vector<SelfBuffVolumes> self_buff_volumes;
  std::vector<SelfBuffVolumes> self_buff_volumes_active;
  std::vector<SelfBuffs> self_buffs;
  std::vector<SelfBuffs> self_buffs_active;
  std::vector<StatsAll> stats_all;
  AnyTable stats_targets;
  std::vector<Support> support;
  AnyTable target_condition_damage_1s;
  AnyTable target_damage_1s;
  AnyTable target_damage_dist;
  AnyTable target_power_damage_1s;
  int64_t team_id = 0;
  AnyTable total_damage_dist;
  AnyTable total_damage_taken;
  int64_t total_health = 0;
  int64_t toughness = 0;
  std::vector<WeaponSets> weapon_sets;
  std::vector<std::string> weapons;
  // Read from the object form only (not part of the array form): the
  // generation a player gave to its group, to other groups and to the squad.
  std::vector<SelfBuffs> group_buffs;
  // A player given in the array form leaves these lists empty, because the reader refuses elements
  // beyond the positional fields.
  std::vector<SelfBuffs> group_buffs_active;
  std::vector<SelfBuffs> off_group_buffs;
  std::vector<SelfBuffs> off_group_buffs_active;
  std::vector<SelfBuffs> squad_buffs;
  std::vector<SelfBuffs> squad_buffs_active;
  bool operator==(const Players&) const = default;
};

//! One target of the encounter (JsonLog::targets_).
struct Targets {
  double barrier_percent = 0.0;
  NumberTable barrier_percents;
  // The types are the reverse of those in Players: boons_states is an AnyList here and
  // conditions_states a NumberTable. Shared code cannot treat the two records alike.
  AnyList boons_states;
  NumberTable breakbar_percents;
  std::vector<BuffVolumes1> buff_volumes;
  std::vector<Buffs> buffs;
  // A single Buffs record, whereas Players holds a CombatReplayData under this name.
  Buffs combat_replay_data;
  double concentration = 0.0;
  double condition = 0.0;
  NumberTable condition_damage_1s;
  NumberTable conditions_states;
  NumberTable damage_1s;
  std::vector<Buffs> defenses;
  std::vector<Buffs> dps_all;
  bool enemy_player = false;
  double final_barrier = 0.0;
  double final_health = 0.0;
  double first_aware = 0.0;
  double healing = 0.0;
  double health_percent_burned = 0.0;
  NumberTable health_percents;
  double hitbox_height = 0.0;
  double hitbox_width = 0.0;
  // As a double this is exact only up to 2^53. Like the other double members it can be NaN when
  // the input says "NaN", and the record then compares unequal even to itself.
  double id = 0.0;
  double instance_id = 0.0;
  bool is_fake = false;
  double last_aware = 0.0;
  std::string name;
  NumberTable power_damage_1s;
  std::vector<Buffs> stats_all;
  double team_id = 0.0;
  AnyTable total_damage_dist;
  AnyTable total_damage_taken;
  double total_health = 0.0;
  double toughness = 0.0;
  bool operator==(const Targets&) const = default;
};

//! One phase of the fight (JsonLog::phases_).
struct Phases {
  bool breakbar_phase = false;
  double end = 0.0;
  std::string name;
  std::string phase_type;
  AnyList secondary_targets;
  double start = 0.0;
  //! Positions of phases in JsonLog::phases_, as the parser writes them (floats).
  std::vector<double> sub_phases;
  TextMap<std::string> target_priorities;
  // Stored as read, without a check for whole, negative or non-finite numbers, so test the range
  // before using one as an index.
  std::vector<double> targets;
  bool operator==(const Phases&) const = default;
};

}  // namespace brenk::ei_json
