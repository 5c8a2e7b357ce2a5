// src/ei_json/tables_stats.cpp
// Field tables of the statistics, healing, replay, minion, rotation,
// consumable, weapon-set and support records of a player entry.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

// Maps the JSON keys of a player entry's records to struct members, one desc_of specialisation per
// record type. Each builds its table in a function-local static, so it is made once, on the first
// call, under the language's thread-safe initialisation, and later calls return the same object.
// make_record receives the record's name and rows that pair a key with a member pointer; no
// parsing happens here. Rows stand in ascending byte order of their keys, and a key has the
// parser's spelling, which can differ from the member's name.
template <>
const RecordDesc& desc_of<StatsAll>() {
  using T = StatsAll;
  // The parser spells the above-90% keys with "HP" and the no-auto-attack
  // uptime with "AA".
  static const RecordDesc desc = make_record<T>("StatsAll", {
      field("againstDownedCount", &T::against_downed_count),
      field("againstDownedDamage", &T::against_downed_damage),
      field("againstMovingRate", &T::against_moving_rate),
      field("appliedCrowdControl", &T::applied_crowd_control),
      field("appliedCrowdControlDownContribution", &T::applied_crowd_control_down_contribution),
      field("appliedCrowdControlDuration", &T::applied_crowd_control_duration),
      field("appliedCrowdControlDurationDownContribution", &T::applied_crowd_control_duration_down_contribution),
      field("avgActiveBoons", &T::avg_active_boons),
      field("avgActiveConditions", &T::avg_active_conditions),
      field("avgBoons", &T::avg_boons),
      field("avgConditions", &T::avg_conditions),
      field("blocked", &T::blocked),
      field("connectedConditionAbove90HPCount", &T::connected_condition_above_90hp_count),
      field("connectedConditionAbove90HPDamage", &T::connected_condition_above_90hp_damage),
      field("connectedConditionCount", &T::connected_condition_count),
      field("connectedConditionDamage", &T::connected_condition_damage),
      field("connectedDamageCount", &T::connected_damage_count),
      field("connectedDirectDamageCount", &T::connected_direct_damage_count),
      field("connectedDirectDmg", &T::connected_direct_dmg),
      field("connectedDmg", &T::connected_dmg),
      field("connectedLifeLeechCount", &T::connected_life_leech_count),
      field("connectedLifeLeechDamage", &T::connected_life_leech_damage),
      field("connectedPowerAbove90HPCount", &T::connected_power_above_90hp_count),
      field("connectedPowerAbove90HPDamage", &T::connected_power_above_90hp_damage),
      field("connectedPowerCount", &T::connected_power_count),
      field("connectedPowerDamage", &T::connected_power_damage),
      field("critableDirectDamageCount", &T::critable_direct_damage_count),
      field("criticalDmg", &T::critical_dmg),
      field("criticalRate", &T::critical_rate),
      field("directDamageCount", &T::direct_damage_count),
      field("directDmg", &T::direct_dmg),
      field("distToCom", &T::dist_to_com),
      field("downContribution", &T::down_contribution),
      field("downed", &T::downed),
      field("evaded", &T::evaded),
      field("flankingRate", &T::flanking_rate),
      field("glanceRate", &T::glance_rate),
      field("interrupts", &T::interrupts),
      field("invulned", &T::invulned),
      field("killed", &T::killed),
      field("missed", &T::missed),
      field("saved", &T::saved),
      field("skillCastUptime", &T::skill_cast_uptime),
      field("skillCastUptimeNoAA", &T::skill_cast_uptime_no_aa),
      field("stackDist", &T::stack_dist),
      field("swapCount", &T::swap_count),
      field("timeSaved", &T::time_saved),
      field("timeWasted", &T::time_wasted),
      field("totalDamageCount", &T::total_damage_count),
      field("totalDmg", &T::total_dmg),
      field("wasted", &T::wasted),
  });
  // The reference stays valid until static destruction, so callers can hold on to it without
  // copying the table.
  return desc;
}

