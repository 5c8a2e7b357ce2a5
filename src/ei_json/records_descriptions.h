// src/ei_json/records_descriptions.h
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ei_json/values.h"

// Log metadata and the description maps of a report: the extensions used,
// the combat replay's metadata, and the entries of skillMap, buffMap and
// damageModMap, with a player's damage-modifier figures.
namespace brenk::ei_json {

//! One element of JsonLog::used_extensions_ ("usedExtensions").
struct UsedExtensions {
  std::string name_;
  double revision_ = 0.0;
  std::vector<std::string> running_extension_;
  double signature_ = 0.0;
  std::string version_;
  bool operator==(const UsedExtensions&) const = default;
};

//! One element of CombatReplayMetaData::maps_.
struct Maps {
  std::vector<int64_t> interval_;
  std::vector<double> position_;
  std::string url_;
  bool operator==(const Maps&) const = default;
};

//! JsonLog::combat_replay_meta_data_ ("combatReplayMetaData").
struct CombatReplayMetaData {
  double inch_to_pixel_ = 0.0;
  std::vector<Maps> maps_;
  int64_t polling_rate_ = 0;
  std::vector<int64_t> sizes_;
  bool operator==(const CombatReplayMetaData&) const = default;
};

//! A value of JsonLog::skill_map_ ("skillMap").
struct SkillMapEntry {
  bool auto_attack_ = false;
  bool can_crit_ = false;
  bool conversion_based_healing_ = false;
  bool hybrid_healing_ = false;
  std::string icon_;
  bool is_gear_proc_ = false;
  bool is_instant_cast_ = false;
  bool is_not_accurate_ = false;
  bool is_swap_ = false;
  bool is_trait_proc_ = false;
  bool is_unconditional_proc_ = false;
  std::string name_;
  bool operator==(const SkillMapEntry&) const = default;
};

//! A value of JsonLog::damage_mod_map_ ("damageModMap").
struct DamageModMapEntry {
  bool approximate_ = false;
  std::string description_;
  std::string icon_;
  bool incoming_ = false;
  bool is_counter_ = false;
  std::string name_;
  bool non_multiplier_ = false;
  bool skill_based_ = false;
  bool operator==(const DamageModMapEntry&) const = default;
};

//! One element of DamageModifiers::damage_modifiers_.
struct DamageModifiers1 {
  double damage_gain_ = 0.0;
  int64_t hit_count_ = 0;
  double total_damage_ = 0.0;
  int64_t total_hit_count_ = 0;
  bool operator==(const DamageModifiers1&) const = default;
};

//! One element of Players::damage_modifiers_.
struct DamageModifiers {
  std::vector<DamageModifiers1> damage_modifiers_;
  int64_t id_ = 0;
  bool operator==(const DamageModifiers&) const = default;
};

//! A value of JsonLog::buff_map_ ("buffMap").
struct BuffMapEntry {
  std::string classification_;
  bool conversion_based_healing_ = false;
  std::vector<std::string> descriptions_;
  bool hybrid_healing_ = false;
  std::string icon_;
  std::string name_;
  bool stacking_ = false;
  bool operator==(const BuffMapEntry&) const = default;
};

//! JsonLog::personal_buffs_ and personal_damage_mods_: profession or
//! specialisation name ("Tempest", "Firebrand", ...) to the ids listed for it.
using PersonalBuffs = TextMap<std::vector<double>>;

}  // namespace brenk::ei_json
