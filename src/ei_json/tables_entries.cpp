// src/ei_json/tables_entries.cpp
// Field tables of the player, target and phase entries and of the root.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

// Describes a player entry in both of its JSON forms. An object is matched by key, so all 71
// entries can be found. An array is matched by position: index 0 is account and index 64 is
// weapons, and the last argument takes the six trailing buff lists out of the count, 71 - 6 = 65.
// A new key that must not disturb existing arrays goes into that tail, with the argument raised by
// one. Placed in the middle, it would shift the positions after it.
template <>
const RecordDesc& desc_of<Players>() {
  using T = Players;
  // Per-second series end in "1S", as the parser writes them. The last six
  // buff lists are read from the object form only, so that the array form
  // keeps its 65 positions.
  static const RecordDesc desc = make_record<T>("Players", {
      field("account", &T::account),
      field("activeCombatMinions", &T::active_combat_minions),
      field("activeTimes", &T::active_times),
      field("barrierPercents", &T::barrier_percents),
      field("boonsStates", &T::boons_states),
      field("breakbarDamageTaken1S", &T::breakbar_damage_taken_1s),
      field("buffUptimes", &T::buff_uptimes),
      field("buffUptimesActive", &T::buff_uptimes_active),
      field("buffVolumes", &T::buff_volumes),
      field("buffVolumesActive", &T::buff_volumes_active),
      field("combatReplayData", &T::combat_replay_data),
      field("concentration", &T::concentration),
      field("condition", &T::condition),
      field("conditionDamage1S", &T::condition_damage_1s),
      field("conditionDamageTaken1S", &T::condition_damage_taken_1s),
      field("conditionsStates", &T::conditions_states),
      field("consumables", &T::consumables),
      field("damage1S", &T::damage_1s),
      field("damageModifiers", &T::damage_modifiers),
      field("damageModifiersTarget", &T::damage_modifiers_target),
      field("damageTaken1S", &T::damage_taken_1s),
      field("defenses", &T::defenses),
      field("dpsAll", &T::dps_all),
      field("dpsTargets", &T::dps_targets),
      field("extHealingStats", &T::ext_healing_stats),
      field("firstAware", &T::first_aware),
      field("friendlyNPC", &T::friendly_npc),
      field("group", &T::group),
      field("guildID", &T::guild_id),
      field("hasCommanderTag", &T::has_commander_tag),
      field("healing", &T::healing),
      field("healthPercents", &T::health_percents),
      field("hitboxHeight", &T::hitbox_height),
      field("hitboxWidth", &T::hitbox_width),
      field("incomingDamageModifiers", &T::incoming_damage_modifiers),
      field("incomingDamageModifiersTarget", &T::incoming_damage_modifiers_target),
      field("instanceID", &T::instance_id),
      field("isEnglobed", &T::is_englobed),
      field("isFake", &T::is_fake),
      field("lastAware", &T::last_aware),
      field("minions", &T::minions),
      field("name", &T::name),
      field("notInSquad", &T::not_in_squad),
      field("powerDamage1S", &T::power_damage_1s),
      field("powerDamageTaken1S", &T::power_damage_taken_1s),
      field("profession", &T::profession),
      field("rotation", &T::rotation),
      field("selfBuffVolumes", &T::self_buff_volumes),
      field("selfBuffVolumesActive", &T::self_buff_volumes_active),
      field("selfBuffs", &T::self_buffs),
      field("selfBuffsActive", &T::self_buffs_active),
      field("statsAll", &T::stats_all),
      field("statsTargets", &T::stats_targets),
      field("support", &T::support),
      field("targetConditionDamage1S", &T::target_condition_damage_1s),
      field("targetDamage1S", &T::target_damage_1s),
      field("targetDamageDist", &T::target_damage_dist),
      field("targetPowerDamage1S", &T::target_power_damage_1s),
      field("teamID", &T::team_id),
      field("totalDamageDist", &T::total_damage_dist),
      field("totalDamageTaken", &T::total_damage_taken),
      field("totalHealth", &T::total_health),
      field("toughness", &T::toughness),
      field("weaponSets", &T::weapon_sets),
      field("weapons", &T::weapons),
      field("groupBuffs", &T::group_buffs),
      field("groupBuffsActive", &T::group_buffs_active),
      field("offGroupBuffs", &T::off_group_buffs),
      field("offGroupBuffsActive", &T::off_group_buffs_active),
      field("squadBuffs", &T::squad_buffs),
      field("squadBuffsActive", &T::squad_buffs_active),
  }, /*object_only=*/6);
  // The reader compares its position in an array with this descriptor's positional_count. After
  // the 65th element the array counts as full, and a syntax error at that point is reported as
  // trailing characters, not as a missing comma or bracket.
  return desc;
}

