// src/evtc/classify.cpp
// Turning one raw record into its EventKind. The same 64 bytes mean
// different things per state-change byte: floats in integer fields, texts,
// GUIDs; each reinterpretation below reads the record's own bytes.
#include <cmath>
#include <cstring>

#include "evtc/evtc.h"
#include "support/utf8.h"

namespace brenk::evtc {
namespace {

// ------------------------------------------------------------ byte views

template <typename T>
T at(const RawEvent& e, std::size_t offset) {
  // Copied with memcpy because the offset may be misaligned for T and the bytes may belong to
  // fields of another type. Nothing checks the range: offset plus sizeof(T) must stay within the
  // 64 bytes of the record.
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&e) + offset, sizeof(T));
  return value;
}

// Reinterprets the bits and converts nothing: 0x3F800000 gives 1.0f, where a numeric cast would
// give about 1065353216.
float f32_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
// Two floats can share one 64-bit field: the cast to 32 bits keeps the low half, and high_f32
// shifts the upper half down first.
float low_f32(std::uint64_t value) { return f32_bits(static_cast<std::uint32_t>(value)); }
float high_f32(std::uint64_t value) { return f32_bits(static_cast<std::uint32_t>(value >> 32)); }
float f32_of(std::int32_t value) { return std::bit_cast<float>(value); }
float f32_of(std::uint32_t value) { return f32_bits(value); }
std::uint32_t pad_u32(const RawEvent& e) { return at<std::uint32_t>(e, 60); }

// Float to u32: truncate toward zero, saturate, NaN and negatives give 0.
std::uint32_t saturating_u32(float value) {
  // Written as a negated comparison so that NaN, which compares false with everything, also ends
  // here.
  if (!(value > 0.0f)) return 0;
  // 4294967296 is 2^32, the first float too large for the result; casting it would be undefined
  // behaviour. Below it the cast drops the fraction, so 2.9 gives 2.
  if (value >= 4294967296.0f) return 4294967295U;
  return static_cast<std::uint32_t>(value);
}

// Reads three signed 16-bit numbers in a row, so offset 24 covers bytes 24 to 29. With scale 10 a
// stored -150 becomes -1500.
Vec3 i16_vec(const RawEvent& e, std::size_t offset, float scale) {
  return {static_cast<float>(at<std::int16_t>(e, offset)) * scale,
          static_cast<float>(at<std::int16_t>(e, offset + 2)) * scale,
          static_cast<float>(at<std::int16_t>(e, offset + 4)) * scale};
}

// The bytes are taken in record order, with no swapping of the GUID's parts.
Guid guid_at(const RawEvent& e, std::size_t offset) {
  Guid guid;
  std::memcpy(guid.data(), reinterpret_cast<const unsigned char*>(&e) + offset, guid.size());
  return guid;
}

// Bytes 0..31 as text: every invalid sequence replaced by U+FFFD (3 bytes,
// so at most 96 bytes in all), trailing NULs dropped.
ShortText text_at_start(const RawEvent& e) {
  ShortText text;
  // The view has a fixed length of 32 and doesn't stop at a NUL, so NULs between characters
  // survive and just the trailing ones are cut at the end.
  std::string_view rest(reinterpret_cast<const char*>(&e), 32);
  auto append = [&text](std::string_view piece) {
    for (char c : piece) text.bytes[text.size++] = c;
  };
  while (!rest.empty()) {
    const auto fault = find_utf8_fault(rest);
    if (!fault) {
      append(rest);
      break;
    }
    append(rest.substr(0, fault->valid_up_to));
    append("\xEF\xBF\xBD");
    // Without a length the fault is a sequence cut off by the end of the 32 bytes. The one
    // replacement character stands for that whole remainder, so nothing is left to decode.
    if (!fault->error_len) break;
    // Skips the good prefix and the bad bytes together: for "ab", 0xFF, "cd" it drops 2 + 1 bytes,
    // and the next round appends "cd" after the replacement character.
    rest.remove_prefix(fault->valid_up_to + *fault->error_len);
  }
  while (text.size > 0 && text.bytes[text.size - 1] == '\0') --text.size;
  return text;
}

// ------------------------------------------------------------ named values