// The seven keys with the actor prefix repeat the seven without it, as in actorDps and dps. A new
// figure that follows this pattern needs two rows and two members. Breakbar damage is the one
// figure with no Dps key beside it.
template <>
const RecordDesc& desc_of<DpsAll>() {
  using T = DpsAll;
  // The compiler checks the member pointers but not the key strings: a misspelt key still builds
  // and then names something other than the parser's key.
  static const RecordDesc desc = make_record<T>("DpsAll", {
      field("actorBreakbarDamage", &T::actor_breakbar_damage),
      field("actorCondiDamage", &T::actor_condi_damage),
      field("actorCondiDps", &T::actor_condi_dps),
      field("actorDamage", &T::actor_damage),
      field("actorDps", &T::actor_dps),
      field("actorPowerDamage", &T::actor_power_damage),
      field("actorPowerDps", &T::actor_power_dps),
      field("breakbarDamage", &T::breakbar_damage),
      field("condiDamage", &T::condi_damage),
      field("condiDps", &T::condi_dps),
      field("damage", &T::damage),
      field("dps", &T::dps),
      field("powerDamage", &T::power_damage),
      field("powerDps", &T::power_dps),
  });
  return desc;
}

// Eight damage figures come as an amount and a Count key, such as damageTaken and
// damageTakenCount, while dc, dead and down pair a Count with a Duration. Take care within a pair:
// swapping two members of the same type still compiles and exchanges their values without notice.
template <>
const RecordDesc& desc_of<Defenses>() {
  using T = Defenses;
  // boonStrips, boonStripsTime, removedStunDuration and stunBreak are also keys of the Support
  // table. The two tables describe different record types, so the shared key text is no conflict,
  // and a change to one leaves the other as it was.
  static const RecordDesc desc = make_record<T>("Defenses", {
      field("blockedCount", &T::blocked_count),
      field("boonStrips", &T::boon_strips),
      field("boonStripsTime", &T::boon_strips_time),
      field("breakbarDamageTaken", &T::breakbar_damage_taken),
      field("breakbarDamageTakenCount", &T::breakbar_damage_taken_count),
      field("conditionCleanses", &T::condition_cleanses),
      field("conditionCleansesTime", &T::condition_cleanses_time),
      field("conditionDamageTaken", &T::condition_damage_taken),
      field("conditionDamageTakenCount", &T::condition_damage_taken_count),
      field("damageBarrier", &T::damage_barrier),
      field("damageBarrierCount", &T::damage_barrier_count),
      field("damageTaken", &T::damage_taken),
      field("damageTakenCount", &T::damage_taken_count),
      field("dcCount", &T::dc_count),
      field("dcDuration", &T::dc_duration),
      field("deadCount", &T::dead_count),
      field("deadDuration", &T::dead_duration),
      field("dodgeCount", &T::dodge_count),
      field("downCount", &T::down_count),
      field("downDuration", &T::down_duration),
      field("downedDamageTaken", &T::downed_damage_taken),
      field("downedDamageTakenCount", &T::downed_damage_taken_count),
      field("evadedCount", &T::evaded_count),
      field("interruptedCount", &T::interrupted_count),
      field("invulnedCount", &T::invulned_count),
      field("lifeLeechDamageTaken", &T::life_leech_damage_taken),
      field("lifeLeechDamageTakenCount", &T::life_leech_damage_taken_count),
      field("missedCount", &T::missed_count),
      field("powerDamageTaken", &T::power_damage_taken),
      field("powerDamageTakenCount", &T::power_damage_taken_count),
      field("receivedCrowdControl", &T::received_crowd_control),
      field("receivedCrowdControlDuration", &T::received_crowd_control_duration),
      field("removedStunDuration", &T::removed_stun_duration),
      field("strikeDamageTaken", &T::strike_damage_taken),
      field("strikeDamageTakenCount", &T::strike_damage_taken_count),
      field("stunBreak", &T::stun_break),
  });
  return desc;
}

// Ten figures each come with and without the actor prefix, and in both halves a key ending in
// Healing stands beside one ending in Hps. The doubled word in healingPowerHealing belongs to the
// key and must not be shortened: healingPower is the kind and Healing the measure, as
// healingPowerHps shows.
template <>
const RecordDesc& desc_of<OutgoingHealing>() {
  using T = OutgoingHealing;
  static const RecordDesc desc = make_record<T>("OutgoingHealing", {
      field("actorConversionHealing", &T::actor_conversion_healing),
      field("actorConversionHps", &T::actor_conversion_hps),
      field("actorDownedHealing", &T::actor_downed_healing),
      field("actorDownedHps", &T::actor_downed_hps),
      field("actorHealing", &T::actor_healing),
      field("actorHealingPowerHealing", &T::actor_healing_power_healing),
      field("actorHealingPowerHps", &T::actor_healing_power_hps),
      field("actorHps", &T::actor_hps),
      field("actorHybridHealing", &T::actor_hybrid_healing),
      field("actorHybridHps", &T::actor_hybrid_hps),
      field("conversionHealing", &T::conversion_healing),
      field("conversionHps", &T::conversion_hps),
      field("downedHealing", &T::downed_healing),
      field("downedHps", &T::downed_hps),
      field("healing", &T::healing),
      field("healingPowerHealing", &T::healing_power_healing),
      field("healingPowerHps", &T::healing_power_hps),
      field("hps", &T::hps),
      field("hybridHealing", &T::hybrid_healing),
      field("hybridHps", &T::hybrid_hps),
  });
  return desc;
}

