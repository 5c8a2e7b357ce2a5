// src/ei_json/tables_descriptions.cpp
// Field tables of the log metadata and description records.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

// The key strings and the member names are tied together only here. Renaming a member leaves the
// accepted JSON unchanged, while editing a string changes which key is read.
template <>
const RecordDesc& desc_of<UsedExtensions>() {
  using T = UsedExtensions;
  static const RecordDesc desc = make_record<T>("UsedExtensions", {
      field("name", &T::name),
      field("revision", &T::revision),
      field("runningExtension", &T::running_extension),
      field("signature", &T::signature),
      field("version", &T::version),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Maps>() {
  using T = Maps;
  // An array-form map is read as interval, position, url, so a url given first would go to the
  // interval member.
  static const RecordDesc desc = make_record<T>("Maps", {
      field("interval", &T::interval),
      field("position", &T::position),
      field("url", &T::url),
  });
  return desc;
}

// maps sits at index 1, between the two scalar-looking keys inchToPixel and pollingRate, and sizes
// closes the record at index 3.
template <>
const RecordDesc& desc_of<CombatReplayMetaData>() {
  using T = CombatReplayMetaData;
  static const RecordDesc desc = make_record<T>("CombatReplayMetaData", {
      field("inchToPixel", &T::inch_to_pixel),
      field("maps", &T::maps),
      field("pollingRate", &T::polling_rate),
      field("sizes", &T::sizes),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<SkillMapEntry>() {
  using T = SkillMapEntry;
  // Twelve positions, with name last at index 11. A new key such as isOther would sort before
  // isSwap and move the entries from there on by one, changing how existing arrays are read.
  static const RecordDesc desc = make_record<T>("SkillMapEntry", {
      field("autoAttack", &T::auto_attack),
      field("canCrit", &T::can_crit),
      field("conversionBasedHealing", &T::conversion_based_healing),
      field("hybridHealing", &T::hybrid_healing),
      field("icon", &T::icon),
      field("isGearProc", &T::is_gear_proc),
      field("isInstantCast", &T::is_instant_cast),
      field("isNotAccurate", &T::is_not_accurate),
      field("isSwap", &T::is_swap),
      field("isTraitProc", &T::is_trait_proc),
      field("isUnconditionalProc", &T::is_unconditional_proc),
      field("name", &T::name),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModMapEntry>() {
  using T = DamageModMapEntry;
  // Shares icon and name with SkillMapEntry, but at indexes 2 and 5 instead of 4 and 11. Array
  // data is therefore specific to its record type.
  static const RecordDesc desc = make_record<T>("DamageModMapEntry", {
      field("approximate", &T::approximate),
      field("description", &T::description),
      field("icon", &T::icon),
      field("incoming", &T::incoming),
      field("isCounter", &T::is_counter),
      field("name", &T::name),
      field("nonMultiplier", &T::non_multiplier),
      field("skillBased", &T::skill_based),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModifiers1>() {
  using T = DamageModifiers1;
  // This is a different record from DamageModifiers, despite the name: it holds the four figures
  // and has no id.
  static const RecordDesc desc = make_record<T>("DamageModifiers1", {
      field("damageGain", &T::damage_gain),
      field("hitCount", &T::hit_count),
      field("totalDamage", &T::total_damage),
      field("totalHitCount", &T::total_hit_count),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModifiers>() {
  using T = DamageModifiers;
  // The key damageModifiers repeats the record's own name one level down. In the array form it is
  // index 0 and id is index 1.
  static const RecordDesc desc = make_record<T>("DamageModifiers", {
      field("damageModifiers", &T::damage_modifiers),
      field("id", &T::id),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<BuffMapEntry>() {
  using T = BuffMapEntry;
  // Four keys also occur in SkillMapEntry: conversionBasedHealing, hybridHealing, icon and name.
  // Adding one to either table has no effect on the other, since each has its own list.
  static const RecordDesc desc = make_record<T>("BuffMapEntry", {
      field("classification", &T::classification),
      field("conversionBasedHealing", &T::conversion_based_healing),
      field("descriptions", &T::descriptions),
      field("hybridHealing", &T::hybrid_healing),
      field("icon", &T::icon),
      field("name", &T::name),
      field("stacking", &T::stacking),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
