// src/ei_json/tables_descriptions.cpp
// Field tables of the log metadata and description records.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

template <>
const RecordDesc& desc_of<UsedExtensions>() {
  using T = UsedExtensions;
  static const RecordDesc desc = make_record<T>("UsedExtensions", {
      field("name", &T::name_),
      field("revision", &T::revision_),
      field("runningExtension", &T::running_extension_),
      field("signature", &T::signature_),
      field("version", &T::version_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Maps>() {
  using T = Maps;
  static const RecordDesc desc = make_record<T>("Maps", {
      field("interval", &T::interval_),
      field("position", &T::position_),
      field("url", &T::url_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<CombatReplayMetaData>() {
  using T = CombatReplayMetaData;
  static const RecordDesc desc = make_record<T>("CombatReplayMetaData", {
      field("inchToPixel", &T::inch_to_pixel_),
      field("maps", &T::maps_),
      field("pollingRate", &T::polling_rate_),
      field("sizes", &T::sizes_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<SkillMapEntry>() {
  using T = SkillMapEntry;
  static const RecordDesc desc = make_record<T>("SkillMapEntry", {
      field("autoAttack", &T::auto_attack_),
      field("canCrit", &T::can_crit_),
      field("conversionBasedHealing", &T::conversion_based_healing_),
      field("hybridHealing", &T::hybrid_healing_),
      field("icon", &T::icon_),
      field("isGearProc", &T::is_gear_proc_),
      field("isInstantCast", &T::is_instant_cast_),
      field("isNotAccurate", &T::is_not_accurate_),
      field("isSwap", &T::is_swap_),
      field("isTraitProc", &T::is_trait_proc_),
      field("isUnconditionalProc", &T::is_unconditional_proc_),
      field("name", &T::name_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModMapEntry>() {
  using T = DamageModMapEntry;
  static const RecordDesc desc = make_record<T>("DamageModMapEntry", {
      field("approximate", &T::approximate_),
      field("description", &T::description_),
      field("icon", &T::icon_),
      field("incoming", &T::incoming_),
      field("isCounter", &T::is_counter_),
      field("name", &T::name_),
      field("nonMultiplier", &T::non_multiplier_),
      field("skillBased", &T::skill_based_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModifiers1>() {
  using T = DamageModifiers1;
  static const RecordDesc desc = make_record<T>("DamageModifiers1", {
      field("damageGain", &T::damage_gain_),
      field("hitCount", &T::hit_count_),
      field("totalDamage", &T::total_damage_),
      field("totalHitCount", &T::total_hit_count_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DamageModifiers>() {
  using T = DamageModifiers;
  static const RecordDesc desc = make_record<T>("DamageModifiers", {
      field("damageModifiers", &T::damage_modifiers_),
      field("id", &T::id_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<BuffMapEntry>() {
  using T = BuffMapEntry;
  static const RecordDesc desc = make_record<T>("BuffMapEntry", {
      field("classification", &T::classification_),
      field("conversionBasedHealing", &T::conversion_based_healing_),
      field("descriptions", &T::descriptions_),
      field("hybridHealing", &T::hybrid_healing_),
      field("icon", &T::icon_),
      field("name", &T::name_),
      field("stacking", &T::stacking_),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