// Keys end in Healed here rather than Healing, and there are no Hps or actor forms, so rows can't
// be taken over from OutgoingHealing by changing only the type.
template <>
const RecordDesc& desc_of<IncomingHealing>() {
  using T = IncomingHealing;
  static const RecordDesc desc = make_record<T>("IncomingHealing", {
      field("conversionHealed", &T::conversion_healed),
      field("downedHealed", &T::downed_healed),
      field("healed", &T::healed),
      field("healingPowerHealed", &T::healing_power_healed),
      field("hybridHealed", &T::hybrid_healed),
  });
  return desc;
}

// The conversion, healing power, hybrid and plain healing series each have a Received twin, while
// the allied series have none. In conversionHealingHealing1S the first Healing belongs to the kind
// and the second to the measure, which is why the member repeats the word too.
template <>
const RecordDesc& desc_of<ExtHealingStats>() {
  using T = ExtHealingStats;
  // Per-second series end in "1S", as the parser writes them.
  static const RecordDesc desc = make_record<T>("ExtHealingStats", {
      field("alliedConversionHealingHealing1S", &T::allied_conversion_healing_healing_1s),
      field("alliedHealing1S", &T::allied_healing_1s),
      field("alliedHealingDist", &T::allied_healing_dist),
      field("alliedHealingPowerHealing1S", &T::allied_healing_power_healing_1s),
      field("alliedHybridHealing1S", &T::allied_hybrid_healing_1s),
      field("conversionHealingHealing1S", &T::conversion_healing_healing_1s),
      field("conversionHealingHealingReceived1S", &T::conversion_healing_healing_received_1s),
      field("healing1S", &T::healing_1s),
      field("healingPowerHealing1S", &T::healing_power_healing_1s),
      field("healingPowerHealingReceived1S", &T::healing_power_healing_received_1s),
      field("healingReceived1S", &T::healing_received_1s),
      field("hybridHealing1S", &T::hybrid_healing_1s),
      field("hybridHealingReceived1S", &T::hybrid_healing_received_1s),
      field("incomingHealing", &T::incoming_healing),
      field("outgoingHealing", &T::outgoing_healing),
      field("outgoingHealingAllies", &T::outgoing_healing_allies),
      field("totalHealingDist", &T::total_healing_dist),
      field("totalIncomingHealingDist", &T::total_incoming_healing_dist),
  });
  return desc;
}

// A separate record type from ExtHealingStats, although alliedHealingDist, totalHealingDist and
// totalIncomingHealingDist are in both tables. The other three keys are totals without Dist, and
// none of the 1S series appear. The template argument alone picks the table, so confusing the two
// types selects the wrong set of keys.
template <>
const RecordDesc& desc_of<ExtHealingStats1>() {
  using T = ExtHealingStats1;
  static const RecordDesc desc = make_record<T>("ExtHealingStats1", {
      field("alliedHealingDist", &T::allied_healing_dist),
      field("totalAlliedHealing", &T::total_allied_healing),
      field("totalHealing", &T::total_healing),
      field("totalHealingDist", &T::total_healing_dist),
      field("totalIncomingHealing", &T::total_incoming_healing),
      field("totalIncomingHealingDist", &T::total_incoming_healing_dist),
  });
  return desc;
}

