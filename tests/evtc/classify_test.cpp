// tests/evtc/classify_test.cpp
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"

namespace brenk::evtc {
namespace {

using fixture::state_change;

// Checks how a 64-byte game-log record turns into a typed event. Each classification test starts
// from a zeroed record or one with a chosen state-change byte, fills in fields by name or raw
// bytes by offset, and passes it through event_kind_from_raw. The helper `as` then takes out the
// expected alternative so its members can be compared. Records are often changed and classified
// again, so later checks in a test depend on the fields set earlier in it. The last test sorts
// agents into classes and uses no records.
RawEvent combat() { return RawEvent{}; }

// Packs two floats by bit pattern, `low` in bits 0 to 31 and `high` in bits 32 to 63, which is how
// a pair of coordinates lies inside one 64-bit field. The widening comes before the shift because
// shifting a 32-bit value by 32 is undefined.
std::uint64_t floats(float low, float high) {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(low)) |
         static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(high)) << 32;
}

// Writes at a byte offset for values that span or split the named fields. Nothing checks the
// range, so offset plus size must stay within the record. A later write to a named field that
// covers the same bytes wins.
void put_bytes(RawEvent& e, std::size_t offset, const void* bytes, std::size_t size) {
  std::memcpy(reinterpret_cast<unsigned char*>(&e) + offset, bytes, size);
}
// The width written is the size of T, so callers name T. With put<std::int16_t>(e, 24, -3) two
// bytes change; a deduced int would write four and spill into the value at 26.
template <typename T>
void put(RawEvent& e, std::size_t offset, T value) {
  put_bytes(e, offset, &value, sizeof value);
}

// Returns a copy, since the classified variant dies with the call. A wrong kind is a non-fatal
// failure that names the kind found and yields a default T, so the test runs on; T must be default
// constructible.
template <typename T>
T as(const RawEvent& e) {
  const EventKind kind = event_kind_from_raw(e);
  const T* value = std::get_if<T>(&kind);
  EXPECT_TRUE(value != nullptr) << "got " << event_kind_name(kind);
  return value != nullptr ? *value : T{};
}

TEST(EventClassification, StateChangeByteSelectsTheKind) {
  // The kind number for every state-change byte of an all-zero record; 0
  // and 18 (with buff 0) are combat events decided by the flags, 26, 48 and
  // everything above 65 are Unknown.
  const std::size_t kind_of_state[66] = {
      4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 4,  23, 24, 25,
      26, 27, 28, 29, 68, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
      47, 48, 49, 50, 68, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67};
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int s = 0; s < 256; ++s) {
    SCOPED_TRACE(s);
    const std::size_t expected = s < 66 ? kind_of_state[s] : 68;
    EXPECT_EQ(event_kind_from_raw(state_change(static_cast<std::uint8_t>(s))).index(), expected);
  }
  // 18 with buff 18 is BuffInitial; with any other buff a combat event.
  RawEvent initial = state_change(18);
  // Byte 18 alone does not settle the kind: the buff field must also be 18. With 17 the record
  // falls through to the combat rules, where a zero value means BuffDamage and 300 means
  // BuffApply.
  initial.buff = 18;
  EXPECT_EQ(event_kind_name(event_kind_from_raw(initial)), "BuffInitial");
  RawEvent buff17 = state_change(18);
  buff17.buff = 17;
  EXPECT_EQ(event_kind_name(event_kind_from_raw(buff17)), "BuffDamage");
  buff17.value = 300;
  EXPECT_EQ(event_kind_name(event_kind_from_raw(buff17)), "BuffApply");
  EXPECT_EQ(event_kind_name(68), "Unknown");
  // 68 is the last valid kind number; one past it gives an empty name.
  EXPECT_EQ(event_kind_name(69), "");
}

TEST(EventClassification, UnknownStateChangesKeepTheWholeRecord) {
  // 26 and 48 are gaps inside the table, 66 is the first byte above it and 255 the highest
  // possible.
  for (std::uint8_t s : {26, 48, 66, 255}) {
    RawEvent e = state_change(s);
    // Non-zero values in unrelated fields show that the record is kept whole, not just its
    // state-change byte.
    e.time = 77;
    e.pad63 = 9;
    EXPECT_EQ(as<Unknown>(e).event, e);
  }
}