template <typename Name, typename Raw>
Named<Name, Raw> named(Raw raw) {
  // Relies on Unknown being the enumerator after a gapless run from 0, because anything below it
  // is cast directly. If Unknown were 10, raw 9 would be cast and 10 or 200 would give Unknown.
  // The raw value is kept beside the name, and a negative one becomes huge in 64 bits and so also
  // ends as Unknown.
  const auto limit = static_cast<std::uint64_t>(Name::Unknown);
  const auto value = static_cast<std::uint64_t>(raw);
  return {value < limit ? static_cast<Name>(value) : Name::Unknown, raw};
}

// Values 0 to 2 map directly; from 3 upwards the type is Invalid, while the original byte stays
// readable beside it.
Affinity affinity(std::uint8_t iff) {
  return {iff < 3 ? static_cast<AffinityType>(iff) : AffinityType::Invalid, iff};
}

// The codes have a gap at 1, so the range check in named would not do here. Code 1 and unlisted
// codes give Invalid with the raw number kept.
Named<GameLanguage, std::uint64_t> language(std::uint64_t raw) {
  switch (raw) {
    case 0: return {GameLanguage::English, raw};
    case 2: return {GameLanguage::French, raw};
    case 3: return {GameLanguage::German, raw};
    case 4: return {GameLanguage::Spanish, raw};
    case 5: return {GameLanguage::Chinese, raw};
    default: return {GameLanguage::Invalid, raw};
  }
}

// The enumerators must carry the values 1 to 9 themselves. Unlike named, this drops the raw
// number: 0, -1 and 10 all come out as plain Unknown.
Profession profession(std::int32_t value) {
  return value >= 1 && value <= 9 ? static_cast<Profession>(value) : Profession::Unknown;
}

// The upper bound has to grow together with the enum; until it does, a value of 73 is reported as
// Unknown.
Specialization specialization(std::int32_t value) {
  return value >= 1 && value <= 72 ? static_cast<Specialization>(value) : Specialization::Unknown;
}

// The raw type number is kept even when it is above 3 and the type stays Unknown. The remaining
// fields depend on the type: src_instance_id is an effect type for an Effect but a yes/no flag for
// a Marker, and the other types leave the defaults.
GuidContent guid_content(const RawEvent& e) {
  GuidContent content{GuidContentType::Unknown, 0, 0.0f, false, e.overstack_value};
  if (e.overstack_value <= 3) content.type = static_cast<GuidContentType>(e.overstack_value);
  if (content.type == GuidContentType::Effect) {
    content.effect_type = e.src_instance_id;
    content.default_duration = f32_of(e.buff_dmg);
  } else if (content.type == GuidContentType::Marker) {
    content.is_commander_tag = e.src_instance_id != 0;
  }
  return content;
}

// A nonzero dst_agent means the effect is tied to that agent, and the position is left at zero.
// Otherwise the three integer fields hold the bits of x, y and z as floats.
EffectLocation effect_location(const RawEvent& e) {
  if (e.dst_agent != 0) return {true, e.dst_agent, {0.0f, 0.0f, 0.0f}};
  return {false, 0, {f32_of(e.value), f32_of(e.buff_dmg), f32_of(e.overstack_value)}};
}

// ---------------------------------------------------------- shared parts

AgentRef src(const RawEvent& e) { return {e.src_agent, e.src_instance_id, e.src_master_instance_id}; }
AgentRef dst(const RawEvent& e) { return {e.dst_agent, e.dst_instance_id, e.dst_master_instance_id}; }

// Reads dst_agent as a real agent, so it suits just those records where that field isn't reused
// for a number or for floats.
CombatBase combat_base(const RawEvent& e) {
  return {e.time,       src(e),       dst(e),      e.skill_id,   affinity(e.iff),
          e.is_ninety, e.is_fifty, e.is_moving, e.is_flanking};
}

