// src/ei_json/tables_entries.cpp
// Field tables of the player, target and phase entries and of the root.
#include "ei_json/detail/field_table.h"

namespace brenk::ei_json::detail {

template <>
const RecordDesc& desc_of<Players>() {
  using T = Players;
  // Per-second series end in "1S", as the parser writes them. The last six
  // buff lists are read from the object form only, so that the array form
  // keeps its 65 positions.
  static const RecordDesc desc = make_record<T>("Players", {
      field("account", &T::account_),
      field("activeCombatMinions", &T::active_combat_minions_),
      field("activeTimes", &T::active_times_),
      field("barrierPercents", &T::barrier_percents_),
      field("boonsStates", &T::boons_states_),
      field("breakbarDamageTaken1S", &T::breakbar_damage_taken_1s_),
      field("buffUptimes", &T::buff_uptimes_),
      field("buffUptimesActive", &T::buff_uptimes_active_),
      field("buffVolumes", &T::buff_volumes_),
      field("buffVolumesActive", &T::buff_volumes_active_),
      field("combatReplayData", &T::combat_replay_data_),
      field("concentration", &T::concentration_),
      field("condition", &T::condition_),
      field("conditionDamage1S", &T::condition_damage_1s_),
      field("conditionDamageTaken1S", &T::condition_damage_taken_1s_),
      field("conditionsStates", &T::conditions_states_),
      field("consumables", &T::consumables_),
      field("damage1S", &T::damage_1s_),
      field("damageModifiers", &T::damage_modifiers_),
      field("damageModifiersTarget", &T::damage_modifiers_target_),
      field("damageTaken1S", &T::damage_taken_1s_),
      field("defenses", &T::defenses_),
      field("dpsAll", &T::dps_all_),
      field("dpsTargets", &T::dps_targets_),
      field("extHealingStats", &T::ext_healing_stats_),
      field("firstAware", &T::first_aware_),
      field("friendlyNPC", &T::friendly_npc_),
      field("group", &T::group_),
      field("guildID", &T::guild_id_),
      field("hasCommanderTag", &T::has_commander_tag_),
      field("healing", &T::healing_),
      field("healthPercents", &T::health_percents_),
      field("hitboxHeight", &T::hitbox_height_),
      field("hitboxWidth", &T::hitbox_width_),
      field("incomingDamageModifiers", &T::incoming_damage_modifiers_),
      field("incomingDamageModifiersTarget", &T::incoming_damage_modifiers_target_),
      field("instanceID", &T::instance_id_),
      field("isEnglobed", &T::is_englobed_),
      field("isFake", &T::is_fake_),
      field("lastAware", &T::last_aware_),
      field("minions", &T::minions_),
      field("name", &T::name_),
      field("notInSquad", &T::not_in_squad_),
      field("powerDamage1S", &T::power_damage_1s_),
      field("powerDamageTaken1S", &T::power_damage_taken_1s_),
      field("profession", &T::profession_),
      field("rotation", &T::rotation_),
      field("selfBuffVolumes", &T::self_buff_volumes_),
      field("selfBuffVolumesActive", &T::self_buff_volumes_active_),
      field("selfBuffs", &T::self_buffs_),
      field("selfBuffsActive", &T::self_buffs_active_),
      field("statsAll", &T::stats_all_),
      field("statsTargets", &T::stats_targets_),
      field("support", &T::support_),
      field("targetConditionDamage1S", &T::target_condition_damage_1s_),
      field("targetDamage1S", &T::target_damage_1s_),
      field("targetDamageDist", &T::target_damage_dist_),
      field("targetPowerDamage1S", &T::target_power_damage_1s_),
      field("teamID", &T::team_id_),
      field("totalDamageDist", &T::total_damage_dist_),
      field("totalDamageTaken", &T::total_damage_taken_),
      field("totalHealth", &T::total_health_),
      field("toughness", &T::toughness_),
      field("weaponSets", &T::weapon_sets_),
      field("weapons", &T::weapons_),
      field("groupBuffs", &T::group_buffs_),
      field("groupBuffsActive", &T::group_buffs_active_),
      field("offGroupBuffs", &T::off_group_buffs_),
      field("offGroupBuffsActive", &T::off_group_buffs_active_),
      field("squadBuffs", &T::squad_buffs_),
      field("squadBuffsActive", &T::squad_buffs_active_),
  }, /*object_only=*/6);
  return desc;
}

template <>
const RecordDesc& desc_of<Targets>() {
  using T = Targets;
  static const RecordDesc desc = make_record<T>("Targets", {
      field("barrierPercent", &T::barrier_percent_),
      field("barrierPercents", &T::barrier_percents_),
      field("boonsStates", &T::boons_states_),
      field("breakbarPercents", &T::breakbar_percents_),
      field("buffVolumes", &T::buff_volumes_),
      field("buffs", &T::buffs_),
      field("combatReplayData", &T::combat_replay_data_),
      field("concentration", &T::concentration_),
      field("condition", &T::condition_),
      field("conditionDamage1S", &T::condition_damage_1s_),
      field("conditionsStates", &T::conditions_states_),
      field("damage1S", &T::damage_1s_),
      field("defenses", &T::defenses_),
      field("dpsAll", &T::dps_all_),
      field("enemyPlayer", &T::enemy_player_),
      field("finalBarrier", &T::final_barrier_),
      field("finalHealth", &T::final_health_),
      field("firstAware", &T::first_aware_),
      field("healing", &T::healing_),
      field("healthPercentBurned", &T::health_percent_burned_),
      field("healthPercents", &T::health_percents_),
      field("hitboxHeight", &T::hitbox_height_),
      field("hitboxWidth", &T::hitbox_width_),
      field("id", &T::id_),
      field("instanceID", &T::instance_id_),
      field("isFake", &T::is_fake_),
      field("lastAware", &T::last_aware_),
      field("name", &T::name_),
      field("powerDamage1S", &T::power_damage_1s_),
      field("statsAll", &T::stats_all_),
      field("teamID", &T::team_id_),
      field("totalDamageDist", &T::total_damage_dist_),
      field("totalDamageTaken", &T::total_damage_taken_),
      field("totalHealth", &T::total_health_),
      field("toughness", &T::toughness_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<Phases>() {
  using T = Phases;
  static const RecordDesc desc = make_record<T>("Phases", {
      field("breakbarPhase", &T::breakbar_phase_),
      field("end", &T::end_),
      field("name", &T::name_),
      field("phaseType", &T::phase_type_),
      field("secondaryTargets", &T::secondary_targets_),
      field("start", &T::start_),
      field("subPhases", &T::sub_phases_),
      field("targetPriorities", &T::target_priorities_),
      field("targets", &T::targets_),
  });
  return desc;
}

template <>
const RecordDesc& desc_of<JsonLog>() {
  using T = JsonLog;
  // `presentFractalInstabilities` and `presentInstanceBuffs` stand after
  // `targets`; the parser spells `languageID` and `triggerID` with capitals.
  static const RecordDesc desc = make_record<T>("JsonLog", {
      field("anonymous", &T::anonymous_),
      field("arcRevision", &T::arc_revision_),
      field("arcVersion", &T::arc_version_),
      field("buffMap", &T::buff_map_),
      field("combatReplayMetaData", &T::combat_replay_meta_data_),
      field("damageModMap", &T::damage_mod_map_),
      field("detailedWvW", &T::detailed_wvw_),
      field("duration", &T::duration_),
      field("durationMS", &T::duration_ms_),
      field("eiEncounterID", &T::ei_encounter_id_),
      field("eiLogID", &T::ei_log_id_),
      field("eliteInsightsVersion", &T::elite_insights_version_),
      field("fightIcon", &T::fight_icon_),
      field("fightName", &T::fight_name_),
      field("fractalScale", &T::fractal_scale_),
      field("gW2Build", &T::gw2_build_),
      field("icon", &T::icon_),
      field("instanceIP", &T::instance_ip_),
      field("instancePrivacy", &T::instance_privacy_),
      field("instanceTimeStartStd", &T::instance_time_start_std_),
      field("isCM", &T::is_cm_),
      field("isInstanceLog", &T::is_instance_log_),
      field("isLateStart", &T::is_late_start_),
      field("isLegendaryCM", &T::is_legendary_cm_),
      field("language", &T::language_),
      field("languageID", &T::language_id_),
      field("logStartOffset", &T::log_start_offset_),
      field("mapID", &T::map_id_),
      field("missingPreEvent", &T::missing_pre_event_),
      field("name", &T::name_),
      field("personalBuffs", &T::personal_buffs_),
      field("personalDamageMods", &T::personal_damage_mods_),
      field("phases", &T::phases_),
      field("players", &T::players_),
      field("recordedAccountBy", &T::recorded_account_by_),
      field("recordedBy", &T::recorded_by_),
      field("region", &T::region_),
      field("skillMap", &T::skill_map_),
      field("success", &T::success_),
      field("targetless", &T::targetless_),
      field("targets", &T::targets_),
      field("presentFractalInstabilities", &T::present_fractal_instabilities_),
      field("presentInstanceBuffs", &T::present_instance_buffs_),
      field("timeEnd", &T::time_end_),
      field("timeEndStd", &T::time_end_std_),
      field("timeStart", &T::time_start_),
      field("timeStartStd", &T::time_start_std_),
      field("triggerID", &T::trigger_id_),
      field("uploadLinks", &T::upload_links_),
      field("usedExtensions", &T::used_extensions_),
  });
  return desc;
}

}  // namespace brenk::ei_json::detail