TEST(EventClassification, CombatFlagsDecideTheCombatKind) {
  // With both flags set, activation takes precedence over buff removal.
  RawEvent both = combat();
  both.is_activation = 1;
  both.is_buffremove = 1;
  EXPECT_EQ(as<Activation>(both).activation.name, ActivationType::Start);
  // A code without a name keeps its number beside Unknown, so 9 is not lost.
  both.is_activation = 9;
  EXPECT_EQ(as<Activation>(both).activation, (Named<ActivationType, std::uint8_t>{ActivationType::Unknown, 9}));

  RawEvent buff = combat();
  // Only buff is set here, so value and buff_dmg are both zero. That still counts as damage, of 0;
  // an application needs a non-zero value and a zero buff_dmg.
  buff.buff = 5;
  EXPECT_EQ(as<BuffDamage>(buff).damage, 0);
  buff.value = 1200;
  buff.overstack_value = 80;
  const BuffApply apply = as<BuffApply>(buff);
  EXPECT_EQ(apply.apply, (BuffApplication{BuffApplyType::Apply, 1200, 80, 0, 0}));
  // The same two numbers move to other members: 1200 and 80 fill the first pair for Apply, while
  // Extend leaves that pair zero and stores 80 and 1200 in the second.
  buff.is_offcycle = 1;
  EXPECT_EQ(as<BuffApply>(buff).apply, (BuffApplication{BuffApplyType::Extend, 0, 0, 80, 1200}));
  buff.buff_dmg = 4;  // damage wins over a value
  EXPECT_EQ(as<BuffDamage>(buff).damage, 4);

  // No activation, buff removal or buff is set, which leaves Strike.
  RawEvent strike = combat();
  strike.result = 200;
  // 2 does not count as a downed target, though it is non-zero; 1 does.
  strike.is_offcycle = 2;
  // For affinity, Unknown is the proper name of code 2, so a code out of range such as 7 becomes
  // Invalid instead.
  strike.iff = 7;
  const Strike s = as<Strike>(strike);
  EXPECT_EQ(s.strike, (Named<StrikeResult, std::uint8_t>{StrikeResult::Unknown, 200}));
  EXPECT_FALSE(s.target_downed);
  EXPECT_EQ(s.affinity, (Affinity{AffinityType::Invalid, 7}));
  strike.is_offcycle = 1;
  strike.result = 1;
  strike.iff = 2;
  EXPECT_TRUE(as<Strike>(strike).target_downed);
  EXPECT_EQ(as<Strike>(strike).strike.name, StrikeResult::Crit);
  EXPECT_EQ(as<Strike>(strike).affinity.name, AffinityType::Unknown);
}

TEST(EventClassification, CombatBaseAndBuffRemovalFields) {
  // Neighbouring fields get different numbers, so two swapped in the conversion would show up in
  // the comparison.
  RawEvent e = combat();
  e.time = 10;
  e.src_agent = 11;
  e.src_instance_id = 12;
  e.src_master_instance_id = 13;
  e.dst_agent = 14;
  e.dst_instance_id = 15;
  e.dst_master_instance_id = 16;
  e.skill_id = 17;
  e.is_ninety = 1;
  e.is_fifty = 2;
  e.is_moving = 3;
  e.is_flanking = 4;
  e.is_buffremove = 1;
  e.result = 3;
  e.value = -100;
  e.buff_dmg = 250;
  // The four bytes from offset 60 are read as one 32-bit number for single and manual removals.
  put<std::uint32_t>(e, 60, 0xDEADBEEF);
  const BuffRemove all = as<BuffRemove>(e);
  // The cast compares the shared combat part alone, apart from the removal members.
  EXPECT_EQ(static_cast<const CombatBase&>(all),
            (CombatBase{10, {11, 12, 13}, {14, 15, 16}, 17, {AffinityType::Friend, 0}, 1, 2, 3, 4}));
  // Removing all stacks takes its count, 3, from result and leaves the last member 0 even though
  // the bytes at 60 are set. Types 2 and 3 do the reverse: count 0 and 0xDEADBEEF.
  EXPECT_EQ(all.remove, (BuffRemoval{BuffRemoveType::All, 3, 0}));
  EXPECT_EQ(all.removed_duration, -100);
  EXPECT_EQ(all.removed_intensity, 250);
  e.is_buffremove = 2;
  EXPECT_EQ(as<BuffRemove>(e).remove, (BuffRemoval{BuffRemoveType::Single, 0, 0xDEADBEEF}));
  e.is_buffremove = 3;
  EXPECT_EQ(as<BuffRemove>(e).remove, (BuffRemoval{BuffRemoveType::Manual, 0, 0xDEADBEEF}));
  // An unnamed removal type is still a BuffRemove; only its type turns Unknown.
  e.is_buffremove = 4;
  EXPECT_EQ(as<BuffRemove>(e).remove.type, BuffRemoveType::Unknown);
}

