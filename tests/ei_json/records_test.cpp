// tests/ei_json/records_test.cpp
// Each record type's fields, kinds, array form and edge cases.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "ei_json/ei_json.h"

namespace brenk::ei_json {
namespace {

// Failing documents of one record type, with the exact error texts.
struct RecordError {
  // Becomes the last part of the generated test's name, so it must be unique in the table and hold
  // only letters, digits and underscores, as GoogleTest requires.
  const char* name;
  // Points at one instantiation of error_of, which lets rows for different record types share one
  // table although parse_record returns a different type for each.
  std::string (*read)(std::string_view json);  // "" when it reads
  const char* json;
  // Compared as a whole, line and column included. The column is one-based and depends on the
  // failure: a wrong scalar is reported at its last character, a wrong object or array at the
  // column before its opening bracket, a surplus element at its first character and a duplicate
  // field at the closing quote of the second key. In `[true, "x"]` the string takes columns 8 to
  // 10, hence column 10; in `{"support": {}}` the inner brace stands at 13, hence column 12.
  const char* error;
};

// Drops the record and keeps only the message, so the function has the one signature the table
// stores, whatever T is. A row whose JSON parses after all yields an empty text, which differs
// from the error the row expects and so fails the test.
template <typename T>
std::string error_of(std::string_view json) {
  auto record = parse_record<T>(json);
  return record.has_value() ? "" : record.error().message;
}

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// RecordError. Without it a failure would print the raw bytes of the struct, which are only
// pointers.
void PrintTo(const RecordError& c, std::ostream* os) { *os << c.name; }

class RecordErrors : public ::testing::TestWithParam<RecordError> {};

TEST_P(RecordErrors, FailWithExactText) {
  const RecordError& c = GetParam();
  // The left side is a std::string, so the characters are compared and not the pointers. The JSON
  // is appended to a failure to show which document caused it.
  EXPECT_EQ(c.read(c.json), c.error) << c.json;
}

// Array forms with one element too many pin the number of fields: nine elements fail for
// CombatReplayData because it has eight. Integer fields reject a float even when it is whole, such
// as `3.0`, while 2^63, one past the int64_t maximum, is an `invalid value` and not an `invalid
// type`. The struct name is part of the text: a null combatReplayData expects `struct
// CombatReplayData` in a player but `struct Buffs` in a target.
const RecordError kRecordErrors[] = {
    {"skill_entry_string_in_bool_position", error_of<SkillMapEntry>, R"([true, "x"])",
     "invalid type: string \"x\", expected a boolean at line 1 column 10"},
    {"skill_entry_thirteen_elements", error_of<SkillMapEntry>,
     R"([false,false,false,false,"",false,false,false,false,false,false,"",1])", "trailing characters at line 1 column 68"},
    {"skill_entry_duplicate", error_of<SkillMapEntry>, R"({"canCrit": true, "canCrit": false})",
     "duplicate field `canCrit` at line 1 column 27"},
    {"buff_map_entry_eight_elements", error_of<BuffMapEntry>, R"(["a", true, [], false, "", "", false, 1])",
     "trailing characters at line 1 column 39"},
    {"buff_map_entry_stacking_number", error_of<BuffMapEntry>, R"({"stacking": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 14"},
    {"buff_map_entry_descriptions_text", error_of<BuffMapEntry>, R"({"descriptions": "x"})",
     "invalid type: string \"x\", expected a sequence at line 1 column 20"},
    {"buff_map_entry_descriptions_number", error_of<BuffMapEntry>, R"({"descriptions": [1]})",
     "invalid type: integer `1`, expected a string at line 1 column 19"},
    {"damage_modifiers_hit_count_float", error_of<DamageModifiers1>, R"({"hitCount": 3.0})",
     "invalid type: floating point `3.0`, expected i64 at line 1 column 16"},
    {"damage_modifiers_hit_count_2_63", error_of<DamageModifiers1>, R"({"hitCount": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
    {"damage_modifiers_list_as_object", error_of<DamageModifiers>, R"({"damageModifiers": {}})",
     "invalid type: map, expected a sequence at line 1 column 20"},
    {"buff_uptimes_element_number", error_of<Players>, R"({"buffUptimes": [5]})",
     "invalid type: integer `5`, expected struct BuffUptimes at line 1 column 18"},
    {"buff_data_element_string", error_of<BuffUptimes>, R"({"buffData": ["x"]})",
     "invalid type: string \"x\", expected struct BuffData at line 1 column 17"},
    {"buff_data_eleven_elements", error_of<BuffData>, R"([{},{},{},{},{},0,{},0,{},0,0])",
     "trailing characters at line 1 column 29"},
    {"buff_data_duplicate_uptime", error_of<BuffData>, R"({"uptime": 1, "uptime": 2})",
     "duplicate field `uptime` at line 1 column 22"},
    {"buff_data_generated_number", error_of<BuffData>, R"({"generated": 1})",
     "invalid type: integer `1`, expected a map at line 1 column 15"},
    {"buff_data_uptime_object", error_of<BuffData>, R"({"uptime": {}})",
     "invalid type: map, expected f64 at line 1 column 11"},
    {"buff_uptimes_id_float", error_of<BuffUptimes>, R"({"id": 1187.0})",
     "invalid type: floating point `1187.0`, expected i64 at line 1 column 13"},
    {"states_of_plain_numbers", error_of<BuffUptimes>, R"({"states": [1, 2]})",
     "invalid type: integer `1`, expected a sequence at line 1 column 13"},
    {"incoming_by_null", error_of<BuffVolumeData>, R"({"incomingBy": null})",
     "invalid type: null, expected a map at line 1 column 19"},
    {"target_generated_null_member", error_of<BuffData2>, R"({"generated": {"a": null}})",
     "invalid type: null, expected f64 at line 1 column 24"},
    {"target_generated_array", error_of<BuffData2>, R"({"generated": []})",
     "invalid type: sequence, expected a map at line 1 column 14"},
    {"incoming_by_array_with_element", error_of<BuffVolumeData2>, R"([1, [2]])",
     "trailing characters at line 1 column 6"},
    {"incoming_by_null_record", error_of<BuffVolumeData2>, R"({"incomingBy": null})",
     "invalid type: null, expected struct IncomingBy at line 1 column 19"},
    {"buff_volumes_1_duplicate_id", error_of<BuffVolumes1>, R"({"id": 1, "id": 2})",
     "duplicate field `id` at line 1 column 14"},
    {"dps_all_fifteen_numbers", error_of<DpsAll>, "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]",
     "trailing characters at line 1 column 30"},
    {"dps_text", error_of<DpsAll>, R"({"dps": "1500"})", "invalid type: string \"1500\", expected f64 at line 1 column 14"},
    {"swap_count_float", error_of<StatsAll>, R"({"swapCount": 3.0})",
     "invalid type: floating point `3.0`, expected i64 at line 1 column 17"},
    {"condition_cleanses_duplicate", error_of<Defenses>, R"({"conditionCleanses": 1, "conditionCleanses": 1})",
     "duplicate field `conditionCleanses` at line 1 column 44"},
    {"defenses_null_element", error_of<Players>, R"({"defenses": [null]})",
     "invalid type: null, expected struct Defenses at line 1 column 18"},
    {"healing_1s_null_element", error_of<ExtHealingStats>, R"({"healing1S": [[null]]})",
     "invalid type: null, expected f64 at line 1 column 20"},
    {"healing_1s_numbers", error_of<ExtHealingStats>, R"({"healing1S": [1]})",
     "invalid type: integer `1`, expected a sequence at line 1 column 16"},
    {"incoming_healing_six_numbers", error_of<ExtHealingStats>, R"({"incomingHealing": [[1,2,3,4,5,6]]})",
     "trailing characters at line 1 column 33"},
    {"outgoing_healing_null", error_of<ExtHealingStats>, R"({"outgoingHealing": null})",
     "invalid type: null, expected a sequence at line 1 column 24"},
    {"replay_nine_elements", error_of<CombatReplayData>, R"([[], [], [], 5, "i", [], [], 0, 1])",
     "trailing characters at line 1 column 33"},
    {"replay_position_null", error_of<CombatReplayData>, R"({"positions": [[1, null]]})",
     "invalid type: null, expected f64 at line 1 column 23"},
    {"replay_start_text", error_of<CombatReplayData>, R"({"start": "0"})",
     "invalid type: string \"0\", expected f64 at line 1 column 13"},
    {"player_replay_null", error_of<Players>, R"({"combatReplayData": null})",
     "invalid type: null, expected struct CombatReplayData at line 1 column 25"},
    {"consumables_float_id", error_of<Consumables>, "[500, 9.5]", "invalid type: floating point `9.5`, expected i64 at line 1 column 9"},
    {"minion_healing_null", error_of<Minions>, R"({"extHealingStats": null})",
     "invalid type: null, expected struct ExtHealingStats1 at line 1 column 24"},
    {"minion_total_damage_text", error_of<Minions>, R"({"totalDamage": ["x"]})",
     "invalid type: string \"x\", expected f64 at line 1 column 20"},
    {"support_resurrects_float", error_of<Support>, R"({"resurrects": 1.5})",
     "invalid type: floating point `1.5`, expected i64 at line 1 column 18"},
    {"support_float_first", error_of<Support>, "[2.5, 2.5, 3]", "invalid type: floating point `2.5`, expected i64 at line 1 column 4"},
    {"weapon_sets_third_element", error_of<WeaponSets>, R"([[], [], 1])", "trailing characters at line 1 column 10"},
    {"weapons_null", error_of<Players>, R"({"weapons": ["a", null]})",
     "invalid type: null, expected a string at line 1 column 22"},
    {"player_group_float", error_of<Players>, R"({"group": 2.0})",
     "invalid type: floating point `2.0`, expected i64 at line 1 column 13"},
    {"player_commander_number", error_of<Players>, R"({"hasCommanderTag": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 21"},
    {"player_dps_targets_number", error_of<Players>, R"({"dpsTargets": [1]})",
     "invalid type: integer `1`, expected a sequence at line 1 column 17"},
    {"player_support_object", error_of<Players>, R"({"support": {}})",
     "invalid type: map, expected a sequence at line 1 column 12"},
    {"target_replay_null", error_of<Targets>, R"({"combatReplayData": null})",
     "invalid type: null, expected struct Buffs at line 1 column 25"},
    {"target_is_fake_number", error_of<Targets>, R"({"isFake": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 12"},
    {"target_stats_id_text", error_of<Targets>, R"({"statsAll": [{"id": "7"}]})",
     "invalid type: string \"7\", expected f64 at line 1 column 24"},
    {"phase_ten_elements", error_of<Phases>, R"([false, 0, "", "", [], 0, [], {}, [], 1])",
     "trailing characters at line 1 column 39"},
    {"phase_breakbar_number", error_of<Phases>, R"({"breakbarPhase": 1})",
     "invalid type: integer `1`, expected a boolean at line 1 column 19"},
    {"phase_priority_number", error_of<Phases>, R"({"targetPriorities": {"a": 1}})",
     "invalid type: integer `1`, expected a string at line 1 column 28"},
    {"phase_sub_phase_null", error_of<Phases>, R"({"subPhases": [null]})",
     "invalid type: null, expected f64 at line 1 column 19"},
    {"instance_buffs_null_row", error_of<JsonLog>, R"({"presentInstanceBuffs": [null]})",
     "invalid type: null, expected a sequence at line 1 column 30"},
    {"personal_buffs_text_element", error_of<JsonLog>, R"({"personalBuffs": {"Tempest": ["x"]}})",
     "invalid type: string \"x\", expected f64 at line 1 column 34"},
    {"personal_buffs_array", error_of<JsonLog>, R"({"personalBuffs": []})",
     "invalid type: sequence, expected a map at line 1 column 18"},
};

// The copy is shallow: the rows hold pointers to string literals and functions, which last as long
// as the program.
std::vector<RecordError> record_error_cases() {
  return std::vector<RecordError>(std::begin(kRecordErrors), std::end(kRecordErrors));
}

// The lambda replaces GoogleTest's numeric suffix with the row's name, so one row can be run by a
// filter such as `Cases/RecordErrors.FailWithExactText/dps_text`, and inserting a row does not
// rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, RecordErrors, ::testing::ValuesIn(record_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Array elements are matched to fields by position alone, so this test pins both the number and
// the order of the fields. A change to the array form of Players needs the same change in the list
// below.
TEST(Records, PlayerArrayFormHasSixtyFiveFields) {
  // One value of each field's kind in declared order; element 42 is the name.
  const char* kinds[] = {"\"A.1\"", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "{}", "0", "0", "[]", "[]", "[]",
                         "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "{}", "0", "false", "2", "\"g\"", "true", "0",
                         "[]", "0", "0", "[]", "[]", "0", "false", "false", "0", "[]", "\"N\"", "false", "[]", "[]",
                         "\"Firebrand\"", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "[]", "0",
                         "[]", "[]", "0", "0", "[]", "[\"Sword\"]"};
  // Stops the build when an entry is added or lost in the list, before a shifted list could show
  // up as a puzzling type error at run time.
  static_assert(std::size(kinds) == 65);
  std::string json = "[";
  for (const char* kind : kinds) json += std::string(kind) + ",";
  // The loop leaves a comma after the last value; overwriting it with the bracket closes the array
  // without a special case for the last element.
  json.back() = ']';
  auto player = parse_record<Players>(json);
  ASSERT_TRUE(player.has_value()) << player.error().message;
  EXPECT_EQ(player->account, "A.1");
  // The checked fields carry recognisable values at elements 1, 28, 29, 30, 42, 46 and 65. A field
  // that moved past one of them would change what is read there or fail on its type.
  EXPECT_EQ(player->group, 2);
  EXPECT_EQ(player->guild_id, "g");
  EXPECT_TRUE(player->has_commander_tag);
  EXPECT_EQ(player->name, "N");
  EXPECT_EQ(player->profession, "Firebrand");
  EXPECT_EQ(player->weapons, std::vector<std::string>{"Sword"});
  // Reopens the array by turning the closing bracket back into a comma, so that a 66th element can
  // follow.
  json.back() = ',';
  // Must be computed before the next append. The text now ends in the comma, at column
  // json.size(), so the surplus element starts one column later, which is where the parser reports
  // it.
  std::string error = "trailing characters at line 1 column " + std::to_string(json.size() + 1);
  json += "[]]";
  auto longer = parse_record<Players>(json);
  ASSERT_FALSE(longer.has_value());
  EXPECT_EQ(longer.error().message, error);
}

// Repeated keys are an error for the fields of a record, as the `duplicate field` rows above show,
// but not for maps, whose keys are data.
TEST(Records, MapsKeepTheLastOfARepeatedKey) {
  // The key `a` comes first as an object and then as a one-element array, so both forms of the
  // entry type are accepted as map values.
  auto log = parse_json_log(R"({"skillMap": {"a": {"name": "first"}, "b": [], "a": [true]}})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  ASSERT_EQ(log->skill_map.size(), 2u);
  // The later value replaces the whole entry and is not merged into it: the name `first` is gone,
  // and only the first field, auto_attack, is set by `[true]`.
  EXPECT_EQ(log->skill_map.find("a")->name, "");
  EXPECT_TRUE(log->skill_map.find("a")->auto_attack);
  auto data = parse_record<BuffData>(R"({"generated": {"a": 1, "b": 3, "a": 2}})");
  ASSERT_TRUE(data.has_value()) << data.error().message;
  ASSERT_EQ(data->generated.size(), 2u);
  // Of the values 1 and 2 given for `a`, the later one is kept.
  EXPECT_EQ(*data->generated.find("a"), 2.0);
  // The key keeps the place of its first appearance. Although the last `a` follows `b` in the
  // document, the order stays `a`, `b`; removing and appending the key again would give `b`, `a`.
  EXPECT_EQ(data->generated.key(0), "a");
  EXPECT_EQ(data->generated.key(1), "b");
}

TEST(Records, ArrayForms) {
  // An array shorter than the record is accepted, and the fields it does not reach keep their
  // defaults, as can_crit does here.
  auto skill = parse_record<SkillMapEntry>(R"([true])");
  ASSERT_TRUE(skill.has_value());
  EXPECT_TRUE(skill->auto_attack);
  EXPECT_FALSE(skill->can_crit);
  // Twelve elements fill the record exactly: the fifth is the icon and the last is the name. A
  // thirteenth is refused in the error table.
  auto named = parse_record<SkillMapEntry>(R"([false,false,false,false,"icon",false,false,false,false,false,false,"name"])");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->icon, "icon");
  EXPECT_EQ(named->name, "name");

  // Elements 6, 8 and 10 are the plain numbers among map fields, and their values differ so that a
  // swap of presence, uptime and generation would be noticed.
  auto data = parse_record<BuffData>(R"([{}, {}, {}, {}, {}, 50, {}, 75, {}, 12])");
  ASSERT_TRUE(data.has_value()) << data.error().message;
  EXPECT_EQ(data->presence, 50.0);
  EXPECT_EQ(data->uptime, 75.0);
  EXPECT_EQ(data->generation, 12.0);

  // The second and fourth elements are records without known fields. As an object such a record
  // skips unknown keys, however deeply nested, and as an array it must have no elements: `[1,
  // [2]]` fails in the error table at the 2.
  auto volume = parse_record<BuffVolumeData2>(R"([1, {"x": {"y": [1]}}, 2, [], 3])");
  ASSERT_TRUE(volume.has_value()) << volume.error().message;
  EXPECT_EQ(volume->incoming, 1.0);
  EXPECT_EQ(volume->incoming_by_extension, 2.0);
  EXPECT_EQ(volume->incoming_by_unknown_extension, 3.0);

  auto phase = parse_record<Phases>(R"([true, 1500, "p"])");
  ASSERT_TRUE(phase.has_value());
  EXPECT_TRUE(phase->breakbar_phase);
  EXPECT_EQ(phase->end, 1500.0);
  EXPECT_EQ(phase->name, "p");

  // The three fields are an integer, a float and an integer, so 2.5 is fine in second place. The
  // same value in first place fails in the error table.
  auto support = parse_record<Support>("[1, 2.5, 3]");
  ASSERT_TRUE(support.has_value());
  EXPECT_EQ(support->boon_strip_down_contribution, 1);
  EXPECT_EQ(support->boon_strip_down_contribution_time, 2.5);
  EXPECT_EQ(support->boon_strips, 3);

  // The array form also works inside an object: `[1, 2]` is one DpsAll record whose first two
  // fields are set, not two records.
  auto dps = parse_record<Players>(R"({"dpsAll": [[1, 2]], "rotation": [{"id": 5, "skills": [{"castTime": 1}]}]})");
  ASSERT_TRUE(dps.has_value()) << dps.error().message;
  EXPECT_EQ(dps->dps_all[0].actor_breakbar_damage, 1.0);
  EXPECT_EQ(dps->dps_all[0].actor_condi_damage, 2.0);
  EXPECT_EQ(dps->rotation[0].id, 5);

  // One number is a whole target, because barrier_percent is the first field of its array form.
  auto target = parse_record<Targets>("[12.5]");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->barrier_percent, 12.5);
}

TEST(Records, PlayerBuffListsOfTheRealOutput) {
  auto player = parse_record<Players>(R"({
      "selfBuffs": [{"id": 1, "buffData": [{"generation": 5, "overstacked": 3, "overstack": 4}]}],
      "groupBuffsActive": [{"id": 1187, "buffData": [{"generation": 22.5}]}],
      "groupBuffs": [], "offGroupBuffs": [], "offGroupBuffsActive": [], "squadBuffs": [], "squadBuffsActive": [],
      "buffUptimesActive": [{"id": 30328, "buffData": [{"generation": 12}, {"uptime": 100}]}]})");
  ASSERT_TRUE(player.has_value()) << player.error().message;
  // `overstacked` is 3 and `overstack` is 4 in the input, so reading 4 shows that the two similar
  // keys are kept apart.
  EXPECT_EQ(player->self_buffs[0].buff_data[0].overstack, 4.0);
  ASSERT_EQ(player->group_buffs_active.size(), 1u);
  EXPECT_EQ(player->group_buffs_active[0].id, 1187);
  EXPECT_EQ(player->group_buffs_active[0].buff_data[0].generation, 22.5);
  // The two buffData elements each name a different field; the uptime belongs to the second one,
  // so the elements must be kept as separate records in their order.
  EXPECT_EQ(player->buff_uptimes_active[0].buff_data[1].uptime, 100.0);
  // The added lists are not part of the array form: 65 elements still read.
  auto duplicate = parse_record<Players>(R"({"groupBuffsActive": [], "groupBuffsActive": []})");
  ASSERT_FALSE(duplicate.has_value());
  // Lists read only in the object form are still checked for duplicates. The first key and its
  // value end at column 23, the second key starts at 26 and its 18 characters with quotes end at
  // 43.
  EXPECT_EQ(duplicate.error().message, "duplicate field `groupBuffsActive` at line 1 column 43");
}

TEST(Records, SeriesAndAnyValues) {
  auto player = parse_record<Players>(R"({
      "damage1S": [[0, 1500, 3000.5], []],
      "targetDamage1S": [[[0, 10, 20]]],
      "dpsTargets": [[{"dps": 1}, null, 3]],
      "conditionsStates": [null, "x", {"a": [1, true]}, [], -0, 1.0, 18446744073709551615],
      "activeTimes": [1, 2.5],
      "combatReplayData": {"positions": [[812.3, -790.15], [1e300, 0.1]], "orientations": [-180, 33.33, 1.5e-7],
                           "dead": [[1, 2], null, "x"]}})");
  ASSERT_TRUE(player.has_value()) << player.error().message;
  // The empty second row must survive as a row of its own. Dropping it would shift the index of
  // the rows behind it.
  EXPECT_EQ(player->damage_1s.to_vectors(), (std::vector<std::vector<double>>{{0, 1500, 3000.5}, {}}));
  EXPECT_EQ(player->damage_1s.row(1), std::vector<double>{});
  // nlohmann::json compares numbers by value across its integer and float types, so this holds
  // whether the series hands back 10 or 10.0.
  EXPECT_EQ(player->target_damage_1s.to_json(), nlohmann::json::parse("[[[0, 10, 20]]]"));
  // Only the outer two levels have to be arrays here. The innermost values can be of differing
  // types and come back unchanged, whereas a plain number in place of an inner array is refused in
  // the error table.
  EXPECT_EQ(player->dps_targets.to_json(), nlohmann::json::parse(R"([[{"dps": 1}, null, 3]])"));
  const AnyList& states = player->conditions_states;
  ASSERT_EQ(states.size(), 7u);
  EXPECT_TRUE(states.value(0).is_null());
  EXPECT_EQ(states.value(1), "x");
  EXPECT_EQ(states.value(2), nlohmann::json::parse(R"({"a": [1, true]})"));
  // An integer has no negative zero, so `-0` has to be read as a float for its sign to survive.
  EXPECT_TRUE(states.value(4).is_number_float());
  // Comparing with 0.0 would not notice a lost sign, since -0.0 == 0.0 holds; signbit looks at the
  // sign itself.
  EXPECT_TRUE(std::signbit(states.value(4).get<double>()));
  EXPECT_TRUE(states.value(5).is_number_float());
  // 18446744073709551615 is the uint64_t maximum and must stay an unsigned integer. A double
  // cannot hold it exactly and would round it to 2^64.
  EXPECT_EQ(states.value(6).get<uint64_t>(), UINT64_MAX);
  // int64_at answers only for integers that fit into int64_t. Element 4 is a float, even though
  // its value is zero, and element 6 is too large, so both give nullopt and not a converted
  // number.
  EXPECT_EQ(states.int64_at(4), std::nullopt);
  EXPECT_EQ(states.int64_at(6), std::nullopt);
  EXPECT_EQ(player->active_times, (std::vector<double>{1.0, 2.5}));
  // Exact equality is intended: the literals here and in the JSON text round to the same doubles,
  // so a series that stored floats or rounded its values would fail.
  EXPECT_EQ(player->combat_replay_data.positions.to_vectors(),
            (std::vector<std::vector<double>>{{812.3, -790.15}, {1e300, 0.1}}));
  EXPECT_EQ(player->combat_replay_data.orientations.values(), (std::vector<double>{-180, 33.33, 1.5e-7}));
  EXPECT_EQ(player->combat_replay_data.dead.size(), 3u);
}

