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
  std::string name;
  double revision = 0.0;
  std::vector<std::string> running_extension;
  double signature = 0.0;
  std::string version;
  bool operator==(const UsedExtensions&) const = default;
};

//! One element of CombatReplayMetaData::maps_.
struct Maps {
  std::vector<int64_t> interval;
  std::vector<double> position;
  std::string url;
  bool operator==(const Maps&) const = default;
};

//! JsonLog::combat_replay_meta_data_ ("combatReplayMetaData").
struct CombatReplayMetaData {
  double inch_to_pixel = 0.0;
  std::vector<Maps> maps;
  int64_t polling_rate = 0;
  std::vector<int64_t> sizes;
  bool operator==(const CombatReplayMetaData&) const = default;
};

//! A value of JsonLog::skill_map_ ("skillMap").
struct SkillMapEntry {
  bool auto_attack = false;
  bool can_crit = false;
  bool conversion_based_healing = false;
  bool hybrid_healing = false;
  std::string icon;
  bool is_gear_proc = false;
  bool is_instant_cast = false;
  bool is_not_accurate = false;
  bool is_swap = false;
  bool is_trait_proc = false;
  bool is_unconditional_proc = false;
  std::string name;
  bool operator==(const SkillMapEntry&) const = default;
};

//! A value of JsonLog::damage_mod_map_ ("damageModMap").
struct DamageModMapEntry {
  bool approximate = false;
  std::string description;
  std::string icon;
  bool incoming = false;
  bool is_counter = false;
  std::string name;
  bool non_multiplier = false;
  bool skill_based = false;
  bool operator==(const DamageModMapEntry&) const = default;
};

//! One element of DamageModifiers::damage_modifiers_.
struct DamageModifiers1 {
  double damage_gain = 0.0;
  int64_t hit_count = 0;
  double total_damage = 0.0;
  int64_t total_hit_count = 0;
  bool operator==(const DamageModifiers1&) const = default;
};

//! One element of Players::damage_modifiers_.
struct DamageModifiers {
  std::vector<DamageModifiers1> damage_modifiers;
  int64_t id = 0;
  bool operator==(const DamageModifiers&) const = default;
};

//! A value of JsonLog::buff_map_ ("buffMap").
struct BuffMapEntry {
  std::string classification;
  bool conversion_based_healing = false;
  std::vector<std::string> descriptions;
  bool hybrid_healing = false;
  std::string icon;
  std::string name;
  bool stacking = false;
  bool operator==(const BuffMapEntry&) const = default;
};

//! JsonLog::personal_buffs_ and personal_damage_mods_: profession or
//! specialisation name ("Tempest", "Firebrand", ...) to the ids listed for it.
using PersonalBuffs = TextMap<std::vector<double>>;

}  // namespace brenk::ei_json