TEST(EventClassification, ActivationTargetIsPackedFloats) {
  RawEvent e = combat();
  e.is_activation = 4;
  // x and y share dst_agent and z comes from overstack_value. The bit casts matter: plain
  // assignment would store the integer 3 rather than the bits of 3.0f.
  e.dst_agent = floats(1.5f, -2.25f);
  e.overstack_value = std::bit_cast<std::uint32_t>(3.0f);
  e.value = 800;
  e.buff_dmg = 640;
  const Activation a = as<Activation>(e);
  EXPECT_EQ(a.activation.name, ActivationType::CancelCancel);
  EXPECT_EQ(a.target, (Vec3{1.5f, -2.25f, 3.0f}));
  EXPECT_EQ(a.duration, 800);
  EXPECT_EQ(a.scaled_duration, 640);
}

TEST(EventClassification, NamedValuesAndTheirLimits) {
  RawEvent enter = state_change(1);
  // 10 and 73 lie just past the codes 9 and 72 checked below, so both edges of the named ranges
  // are pinned.
  enter.value = 10;
  enter.buff_dmg = 73;
  EXPECT_EQ(as<EnterCombat>(enter).profession, Profession::Unknown);
  EXPECT_EQ(as<EnterCombat>(enter).elite, Specialization::Unknown);
  enter.value = 9;
  enter.buff_dmg = 72;
  enter.dst_agent = 3;
  EXPECT_EQ(as<EnterCombat>(enter).profession, Profession::Revenant);
  EXPECT_EQ(as<EnterCombat>(enter).elite, Specialization::Untamed);
  EXPECT_EQ(as<EnterCombat>(enter).subgroup, 3U);
  // Zero has no specialization name either, so the range has a lower edge too.
  enter.buff_dmg = 0;
  EXPECT_EQ(as<EnterCombat>(enter).elite, Specialization::Unknown);

  RawEvent swap = state_change(11);
  // The new set comes from dst_agent and the previous one from value; 5 is named, 6 is not.
  swap.dst_agent = 6;
  swap.value = 5;
  EXPECT_EQ(as<WeaponSwap>(swap).weapon_set, (Named<WeaponSet, std::uint64_t>{WeaponSet::Unknown, 6}));
  EXPECT_EQ(as<WeaponSwap>(swap).prev_weapon_set.name, WeaponSet::Land2);

  RawEvent language = state_change(14);
  // The language codes have gaps: 0 and 5 are named, while 1 between them and 6 after them are
  // Invalid. The number is still kept.
  language.src_agent = 1;
  EXPECT_EQ(as<Language>(language).language, (Named<GameLanguage, std::uint64_t>{GameLanguage::Invalid, 1}));
  language.src_agent = 0;
  EXPECT_EQ(as<Language>(language).language.name, GameLanguage::English);
  language.src_agent = 5;
  EXPECT_EQ(as<Language>(language).language.name, GameLanguage::Chinese);
  language.src_agent = 6;
  EXPECT_EQ(as<Language>(language).language.name, GameLanguage::Invalid);

  RawEvent breakbar = state_change(34);
  // 0x10002 & 0xFFFF is 2, which is Immune; reading all 32 bits would find no name.
  breakbar.value = 0x10002;  // only the low 16 bits count
  EXPECT_EQ(as<BreakbarState>(breakbar).state.name, BreakbarStatus::Immune);
  breakbar.value = 4;
  EXPECT_EQ(as<BreakbarState>(breakbar).state, (Named<BreakbarStatus, std::uint16_t>{BreakbarStatus::Unknown, 4}));

  RawEvent marker = state_change(53);
  marker.skill_id = 7;
  marker.src_agent = floats(10.0f, 20.0f);
  // Only the low half of dst_agent is used, as z. The 99 in the high half must not appear in the
  // position.
  marker.dst_agent = floats(30.0f, 99.0f);
  EXPECT_EQ(as<SquadMarker>(marker).marker.name, MarkerType::X);
  EXPECT_EQ(as<SquadMarker>(marker).position, (Vec3{10.0f, 20.0f, 30.0f}));
  marker.skill_id = 8;
  EXPECT_EQ(as<SquadMarker>(marker).marker.name, MarkerType::Unknown);
}