// Returns either a CombatEvent (inside ApiDelayed) or an EventKind directly,
// so that the common case builds its variant in place.
template <typename Variant>
Variant combat_event(const RawEvent& e) {
  // The order of the tests decides when several bytes are set: activation comes before buff
  // removal, and removal before buff. A record with both is_activation and buff nonzero is an
  // Activation.
  if (e.is_activation != 0) {
    return Activation{e.time,
                      src(e),
                      e.skill_id,
                      named<ActivationType>(e.is_activation),
                      e.value,
                      e.buff_dmg,
                      {low_f32(e.dst_agent), high_f32(e.dst_agent), f32_of(e.overstack_value)}};
  }
  if (e.is_buffremove != 0) {
    // The two counters come from different places: All takes result, while Single and Manual take
    // the last four bytes of the record. Other codes stay Unknown with both at 0.
    BuffRemoval removal{BuffRemoveType::Unknown, 0, 0};
    switch (e.is_buffremove) {
      case 1: removal = {BuffRemoveType::All, e.result, 0}; break;
      case 2: removal = {BuffRemoveType::Single, 0, pad_u32(e)}; break;
      case 3: removal = {BuffRemoveType::Manual, 0, pad_u32(e)}; break;
      default: break;
    }
    return BuffRemove{combat_base(e), removal, e.value, e.buff_dmg};
  }
  if (e.buff != 0) {
    // Damage and application share the buff byte and are told apart by the amounts. A value of
    // 5000 with buff_dmg 0 is an application; 0 with 0 is still damage, a tick that dealt none.
    // BuffApply therefore has a nonzero value.
    if (e.buff_dmg != 0 || e.value == 0) {
      return BuffDamage{combat_base(e), e.buff, e.buff_dmg, named<BuffCycle>(e.is_offcycle),
                        named<BuffDamageResult>(e.result)};
    }
    BuffApplication apply{};
    // The same two fields go to different slots. With value 3000 and overstack_value 200, an
    // Extend is {0, 0, 200, 3000} and an Apply is {3000, 200, 0, 0}.
    if (e.is_offcycle != 0) {
      apply = {BuffApplyType::Extend, 0, 0, e.overstack_value, e.value};
    } else {
      apply = {BuffApplyType::Apply, e.value, e.overstack_value, 0, 0};
    }
    return BuffApply{combat_base(e), apply, e.is_shields, pad_u32(e)};
  }
  // What remains has none of the three bytes set. The last flag needs exactly 1, so an is_offcycle
  // of 2 gives false, unlike the nonzero tests used for other flags.
  return Strike{combat_base(e), named<StrikeResult>(e.result), e.value, e.overstack_value,
                e.is_offcycle == 1};
}