TEST(Records, InstanceBuffs) {
  auto none = parse_json_log(R"({"presentInstanceBuffs": null})");
  ASSERT_TRUE(none.has_value());
  // A null list and an empty list are different states: null leaves the optional unset, while `[]`
  // below sets it to a table without rows.
  EXPECT_FALSE(none->present_instance_buffs.has_value());
  auto empty = parse_json_log(R"({"presentInstanceBuffs": []})");
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(empty->present_instance_buffs.has_value());
  EXPECT_TRUE(empty->present_instance_buffs->empty());
  // The rows may differ in length and in the types of their values; only a row that is not an
  // array fails, as the error table shows for null.
  auto some = parse_json_log(R"({"presentInstanceBuffs": [[79492, 2], [68087, "x", null, {}], [9223372036854775808]]})");
  ASSERT_TRUE(some.has_value()) << some.error().message;
  const AnyTable& buffs = *some->present_instance_buffs;
  ASSERT_EQ(buffs.size(), 3u);
  EXPECT_EQ(buffs.row_size(1), 4u);
  EXPECT_EQ(buffs.int64_at(0, 0), 79492);
  EXPECT_EQ(buffs.int64_at(0, 1), 2);
  EXPECT_EQ(buffs.int64_at(1, 1), std::nullopt);
  // Row 1 has four elements, so column 9 lies outside it. That gives nullopt, as a value of the
  // wrong type does in column 1, and the caller needs no bounds check of its own for the column.
  EXPECT_EQ(buffs.int64_at(1, 9), std::nullopt);
  // 9223372036854775808 is 2^63, one more than int64_t can hold. In an untyped table the value is
  // accepted and only the typed access declines it, while an i64 field fails the parse.
  EXPECT_EQ(buffs.int64_at(2, 0), std::nullopt);
  // The text is a bracket, 126 spaces and a bracket, which JSON reads as an empty array, so the
  // log is accepted with no element given.
  auto array_form = parse_json_log(std::string("[") + std::string(42 * 3, ' ') + "]");
  ASSERT_TRUE(array_form.has_value());
}