TEST(EventClassification, ScaledAndReinterpretedNumbers) {
  RawEvent health = state_change(8);
  // Health and barrier arrive in ten-thousandths: 9950 / 10000 is 0.995. The comparison is exact,
  // so the division must round to the same float as the literal.
  health.dst_agent = 9950;
  EXPECT_EQ(as<HealthUpdate>(health).health, 0.995f);
  RawEvent barrier = state_change(38);
  barrier.dst_agent = 2500;
  EXPECT_EQ(as<BarrierUpdate>(barrier).barrier, 0.25f);

  RawEvent position = state_change(19);
  position.dst_agent = floats(-1.0f, 2.0f);
  // NaN passes through unchanged. The coordinates are compared one by one because NaN is unequal
  // to itself, which would make a whole-vector comparison fail.
  position.value = std::bit_cast<std::int32_t>(std::numeric_limits<float>::quiet_NaN());
  const Position p = as<Position>(position);
  EXPECT_EQ(p.position.x, -1.0f);
  EXPECT_EQ(p.position.y, 2.0f);
  EXPECT_TRUE(std::isnan(p.position.z));

  // These record slots hold floats that the event stores as unsigned integers. Converting a float
  // outside the target range is undefined in C++, so negative, huge and NaN inputs each have a
  // fixed result here.
  RawEvent formula = state_change(31);
  put<float>(formula, 0, -5.0f);                                      // formula: negative -> 0
  put<float>(formula, 4, 1e20f);                                      // attr1: saturates
  put<float>(formula, 8, std::numeric_limits<float>::quiet_NaN());    // attr2: NaN -> 0
  put<float>(formula, 12, 0.5f);
  put<float>(formula, 24, 7.9f);                                      // trait_src: truncates
  // Floats just below 2^32 are 256 apart, so this is 4294967296 - 256. It must convert exactly
  // rather than saturate to 4294967295.
  put<float>(formula, 40, 4294967040.0f);                             // buff_src: largest below 2^32
  formula.overstack_value = std::bit_cast<std::uint32_t>(2.5f);
  formula.pad61 = 3;
  formula.is_offcycle = 1;
  const BuffFormula f = as<BuffFormula>(formula);
  EXPECT_EQ(f.formula, 0U);
  EXPECT_EQ(f.attr1, 4294967295U);
  EXPECT_EQ(f.attr2, 0U);
  EXPECT_EQ(f.param1, 0.5f);
  EXPECT_EQ(f.trait_src, 7U);
  EXPECT_EQ(f.buff_src, 4294967040U);
  EXPECT_EQ(f.content_reference, 2.5f);
  EXPECT_EQ(f.content_reference_type, 3);
  EXPECT_TRUE(f.is_break);
  EXPECT_FALSE(f.not_npc);

  RawEvent info = state_change(32);
  // time and src_agent supply four consecutive floats, low half before high half; the leading 0 is
  // the skill id.
  info.time = floats(1.0f, 2.0f);
  info.src_agent = floats(3.0f, 4.0f);
  EXPECT_EQ(as<SkillInfo>(info), (SkillInfo{0, 1.0f, 2.0f, 3.0f, 4.0f}));

  RawEvent missile = state_change(58);
  // Locations are stored as signed 16-bit tenths of a unit scale, so -3 becomes -30 and the 100 at
  // offset 30 becomes 1000. The range at 50 and the speed at 58 are not scaled.
  put<std::int16_t>(missile, 24, -3);
  put<std::int16_t>(missile, 26, 4);
  put<std::int16_t>(missile, 28, 5);
  put<std::int16_t>(missile, 30, 100);
  put<std::int16_t>(missile, 50, -7);
  put<std::uint32_t>(missile, 52, 255);
  put<std::int16_t>(missile, 58, 900);
  put<std::uint32_t>(missile, 60, 42);
  missile.iff = 2;
  const MissileLaunch m = as<MissileLaunch>(missile);
  EXPECT_EQ(m.target_location, (Vec3{-30.0f, 40.0f, 50.0f}));
  EXPECT_EQ(m.current_location.x, 1000.0f);
  EXPECT_EQ(m.range, -7);
  EXPECT_EQ(m.flags, 255U);
  EXPECT_EQ(m.speed, 900);
  EXPECT_EQ(m.motion, 2);
  EXPECT_EQ(m.tracking_id, 42U);

  RawEvent ground = state_change(60);
  put<std::int16_t>(ground, 16, 12);
  // The 16-bit orientation is scaled by 0.001 and the location by 10. The expected orientation is
  // written as the same float product, so both sides round alike.
  put<std::int16_t>(ground, 22, 1000);
  put<std::uint32_t>(ground, 48, 3000);
  put<std::int16_t>(ground, 58, 1500);
  ground.is_buffremove = 6;
  const EffectGroundCreate g = as<EffectGroundCreate>(ground);
  EXPECT_EQ(g.location.x, 120.0f);
  EXPECT_EQ(g.orientation.x, 1000.0f * 0.001f);
  EXPECT_EQ(g.duration, 3000U);
  EXPECT_EQ(g.scale, 1.5f);
  EXPECT_EQ(g.flags, 6);
}