// g++ 12 reports padding bytes of the moved variant as "maybe
// uninitialized" here; they are never read.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The wrapped record is sorted by the same rules as a live combat event; the ApiDelayed around it
// is what lets a reader tell the two apart.
EventKind api_delayed(const RawEvent& e) {
  RawEvent copy = e;
  copy.is_statechange = 0;
  return ApiDelayed{combat_event<CombatEvent>(copy)};
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The state-change byte decides what the other fields mean, so a field's name says little here.
// Cases 31, 32, 36 and 54 pass on no time because those first bytes hold floats or text.
EventKind state_change(const RawEvent& e) {
  const std::uint64_t t = e.time;
  switch (e.is_statechange) {
    case 1: return EnterCombat{t, src(e), e.dst_agent, profession(e.value), specialization(e.buff_dmg)};
    case 2: return ExitCombat{t, src(e)};
    case 3: return ChangeUp{t, src(e)};
    case 4: return ChangeDead{t, src(e)};
    case 5: return ChangeDown{t, src(e)};
    case 6: return Spawn{t, src(e)};
    case 7: return Despawn{t, src(e)};
    // The health share is stored in ten-thousandths: 7550 gives 0.755. BarrierUpdate uses the same
    // scale.
    case 8: return HealthUpdate{t, src(e), static_cast<float>(e.dst_agent) / 10000.0f};
    // The signed fields carry unsigned numbers; the cast brings back values above 2147483647,
    // which would otherwise read as negative.
    case 9: return SquadCombatStart{t, static_cast<std::uint32_t>(e.value), static_cast<std::uint32_t>(e.buff_dmg), e.src_agent};
    case 10: return SquadCombatEnd{t, static_cast<std::uint32_t>(e.value), static_cast<std::uint32_t>(e.buff_dmg), e.src_agent};
    case 11:
      // Both sets must have the same 64-bit raw type, so value is widened with its sign first: -1
      // becomes the largest 64-bit number and is named Unknown.
      return WeaponSwap{t, src(e), named<WeaponSet>(e.dst_agent),
                        named<WeaponSet>(static_cast<std::uint64_t>(static_cast<std::int64_t>(e.value)))};
    case 12: return MaxHealthUpdate{t, src(e), e.dst_agent};
    case 13: return PointOfView{t, src(e)};
    case 14: return Language{t, language(e.src_agent)};
    case 15: return GWBuild{t, e.src_agent};
    case 16: return ShardId{t, e.src_agent};
    case 17: return Reward{t, src(e), e.dst_agent};
    // Reached just when buff is also 18; event_kind_from_raw sends other records with this state
    // change to combat_event.
    case 18: return BuffInitial{combat_base(e), e.value, e.buff_dmg, e.is_shields, pad_u32(e)};
    // x and y are the low and high halves of dst_agent and z is the bits of value, so dst_agent
    // must not be read as an agent in cases 19 to 21.
    case 19: return Position{t, src(e), {low_f32(e.dst_agent), high_f32(e.dst_agent), f32_of(e.value)}};
    case 20: return Velocity{t, src(e), {low_f32(e.dst_agent), high_f32(e.dst_agent), f32_of(e.value)}};
    case 21: return Facing{t, src(e), {low_f32(e.dst_agent), high_f32(e.dst_agent), f32_of(e.value)}};
    case 22: return TeamChange{t, src(e), e.dst_agent, e.value};
    case 23: return AttackTarget{t, src(e), dst(e), e.value != 0};
    case 24: return Targetable{t, src(e), e.value != 0};
    case 25: return MapId{t, e.src_agent};
    case 27: return StackActive{t, src(e), e.dst_agent, e.value};
    case 28: return StackReset{t, src(e), e.value, pad_u32(e)};
    case 29: return Guild{t, src(e), guid_at(e, 16)};
    case 30:
      return BuffInfo{e.skill_id,         e.is_offcycle,        e.pad61,         e.src_master_instance_id,
                      e.overstack_value,  e.is_flanking != 0,   e.is_shields != 0, e.pad62 != 0,
                      e.pad63 != 0};
    case 31:
      // Bytes 0 to 31 hold eight floats and bytes 40 to 47 two more. Those wanted as whole numbers
      // go through saturating_u32, so that a NaN or an oversized float can't cause an undefined
      // cast.
      return BuffFormula{e.skill_id,
                         saturating_u32(at<float>(e, 0)),
                         saturating_u32(at<float>(e, 4)),
                         saturating_u32(at<float>(e, 8)),
                         at<float>(e, 12),
                         at<float>(e, 16),
                         at<float>(e, 20),
                         saturating_u32(at<float>(e, 24)),
                         saturating_u32(at<float>(e, 28)),
                         saturating_u32(at<float>(e, 40)),
                         saturating_u32(at<float>(e, 44)),
                         f32_of(e.overstack_value),
                         e.pad61,
                         e.is_flanking != 0,
                         e.is_shields != 0,
                         e.is_offcycle != 0};
    case 32:
      // time and src_agent hold two floats each, in the order low half, high half.
      return SkillInfo{e.skill_id, low_f32(e.time), high_f32(e.time), low_f32(e.src_agent),
                       high_f32(e.src_agent)};
    case 33: return SkillTiming{e.skill_id, e.src_agent, e.dst_agent};
    case 34:
      // Keeps the low 16 bits of value, so 65537 is read as 1.
      return BreakbarState{t, src(e), named<BreakbarStatus>(static_cast<std::uint16_t>(e.value))};
    case 35: return BreakbarPercent{t, src(e), f32_of(e.value)};
    case 36: return Integrity{text_at_start(e)};
    case 37: return AgentMarker{t, src(e), e.value, e.buff};
    case 38: return BarrierUpdate{t, src(e), static_cast<float>(e.dst_agent) / 10000.0f};
    case 39: return StatReset{t, e.src_agent};
    case 40: return Extension{pad_u32(e), e};
    case 41: return api_delayed(e);
    case 42: return InstanceStart{t, e.src_agent};
    case 43: return RateHealth{t, e.src_agent};
    case 44: return Last90BeforeDown{t, src(e), e.dst_agent};
    case 45: {
      const std::uint16_t duration = at<std::uint16_t>(e, 58);
      // The end flag is set by is_flanking or by a skill_id of 0, so either one alone is enough.
      return Effect45{t,
                      e.skill_id,
                      src(e),
                      effect_location(e),
                      {at<float>(e, 48), at<float>(e, 52), at<float>(e, 60)},
                      {e.is_flanking != 0 || e.skill_id == 0, duration}};
    }
    case 46: return IdToGUID{e.skill_id, guid_at(e, 8), guid_content(e)};
    case 47: return LogNPCUpdate{t, static_cast<std::uint32_t>(e.value), static_cast<std::uint32_t>(e.buff_dmg), e.src_agent};
    case 49: return ExtensionCombat{pad_u32(e), e};
    case 50: return FractalScale{t, e.src_agent};
    case 51:
      // The three last numbers stay raw signed 16-bit values, unscaled, whereas Effect45 reads
      // whole floats for its orientation.
      return Effect51{t,
                      src(e),
                      e.skill_id,
                      e.is_flanking,
                      effect_location(e),
                      at<std::uint32_t>(e, 48),
                      at<std::uint32_t>(e, 52),
                      {at<std::int16_t>(e, 58), at<std::int16_t>(e, 60), at<std::int16_t>(e, 62)}};
    case 52: return Ruleset{e.src_agent};
    case 53:
      // Both agent fields are reused for the position: x and y in src_agent, z in the low half of
      // dst_agent.
      return SquadMarker{t, named<MarkerType>(e.skill_id),
                         {low_f32(e.src_agent), high_f32(e.src_agent), low_f32(e.dst_agent)}};
    case 54: return ArcBuild{text_at_start(e)};
    case 55: return Glider{t, src(e), e.value != 0};
    case 56: return Stunbreak{t, src(e), e.value};
    case 57:
      return MissileCreate{t, src(e), i16_vec(e, 24, 10.0f), e.overstack_value, e.skill_id, pad_u32(e)};
    case 58:
      // The two vectors lie back to back, bytes 24 to 29 and 30 to 35, and use the same scale of
      // 10.
      return MissileLaunch{t,
                           src(e),
                           dst(e),
                           i16_vec(e, 24, 10.0f),
                           i16_vec(e, 30, 10.0f),
                           e.skill_id,
                           e.iff,
                           at<std::int16_t>(e, 50),
                           at<std::uint32_t>(e, 52),
                           at<std::int16_t>(e, 58),
                           pad_u32(e)};
    case 59: return MissileRemove{t, src(e), e.value, e.skill_id, e.is_flanking, pad_u32(e)};
    case 60:
      // Position and orientation follow each other but differ in scale: a raw 150 at byte 16 gives
      // 1500, a raw 1570 at byte 22 gives 1.57. The factor at byte 58 is in thousandths, so 1500
      // means 1.5.
      return EffectGroundCreate{t,
                                src(e),
                                e.skill_id,
                                i16_vec(e, 16, 10.0f),
                                i16_vec(e, 22, 0.001f),
                                at<std::uint32_t>(e, 48),
                                e.is_buffremove,
                                e.is_flanking,
                                static_cast<float>(at<std::int16_t>(e, 58)) / 1000.0f,
                                pad_u32(e)};
    // Carries the same last four bytes that EffectGroundCreate stores at its end, and no agent.
    case 61: return EffectGroundRemove{t, pad_u32(e)};
    case 62:
      return EffectAgentCreate{t, src(e), dst(e), e.skill_id, at<std::uint32_t>(e, 48), pad_u32(e)};
    case 63: return EffectAgentRemove{t, src(e), pad_u32(e)};
    // The arguments run dst_agent then src_agent here, the reverse of MapChange below; swapping
    // them would still compile.
    case 64: return IIDChange{t, e.dst_agent, e.src_agent};
    case 65: return MapChange{t, e.src_agent, e.dst_agent};
    default: return Unknown{e};  // 26, 48 and everything above 65
  }
}

}  // namespace

EventKind event_kind_from_raw(const RawEvent& e) noexcept {
  const std::uint8_t s = e.is_statechange;
  // A state change of 18 counts as an initial buff when buff is 18 too. With buff 1, for example,
  // the record is handled as an ordinary combat event.
  if (s == 0 || (s == 18 && e.buff != 18)) return combat_event<EventKind>(e);
  return state_change(e);
}

// Gives one kind per record in the same order, unknown ones included, so index i in the result
// belongs to events[i].
std::vector<EventKind> classify_events(std::span<const RawEvent> events) {
  std::vector<EventKind> kinds;
  kinds.reserve(events.size());
  for (const RawEvent& e : events) kinds.push_back(event_kind_from_raw(e));
  return kinds;
}

// An is_elite other than 0xFFFFFFFF marks a player, whatever profession holds. For the rest the
// upper half of profession decides: 0xFFFF1234 is a gadget, 0x00001234 an NPC.
AgentClass agent_class(const EvtcAgent& agent) noexcept {
  if (agent.is_elite != 0xFFFFFFFFU) return AgentClass::Player;
  return (agent.profession & 0xFFFF0000U) == 0xFFFF0000U ? AgentClass::Gadget : AgentClass::Npc;
}

}  // namespace brenk::evtc