// Many keys are the same as in Players, but this is an independent table with its own positions.
// For instance, barrierPercents is index 3 there and index 1 here, and name is index 41 there and
// index 27 here.
template <>
const RecordDesc& desc_of<Targets>() {
  using T = Targets;
  // Thirty-five entries and no object-only tail, so the array form reaches through to toughness at
  // index 34. The singular barrierPercent and the plural barrierPercents are two distinct keys
  // bound to two members; a slip of one letter would still compile if their types allowed it.
  static const RecordDesc desc = make_record<T>("Targets", {
      field("barrierPercent", &T::barrier_percent),
      field("barrierPercents", &T::barrier_percents),
      field("boonsStates", &T::boons_states),
      field("breakbarPercents", &T::breakbar_percents),
      field("buffVolumes", &T::buff_volumes),
      field("buffs", &T::buffs),
      field("combatReplayData", &T::combat_replay_data),
      field("concentration", &T::concentration),
      field("condition", &T::condition),
      field("conditionDamage1S", &T::condition_damage_1s),
      field("conditionsStates", &T::conditions_states),
      field("damage1S", &T::damage_1s),
      field("defenses", &T::defenses),
      field("dpsAll", &T::dps_all),
      field("enemyPlayer", &T::enemy_player),
      field("finalBarrier", &T::final_barrier),
      field("finalHealth", &T::final_health),
      field("firstAware", &T::first_aware),
      field("healing", &T::healing),
      field("healthPercentBurned", &T::health_percent_burned),
      field("healthPercents", &T::health_percents),
      field("hitboxHeight", &T::hitbox_height),
      field("hitboxWidth", &T::hitbox_width),
      field("id", &T::id),
      field("instanceID", &T::instance_id),
      field("isFake", &T::is_fake),
      field("lastAware", &T::last_aware),
      field("name", &T::name),
      field("powerDamage1S", &T::power_damage_1s),
      field("statsAll", &T::stats_all),
      field("teamID", &T::team_id),
      field("totalDamageDist", &T::total_damage_dist),
      field("totalDamageTaken", &T::total_damage_taken),
      field("totalHealth", &T::total_health),
      field("toughness", &T::toughness),
  });
  // The returned reference stays valid for the rest of the program, because the descriptor is a
  // function-local static. Callers must not copy it expecting later changes: it is const and built
  // once.
  return desc;
}

// Because the entries are sorted by key, end comes before start. An array-form phase therefore has
// its end at index 1 and its start only at index 5, with name, phaseType and secondaryTargets
// between them.
template <>
const RecordDesc& desc_of<Phases>() {
  using T = Phases;
  // secondaryTargets, targetPriorities and targets are separate keys at indexes 4, 7 and 8.
  // Dropping one that seems redundant would move the later positions down by one and misplace
  // their array values.
  static const RecordDesc desc = make_record<T>("Phases", {
      field("breakbarPhase", &T::breakbar_phase),
      field("end", &T::end),
      field("name", &T::name),
      field("phaseType", &T::phase_type),
      field("secondaryTargets", &T::secondary_targets),
      field("start", &T::start),
      field("subPhases", &T::sub_phases),
      field("targetPriorities", &T::target_priorities),
      field("targets", &T::targets),
  });
  return desc;
}

// The table of the root record, with 50 entries and no object-only tail. Putting the two
// out-of-order keys back into alphabetical order would place them after players and move
// recordedAccountBy from index 34 to 36, which breaks array input. Key spellings cannot be derived
// from the member names either: gw2_build is read from gW2Build, and duration_ms from durationMS,
// so copy a key exactly as it occurs in the JSON.
template <>
const RecordDesc& desc_of<JsonLog>() {
  using T = JsonLog;
  // `presentFractalInstabilities` and `presentInstanceBuffs` stand after
  // `targets`; the parser spells `languageID` and `triggerID` with capitals.
  static const RecordDesc desc = make_record<T>("JsonLog", {
      field("anonymous", &T::anonymous),
      field("arcRevision", &T::arc_revision),
      field("arcVersion", &T::arc_version),
      field("buffMap", &T::buff_map),
      field("combatReplayMetaData", &T::combat_replay_meta_data),
      field("damageModMap", &T::damage_mod_map),
      field("detailedWvW", &T::detailed_wvw),
      field("duration", &T::duration),
      field("durationMS", &T::duration_ms),
      field("eiEncounterID", &T::ei_encounter_id),
      field("eiLogID", &T::ei_log_id),
      field("eliteInsightsVersion", &T::elite_insights_version),
      field("fightIcon", &T::fight_icon),
      field("fightName", &T::fight_name),
      field("fractalScale", &T::fractal_scale),
      field("gW2Build", &T::gw2_build),
      field("icon", &T::icon),
      field("instanceIP", &T::instance_ip),
      field("instancePrivacy", &T::instance_privacy),
      field("instanceTimeStartStd", &T::instance_time_start_std),
      field("isCM", &T::is_cm),
      field("isInstanceLog", &T::is_instance_log),
      field("isLateStart", &T::is_late_start),
      field("isLegendaryCM", &T::is_legendary_cm),
      field("language", &T::language),
      field("languageID", &T::language_id),
      field("logStartOffset", &T::log_start_offset),
      field("mapID", &T::map_id),
      field("missingPreEvent", &T::missing_pre_event),
      field("name", &T::name),
      field("personalBuffs", &T::personal_buffs),
      field("personalDamageMods", &T::personal_damage_mods),
      field("phases", &T::phases),
      field("players", &T::players),
      field("recordedAccountBy", &T::recorded_account_by),
      field("recordedBy", &T::recorded_by),
      field("region", &T::region),
      field("skillMap", &T::skill_map),
      field("success", &T::success),
      field("targetless", &T::targetless),
      field("targets", &T::targets),
      field("presentFractalInstabilities", &T::present_fractal_instabilities),
      field("presentInstanceBuffs", &T::present_instance_buffs),
      field("timeEnd", &T::time_end),
      field("timeEndStd", &T::time_end_std),
      field("timeStart", &T::time_start),
      field("timeStartStd", &T::time_start_std),
      field("triggerID", &T::trigger_id),
      field("uploadLinks", &T::upload_links),
      field("usedExtensions", &T::used_extensions),
  });
  // Nested records such as phases, players and targets have descriptors of their own, so a change
  // in one of those tables alters only the positions inside that record, not those of the root.
  return desc;
}

}  // namespace brenk::ei_json::detail