TEST(EventClassification, EffectLocationsAndDurations) {
  RawEvent e = state_change(45);
  e.value = std::bit_cast<std::int32_t>(1.0f);
  e.buff_dmg = std::bit_cast<std::int32_t>(2.0f);
  e.overstack_value = std::bit_cast<std::uint32_t>(3.0f);
  e.skill_id = 99;
  put<float>(e, 48, 0.25f);
  put<float>(e, 52, 0.5f);
  // The third orientation float sits at 60, not directly after the one at 52, since offset 58
  // holds the 16-bit duration.
  put<float>(e, 60, 0.75f);
  put<std::uint16_t>(e, 58, 4000);
  const Effect45 at_position = as<Effect45>(e);
  EXPECT_EQ(at_position.location, (EffectLocation{false, 0, {1.0f, 2.0f, 3.0f}}));
  EXPECT_EQ(at_position.orientation, (Vec3{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(at_position.duration, (EffectDuration{false, 4000}));
  // Two fields change at once: dst_agent names an agent in place of a position, and skill_id
  // becomes 0. The location then reports agent 5, and the duration is flagged as a tracking id.
  e.dst_agent = 5;
  e.skill_id = 0;
  const Effect45 on_agent = as<Effect45>(e);
  EXPECT_TRUE(on_agent.location.is_agent);
  EXPECT_EQ(on_agent.location.agent, 5U);
  EXPECT_TRUE(on_agent.duration.is_tracking_id);

  RawEvent e51 = state_change(51);
  put<std::uint32_t>(e51, 48, 1234);
  put<std::uint32_t>(e51, 52, 5678);
  // This orientation stays in raw signed 16-bit units, unlike the float one of Effect45.
  put<std::int16_t>(e51, 58, -1);
  put<std::int16_t>(e51, 60, 2);
  put<std::int16_t>(e51, 62, -3);
  e51.is_flanking = 1;
  const Effect51 f = as<Effect51>(e51);
  EXPECT_EQ(f.duration, 1234U);
  EXPECT_EQ(f.tracking_id, 5678U);
  EXPECT_EQ(f.orientation, (Vec3i16{-1, 2, -3}));
  EXPECT_EQ(f.moving_platform, 1);
}

TEST(EventClassification, GuidsTextsAndNestedEvents) {
  RawEvent guid = state_change(46);
  // Each byte holds its own index, so the text shows the byte order: the first three groups are
  // reversed (03020100, 0504, 0706) and the rest keep their order.
  for (std::uint8_t i = 0; i < 16; ++i) put<std::uint8_t>(guid, 8 + i, i);
  guid.skill_id = 321;
  guid.overstack_value = 0;
  guid.src_instance_id = 7;
  guid.buff_dmg = std::bit_cast<std::int32_t>(1.5f);
  const IdToGUID id = as<IdToGUID>(guid);
  EXPECT_EQ(guid_text(id.guid), "03020100-0504-0706-0809-0A0B0C0D0E0F");
  EXPECT_EQ(id.content_type, (GuidContent{GuidContentType::Effect, 7, 1.5f, false, 0}));
  // The record still holds 7 and 1.5, but a marker does not report them: those members return to
  // zero.
  guid.overstack_value = 1;
  EXPECT_EQ(as<IdToGUID>(guid).content_type, (GuidContent{GuidContentType::Marker, 0, 0.0f, true, 1}));
  guid.overstack_value = 4;
  EXPECT_EQ(as<IdToGUID>(guid).content_type.type, GuidContentType::Unknown);

  RawEvent guild = state_change(29);
  // The guild id starts at offset 16, not 8. The cast undoes the promotion of the sum to int.
  for (std::uint8_t i = 0; i < 16; ++i) put<std::uint8_t>(guild, 16 + i, static_cast<std::uint8_t>(0xF0 + i));
  EXPECT_EQ(guid_text(as<Guild>(guild).guild), "F3F2F1F0-F5F4-F7F6-F8F9-FAFBFCFDFEFF");

  RawEvent integrity = state_change(36);
  // Trailing zero bytes are dropped, the inner one stays, and the invalid 0xFF becomes the
  // three-byte U+FFFD: 5 + 3 + 4 = 12 bytes. The expected string needs that explicit length
  // because it contains a zero.
  put_bytes(integrity, 0, "ok\0in\xff" "side\0\0\0", 13);
  EXPECT_EQ(as<Integrity>(integrity).message.str(), std::string("ok\0in\xEF\xBF\xBDside", 12));
  RawEvent build = state_change(54);
  put_bytes(build, 0, "20230716.1", 10);
  EXPECT_EQ(as<ArcBuild>(build).build.str(), "20230716.1");
  RawEvent full = state_change(54);
  // All 32 bytes are text with no terminator, so the length must be bounded by the field itself.
  put_bytes(full, 0, "0123456789abcdef0123456789abcdef", 32);
  EXPECT_EQ(as<ArcBuild>(full).build.str(), "0123456789abcdef0123456789abcdef");
  RawEvent invalid = state_change(54);
  std::memset(&invalid, 0xFF, 32);  // 32 bad bytes: the longest text there can be
  // Each bad byte grows to three, 32 * 3 = 96. Only the first 32 bytes are overwritten, which
  // leaves the state-change byte intact.
  EXPECT_EQ(as<ArcBuild>(invalid).build.size, 96);

  RawEvent delayed = state_change(41);
  delayed.is_activation = 1;
  delayed.skill_id = 5;
  const ApiDelayed api = as<ApiDelayed>(delayed);
  // Fatal, because the std::get below throws if the alternative is wrong. The nested event is
  // chosen by the combat flags, so clearing is_activation turns it into a Strike.
  ASSERT_TRUE(std::holds_alternative<Activation>(api.event));
  EXPECT_EQ(std::get<Activation>(api.event).skill_id, 5U);
  delayed.is_activation = 0;
  EXPECT_TRUE(std::holds_alternative<Strike>(as<ApiDelayed>(delayed).event));

  RawEvent extension = state_change(40);
  put<std::uint32_t>(extension, 60, 0x12345678);
  EXPECT_EQ(as<Extension>(extension).sig, 0x12345678U);
  EXPECT_EQ(as<Extension>(extension).event, extension);
  RawEvent ruleset = state_change(52);
  // 9 is 1 + 8: bit 1 has a name and the rest is printed in hexadecimal. Several unnamed bits
  // share one number, as 0x18 shows.
  ruleset.src_agent = 9;
  EXPECT_EQ(ruleset_text(as<Ruleset>(ruleset).flags), "PvE | 0x8");
  EXPECT_EQ(ruleset_text(3), "PvE | WvW");
  EXPECT_EQ(ruleset_text(7), "PvE | WvW | PvP");
  EXPECT_EQ(ruleset_text(0x18), "0x18");
  EXPECT_EQ(ruleset_text(0), "");
}

TEST(EventClassification, AgentClasses) {
  EvtcAgent player{};
  player.is_elite = 27;
  EvtcAgent gadget{};
  gadget.is_elite = 0xFFFFFFFFU;
  gadget.profession = 0xFFFF0000U;
  EvtcAgent npc = gadget;
  // With is_elite all ones, the upper half of profession decides: 0xFFFF is a gadget. 0xFFFE
  // differs by one bit and gives an NPC, whatever the lower half holds.
  npc.profession = 0xFFFEFFFFU;
  EXPECT_EQ(agent_class(player), AgentClass::Player);
  EXPECT_EQ(agent_class(gadget), AgentClass::Gadget);
  EXPECT_EQ(agent_class(npc), AgentClass::Npc);
}

}  // namespace
}  // namespace brenk::evtc