// Only iconURL departs from plain camel case: a key derived mechanically from icon_url would come
// out as iconUrl and not match. The dc, dead and down keys stand alone here, whereas Defenses
// splits the same words into Count and Duration keys.
template <>
const RecordDesc& desc_of<CombatReplayData>() {
  using T = CombatReplayData;
  static const RecordDesc desc = make_record<T>("CombatReplayData", {
      field("dc", &T::dc),
      field("dead", &T::dead),
      field("down", &T::down),
      field("end", &T::end),
      field("iconURL", &T::icon_url),
      field("orientations", &T::orientations),
      field("positions", &T::positions),
      field("start", &T::start),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Skills>() {
  using T = Skills;
  static const RecordDesc desc = make_record<T>("Skills", {
      field("castTime", &T::cast_time),
      field("duration", &T::duration),
      field("quickness", &T::quickness),
      field("timeGained", &T::time_gained),
  });
  return desc;
}

// A row states no type of its own: field can learn it only from the member pointer. Changing the
// type of skills in the struct therefore needs no edit to the row, though the new type must be one
// that field accepts.
template <>
const RecordDesc& desc_of<Rotation>() {
  using T = Rotation;
  static const RecordDesc desc = make_record<T>("Rotation", {
      field("id", &T::id),
      field("skills", &T::skills),
  });
  return desc;
}

// Breakbar, plain and shield damage each have a Taken twin and a Target twin. The distributions
// place the words differently: totalDamageTakenDist keeps Dist at the end, and targetDamageDist
// has no total in front. Copy such keys letter by letter instead of deriving them from a
// neighbour.
template <>
const RecordDesc& desc_of<Minions>() {
  using T = Minions;
  static const RecordDesc desc = make_record<T>("Minions", {
      field("combatReplayData", &T::combat_replay_data),
      field("extHealingStats", &T::ext_healing_stats),
      field("id", &T::id),
      field("name", &T::name),
      field("rotation", &T::rotation),
      field("targetDamageDist", &T::target_damage_dist),
      field("totalBreakbarDamage", &T::total_breakbar_damage),
      field("totalBreakbarDamageTaken", &T::total_breakbar_damage_taken),
      field("totalDamage", &T::total_damage),
      field("totalDamageDist", &T::total_damage_dist),
      field("totalDamageTaken", &T::total_damage_taken),
      field("totalDamageTakenDist", &T::total_damage_taken_dist),
      field("totalShieldDamage", &T::total_shield_damage),
      field("totalShieldDamageTaken", &T::total_shield_damage_taken),
      field("totalTargetBreakbarDamage", &T::total_target_breakbar_damage),
      field("totalTargetDamage", &T::total_target_damage),
      field("totalTargetShieldDamage", &T::total_target_shield_damage),
  });
  return desc;
}

// The keys are short, general words: id also occurs in Rotation and Minions, and duration in
// Skills. The record type passed to desc_of tells them apart, so they need no prefix to be unique
// across tables.
template <>
const RecordDesc& desc_of<Consumables>() {
  using T = Consumables;
  static const RecordDesc desc = make_record<T>("Consumables", {
      field("duration", &T::duration),
      field("id", &T::id),
      field("stack", &T::stack),
      field("time", &T::time),
  });
  return desc;
}

// The key timeframe is a single word, so it has neither a capital F nor an underscore in the
// member.
template <>
const RecordDesc& desc_of<WeaponSets>() {
  using T = WeaponSets;
  static const RecordDesc desc = make_record<T>("WeaponSets", {
      field("timeframe", &T::timeframe),
      field("weapons", &T::weapons),
  });
  return desc;
}

// The Self forms aren't built alike: condiCleanseTimeSelf and stunBreakSelf put the word last,
// while removedStunSelfDuration has it before Duration. The cleanse keys also differ from those in
// Defenses, which writes conditionCleanses in full.
template <>
const RecordDesc& desc_of<Support>() {
  using T = Support;
  // resurrectTime stands before resurrects because byte order puts capitals ahead of small
  // letters: T is 0x54 and s is 0x73. An order that ignored case would reverse the two.
  static const RecordDesc desc = make_record<T>("Support", {
      field("boonStripDownContribution", &T::boon_strip_down_contribution),
      field("boonStripDownContributionTime", &T::boon_strip_down_contribution_time),
      field("boonStrips", &T::boon_strips),
      field("boonStripsTime", &T::boon_strips_time),
      field("condiCleanse", &T::condi_cleanse),
      field("condiCleanseSelf", &T::condi_cleanse_self),
      field("condiCleanseTime", &T::condi_cleanse_time),
      field("condiCleanseTimeSelf", &T::condi_cleanse_time_self),
      field("removedStunDuration", &T::removed_stun_duration),
      field("removedStunSelfDuration", &T::removed_stun_self_duration),
      field("resurrectTime", &T::resurrect_time),
      field("resurrects", &T::resurrects),
      field("stunBreak", &T::stun_break),
      field("stunBreakSelf", &T::stun_break_self),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
