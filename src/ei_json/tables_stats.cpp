// src/ei_json/tables_stats.cpp
// Field tables of the statistics, healing, replay, minion, rotation,
// consumable, weapon-set and support records of a player entry.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

template <>
const RecordDesc& desc_of<StatsAll>() {
  using T = StatsAll;
  // The parser spells the above-90% keys with "HP" and the no-auto-attack
  // uptime with "AA".
  static const RecordDesc desc = make_record<T>("StatsAll", {
      field("againstDownedCount", &T::against_downed_count_),
      field("againstDownedDamage", &T::against_downed_damage_),
      field("againstMovingRate", &T::against_moving_rate_),
      field("appliedCrowdControl", &T::applied_crowd_control_),
      field("appliedCrowdControlDownContribution", &T::applied_crowd_control_down_contribution_),
      field("appliedCrowdControlDuration", &T::applied_crowd_control_duration_),
      field("appliedCrowdControlDurationDownContribution", &T::applied_crowd_control_duration_down_contribution_),
      field("avgActiveBoons", &T::avg_active_boons_),
      field("avgActiveConditions", &T::avg_active_conditions_),
      field("avgBoons", &T::avg_boons_),
      field("avgConditions", &T::avg_conditions_),
      field("blocked", &T::blocked_),
      field("connectedConditionAbove90HPCount", &T::connected_condition_above_90hp_count_),
      field("connectedConditionAbove90HPDamage", &T::connected_condition_above_90hp_damage_),
      field("connectedConditionCount", &T::connected_condition_count_),
      field("connectedConditionDamage", &T::connected_condition_damage_),
      field("connectedDamageCount", &T::connected_damage_count_),
      field("connectedDirectDamageCount", &T::connected_direct_damage_count_),
      field("connectedDirectDmg", &T::connected_direct_dmg_),
      field("connectedDmg", &T::connected_dmg_),
      field("connectedLifeLeechCount", &T::connected_life_leech_count_),
      field("connectedLifeLeechDamage", &T::connected_life_leech_damage_),
      field("connectedPowerAbove90HPCount", &T::connected_power_above_90hp_count_),
      field("connectedPowerAbove90HPDamage", &T::connected_power_above_90hp_damage_),
      field("connectedPowerCount", &T::connected_power_count_),
      field("connectedPowerDamage", &T::connected_power_damage_),
      field("critableDirectDamageCount", &T::critable_direct_damage_count_),
      field("criticalDmg", &T::critical_dmg_),
      field("criticalRate", &T::critical_rate_),
      field("directDamageCount", &T::direct_damage_count_),
      field("directDmg", &T::direct_dmg_),
      field("distToCom", &T::dist_to_com_),
      field("downContribution", &T::down_contribution_),
      field("downed", &T::downed_),
      field("evaded", &T::evaded_),
      field("flankingRate", &T::flanking_rate_),
      field("glanceRate", &T::glance_rate_),
      field("interrupts", &T::interrupts_),
      field("invulned", &T::invulned_),
      field("killed", &T::killed_),
      field("missed", &T::missed_),
      field("saved", &T::saved_),
      field("skillCastUptime", &T::skill_cast_uptime_),
      field("skillCastUptimeNoAA", &T::skill_cast_uptime_no_aa_),
      field("stackDist", &T::stack_dist_),
      field("swapCount", &T::swap_count_),
      field("timeSaved", &T::time_saved_),
      field("timeWasted", &T::time_wasted_),
      field("totalDamageCount", &T::total_damage_count_),
      field("totalDmg", &T::total_dmg_),
      field("wasted", &T::wasted_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<DpsAll>() {
  using T = DpsAll;
  static const RecordDesc desc = make_record<T>("DpsAll", {
      field("actorBreakbarDamage", &T::actor_breakbar_damage_),
      field("actorCondiDamage", &T::actor_condi_damage_),
      field("actorCondiDps", &T::actor_condi_dps_),
      field("actorDamage", &T::actor_damage_),
      field("actorDps", &T::actor_dps_),
      field("actorPowerDamage", &T::actor_power_damage_),
      field("actorPowerDps", &T::actor_power_dps_),
      field("breakbarDamage", &T::breakbar_damage_),
      field("condiDamage", &T::condi_damage_),
      field("condiDps", &T::condi_dps_),
      field("damage", &T::damage_),
      field("dps", &T::dps_),
      field("powerDamage", &T::power_damage_),
      field("powerDps", &T::power_dps_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Defenses>() {
  using T = Defenses;
  static const RecordDesc desc = make_record<T>("Defenses", {
      field("blockedCount", &T::blocked_count_),
      field("boonStrips", &T::boon_strips_),
      field("boonStripsTime", &T::boon_strips_time_),
      field("breakbarDamageTaken", &T::breakbar_damage_taken_),
      field("breakbarDamageTakenCount", &T::breakbar_damage_taken_count_),
      field("conditionCleanses", &T::condition_cleanses_),
      field("conditionCleansesTime", &T::condition_cleanses_time_),
      field("conditionDamageTaken", &T::condition_damage_taken_),
      field("conditionDamageTakenCount", &T::condition_damage_taken_count_),
      field("damageBarrier", &T::damage_barrier_),
      field("damageBarrierCount", &T::damage_barrier_count_),
      field("damageTaken", &T::damage_taken_),
      field("damageTakenCount", &T::damage_taken_count_),
      field("dcCount", &T::dc_count_),
      field("dcDuration", &T::dc_duration_),
      field("deadCount", &T::dead_count_),
      field("deadDuration", &T::dead_duration_),
      field("dodgeCount", &T::dodge_count_),
      field("downCount", &T::down_count_),
      field("downDuration", &T::down_duration_),
      field("downedDamageTaken", &T::downed_damage_taken_),
      field("downedDamageTakenCount", &T::downed_damage_taken_count_),
      field("evadedCount", &T::evaded_count_),
      field("interruptedCount", &T::interrupted_count_),
      field("invulnedCount", &T::invulned_count_),
      field("lifeLeechDamageTaken", &T::life_leech_damage_taken_),
      field("lifeLeechDamageTakenCount", &T::life_leech_damage_taken_count_),
      field("missedCount", &T::missed_count_),
      field("powerDamageTaken", &T::power_damage_taken_),
      field("powerDamageTakenCount", &T::power_damage_taken_count_),
      field("receivedCrowdControl", &T::received_crowd_control_),
      field("receivedCrowdControlDuration", &T::received_crowd_control_duration_),
      field("removedStunDuration", &T::removed_stun_duration_),
      field("strikeDamageTaken", &T::strike_damage_taken_),
      field("strikeDamageTakenCount", &T::strike_damage_taken_count_),
      field("stunBreak", &T::stun_break_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<OutgoingHealing>() {
  using T = OutgoingHealing;
  static const RecordDesc desc = make_record<T>("OutgoingHealing", {
      field("actorConversionHealing", &T::actor_conversion_healing_),
      field("actorConversionHps", &T::actor_conversion_hps_),
      field("actorDownedHealing", &T::actor_downed_healing_),
      field("actorDownedHps", &T::actor_downed_hps_),
      field("actorHealing", &T::actor_healing_),
      field("actorHealingPowerHealing", &T::actor_healing_power_healing_),
      field("actorHealingPowerHps", &T::actor_healing_power_hps_),
      field("actorHps", &T::actor_hps_),
      field("actorHybridHealing", &T::actor_hybrid_healing_),
      field("actorHybridHps", &T::actor_hybrid_hps_),
      field("conversionHealing", &T::conversion_healing_),
      field("conversionHps", &T::conversion_hps_),
      field("downedHealing", &T::downed_healing_),
      field("downedHps", &T::downed_hps_),
      field("healing", &T::healing_),
      field("healingPowerHealing", &T::healing_power_healing_),
      field("healingPowerHps", &T::healing_power_hps_),
      field("hps", &T::hps_),
      field("hybridHealing", &T::hybrid_healing_),
      field("hybridHps", &T::hybrid_hps_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<IncomingHealing>() {
  using T = IncomingHealing;
  static const RecordDesc desc = make_record<T>("IncomingHealing", {
      field("conversionHealed", &T::conversion_healed_),
      field("downedHealed", &T::downed_healed_),
      field("healed", &T::healed_),
      field("healingPowerHealed", &T::healing_power_healed_),
      field("hybridHealed", &T::hybrid_healed_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<ExtHealingStats>() {
  using T = ExtHealingStats;
  // Per-second series end in "1S", as the parser writes them.
  static const RecordDesc desc = make_record<T>("ExtHealingStats", {
      field("alliedConversionHealingHealing1S", &T::allied_conversion_healing_healing_1s_),
      field("alliedHealing1S", &T::allied_healing_1s_),
      field("alliedHealingDist", &T::allied_healing_dist_),
      field("alliedHealingPowerHealing1S", &T::allied_healing_power_healing_1s_),
      field("alliedHybridHealing1S", &T::allied_hybrid_healing_1s_),
      field("conversionHealingHealing1S", &T::conversion_healing_healing_1s_),
      field("conversionHealingHealingReceived1S", &T::conversion_healing_healing_received_1s_),
      field("healing1S", &T::healing_1s_),
      field("healingPowerHealing1S", &T::healing_power_healing_1s_),
      field("healingPowerHealingReceived1S", &T::healing_power_healing_received_1s_),
      field("healingReceived1S", &T::healing_received_1s_),
      field("hybridHealing1S", &T::hybrid_healing_1s_),
      field("hybridHealingReceived1S", &T::hybrid_healing_received_1s_),
      field("incomingHealing", &T::incoming_healing_),
      field("outgoingHealing", &T::outgoing_healing_),
      field("outgoingHealingAllies", &T::outgoing_healing_allies_),
      field("totalHealingDist", &T::total_healing_dist_),
      field("totalIncomingHealingDist", &T::total_incoming_healing_dist_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<ExtHealingStats1>() {
  using T = ExtHealingStats1;
  static const RecordDesc desc = make_record<T>("ExtHealingStats1", {
      field("alliedHealingDist", &T::allied_healing_dist_),
      field("totalAlliedHealing", &T::total_allied_healing_),
      field("totalHealing", &T::total_healing_),
      field("totalHealingDist", &T::total_healing_dist_),
      field("totalIncomingHealing", &T::total_incoming_healing_),
      field("totalIncomingHealingDist", &T::total_incoming_healing_dist_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<CombatReplayData>() {
  using T = CombatReplayData;
  static const RecordDesc desc = make_record<T>("CombatReplayData", {
      field("dc", &T::dc_),
      field("dead", &T::dead_),
      field("down", &T::down_),
      field("end", &T::end_),
      field("iconURL", &T::icon_url_),
      field("orientations", &T::orientations_),
      field("positions", &T::positions_),
      field("start", &T::start_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Skills>() {
  using T = Skills;
  static const RecordDesc desc = make_record<T>("Skills", {
      field("castTime", &T::cast_time_),
      field("duration", &T::duration_),
      field("quickness", &T::quickness_),
      field("timeGained", &T::time_gained_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Rotation>() {
  using T = Rotation;
  static const RecordDesc desc = make_record<T>("Rotation", {
      field("id", &T::id_),
      field("skills", &T::skills_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Minions>() {
  using T = Minions;
  static const RecordDesc desc = make_record<T>("Minions", {
      field("combatReplayData", &T::combat_replay_data_),
      field("extHealingStats", &T::ext_healing_stats_),
      field("id", &T::id_),
      field("name", &T::name_),
      field("rotation", &T::rotation_),
      field("targetDamageDist", &T::target_damage_dist_),
      field("totalBreakbarDamage", &T::total_breakbar_damage_),
      field("totalBreakbarDamageTaken", &T::total_breakbar_damage_taken_),
      field("totalDamage", &T::total_damage_),
      field("totalDamageDist", &T::total_damage_dist_),
      field("totalDamageTaken", &T::total_damage_taken_),
      field("totalDamageTakenDist", &T::total_damage_taken_dist_),
      field("totalShieldDamage", &T::total_shield_damage_),
      field("totalShieldDamageTaken", &T::total_shield_damage_taken_),
      field("totalTargetBreakbarDamage", &T::total_target_breakbar_damage_),
      field("totalTargetDamage", &T::total_target_damage_),
      field("totalTargetShieldDamage", &T::total_target_shield_damage_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Consumables>() {
  using T = Consumables;
  static const RecordDesc desc = make_record<T>("Consumables", {
      field("duration", &T::duration_),
      field("id", &T::id_),
      field("stack", &T::stack_),
      field("time", &T::time_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<WeaponSets>() {
  using T = WeaponSets;
  static const RecordDesc desc = make_record<T>("WeaponSets", {
      field("timeframe", &T::timeframe_),
      field("weapons", &T::weapons_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Support>() {
  using T = Support;
  static const RecordDesc desc = make_record<T>("Support", {
      field("boonStripDownContribution", &T::boon_strip_down_contribution_),
      field("boonStripDownContributionTime", &T::boon_strip_down_contribution_time_),
      field("boonStrips", &T::boon_strips_),
      field("boonStripsTime", &T::boon_strips_time_),
      field("condiCleanse", &T::condi_cleanse_),
      field("condiCleanseSelf", &T::condi_cleanse_self_),
      field("condiCleanseTime", &T::condi_cleanse_time_),
      field("condiCleanseTimeSelf", &T::condi_cleanse_time_self_),
      field("removedStunDuration", &T::removed_stun_duration_),
      field("removedStunSelfDuration", &T::removed_stun_self_duration_),
      field("resurrectTime", &T::resurrect_time_),
      field("resurrects", &T::resurrects_),
      field("stunBreak", &T::stun_break_),
      field("stunBreakSelf", &T::stun_break_self_),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