TEST(Records, PersonalBuffsMapAnyProfession) {
  // The professions are map keys and not fields, so a new one needs no change to the reader.
  auto log = parse_json_log(R"({"personalBuffs": {"Tempest": [1, 2.5], "Firebrand": []},
                               "personalDamageMods": {"Scourge": [3]}})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_EQ(*log->personal_buffs.find("Tempest"), (std::vector<double>{1.0, 2.5}));
  // A profession with an empty list is still present in the map, which sets it apart from the
  // absent one below, for which find returns a null pointer.
  EXPECT_TRUE(log->personal_buffs.find("Firebrand")->empty());
  EXPECT_EQ(*log->personal_damage_mods.find("Scourge"), std::vector<double>{3.0});
  EXPECT_EQ(log->personal_damage_mods.find("Tempest"), nullptr);
}

TEST(Records, RealStatisticsKeys) {
  // Keys are matched with exact case. The last two differ from real ones only in `hp` and `Aa`, so
  // they count as unknown and are skipped; if they matched, the parse would fail on a duplicate
  // field or the 99 would replace the expected values.
  auto stats = parse_record<StatsAll>(R"({"connectedPowerAbove90HPCount": 3, "connectedPowerAbove90HPDamage": 1.5,
      "connectedConditionAbove90HPCount": 4, "connectedConditionAbove90HPDamage": 2.5, "skillCastUptimeNoAA": 7,
      "connectedPowerAbove90hpCount": 99, "skillCastUptimeNoAa": 99})");
  ASSERT_TRUE(stats.has_value()) << stats.error().message;
  EXPECT_EQ(stats->connected_power_above_90hp_count, 3);
  EXPECT_EQ(stats->connected_power_above_90hp_damage, 1.5);
  EXPECT_EQ(stats->connected_condition_above_90hp_count, 4);
  EXPECT_EQ(stats->connected_condition_above_90hp_damage, 2.5);
  EXPECT_EQ(stats->skill_cast_uptime_no_aa, 7.0);
  // The key `healing1s` with a small s is unknown too. Taken for the real field, its number 5
  // would fail, because a sequence is expected.
  auto series = parse_record<ExtHealingStats>(R"({"healing1S": [[1]], "alliedHealing1S": [[null]], "healing1s": 5})");
  ASSERT_TRUE(series.has_value()) << series.error().message;
  EXPECT_EQ(series->healing_1s.size(), 1u);
  // `[[null]]` is accepted for this field, although the same value fails for healing1S in the
  // error table: the two series have different element types.
  EXPECT_EQ(series->allied_healing_1s.size(), 1u);
}

}  // namespace
}  // namespace brenk::ei_json
