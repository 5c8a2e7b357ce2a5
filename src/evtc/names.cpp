// src/evtc/names.cpp
#include "evtc/names.h"

#include <array>

#include <fmt/format.h>

#include "evtc/evtc.h"

namespace brenk::evtc {
namespace {

// An entry's position is the index of its event kind, and both event_kind_name() overloads rely on
// that. A new kind needs its name at the same position. The compiler rejects too many names, but
// too few would compile and leave empty views at the end.
constexpr std::array<std::string_view, kEventKindCount> kKindNames = {
    "Activation",       "BuffRemove",         "BuffApply",          "BuffDamage",
    "Strike",           "EnterCombat",        "ExitCombat",         "ChangeUp",
    "ChangeDead",       "ChangeDown",         "Spawn",              "Despawn",
    "HealthUpdate",     "SquadCombatStart",   "SquadCombatEnd",     "WeaponSwap",
    "MaxHealthUpdate",  "PointOfView",        "Language",           "GWBuild",
    "ShardId",          "Reward",             "BuffInitial",        "Position",
    "Velocity",         "Facing",             "TeamChange",         "AttackTarget",
    "Targetable",       "MapId",              "StackActive",        "StackReset",
    "Guild",            "BuffInfo",           "BuffFormula",        "SkillInfo",
    "SkillTiming",      "BreakbarState",      "BreakbarPercent",    "Integrity",
    "AgentMarker",      "BarrierUpdate",      "StatReset",          "Extension",
    "ApiDelayed",       "InstanceStart",      "RateHealth",         "Last90BeforeDown",
    "Effect45",         "IdToGUID",           "LogNPCUpdate",       "ExtensionCombat",
    "FractalScale",     "Effect51",           "Ruleset",            "SquadMarker",
    "ArcBuild",         "Glider",             "Stunbreak",          "MissileCreate",
    "MissileLaunch",    "MissileRemove",      "EffectGroundCreate", "EffectGroundRemove",
    "EffectAgentCreate", "EffectAgentRemove", "IIDChange",          "MapChange",
    "Unknown"};

// The lookup behind the name_of() functions: the enum's numeric value is the position in the
// table. N comes from the table, so the bound follows its length.
template <typename Enum, std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, Enum value) {
  // A negative value turns into a huge index here, so the one comparison below covers both ends.
  const auto index = static_cast<std::size_t>(value);
  // With the four names of BreakbarStatus, value 3 gives "None" and value 4 gives "Unknown". The
  // views point at string literals, so they stay valid after the call.
  return index < N ? names[index] : std::string_view("Unknown");
}

}  // namespace

// Past the end the result is empty rather than "Unknown", because "Unknown" is itself the last
// entry. A loop counting up from 0 can stop at the first empty name.
std::string_view event_kind_name(std::size_t index) noexcept {
  return index < kKindNames.size() ? kKindNames[index] : std::string_view();
}

// No bounds check here: kind.index() must be below kEventKindCount.
std::string_view event_kind_name(const EventKind& kind) noexcept {
  return kKindNames[kind.index()];
}

// The first three groups are numbers stored low byte first, so their bytes appear reversed; the
// other eight bytes are printed in stored order. Bytes 00 01 02 up to 0F give
// 03020100-0504-0706-0809-0A0B0C0D0E0F.
std::string guid_text(const Guid& g) {
  // The fourth byte is widened to unsigned before its shift: as a plain int, a value of 0x80 or
  // more would be shifted into the sign bit.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     static_cast<std::uint32_t>(g[0] | g[1] << 8 | g[2] << 16) |
                         static_cast<std::uint32_t>(g[3]) << 24,
                     g[4] | g[5] << 8, g[6] | g[7] << 8, g[8], g[9], g[10], g[11], g[12], g[13],
                     g[14], g[15]);
}

// Bits without a name are kept as one hex number at the end, so no flag is lost: 0x5 gives "PvE |
// PvP", 0x12 gives "WvW | 0x10", and 0 gives an empty string.
std::string ruleset_text(std::uint64_t flags) {
  static constexpr std::array<std::string_view, 3> kNames = {"PvE", "WvW", "PvP"};
  std::string text;
  for (std::size_t bit = 0; bit < kNames.size(); ++bit) {
    if ((flags & (1ULL << bit)) == 0) continue;
    if (!text.empty()) text += " | ";
    text += kNames[bit];
  }
  // The mask covers exactly the bits named in kNames. A fourth name needs a wider mask, or its bit
  // would show up twice, as a name and in the hex number.
  const std::uint64_t rest = flags & ~0x7ULL;
  if (rest != 0) {
    if (!text.empty()) text += " | ";
    text += fmt::format("0x{:x}", rest);
  }
  return text;
}

namespace detail {

// "Unknown" is a real entry here (value 2), so that text stands both for value 2 and for anything
// above 3.
std::string_view name_of(AffinityType value) {
  static constexpr std::array<std::string_view, 4> kNames = {"Friend", "Foe", "Unknown", "Invalid"};
  return pick(kNames, value);
}
// Value 0 is "None", a name of its own, distinct from the "Unknown" given from 6 up.
std::string_view name_of(ActivationType value) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "None", "Start", "QuicknessUnused", "CancelFire", "CancelCancel", "Reset"};
  return pick(kNames, value);
}
// Values 0 to 12 have names; the second row starts at 7 with "Blind".
std::string_view name_of(StrikeResult value) {
  static constexpr std::array<std::string_view, 13> kNames = {
      "Normal", "Crit",   "Glance",  "Block",    "Evade",      "Interrupt",   "Absorb",
      "Blind",  "KillingBlow", "Downed", "Breakbar", "Activation", "CrowdControl"};
  return pick(kNames, value);
}
// Zero means "Cycle" here, not the absence of a value.
std::string_view name_of(BuffCycle value) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "Cycle", "NotCycle", "NotCycleOrResist", "NotCycleDmgToTargetOnHit",
      "NotCycleDmgToSourceOnHit", "NotCycleDmgToTargetOnStackRemove"};
  return pick(kNames, value);
}
// The digit in a name is one below its value: "InvulnBySkill1" is 2.
std::string_view name_of(BuffDamageResult value) {
  static constexpr std::array<std::string_view, 5> kNames = {
      "Hit", "InvulnByBuff", "InvulnBySkill1", "InvulnBySkill2", "InvulnBySkill3"};
  return pick(kNames, value);
}
// The land sets are 4 and 5, after the bundle and the transform.
std::string_view name_of(WeaponSet value) {
  static constexpr std::array<std::string_view, 6> kNames = {"Water1",    "Water2", "Bundle",
                                                             "Transform", "Land1",  "Land2"};
  return pick(kNames, value);
}
// "None" is the last entry, 3; a zero value reads "Active".
std::string_view name_of(BreakbarStatus value) {
  static constexpr std::array<std::string_view, 4> kNames = {"Active", "Recover", "Immune", "None"};
  return pick(kNames, value);
}
// The names happen to be alphabetical, but only position counts: one inserted in the middle would
// rename every value after it.
std::string_view name_of(MarkerType value) {
  static constexpr std::array<std::string_view, 8> kNames = {"Arrow", "Circle", "Heart",    "Square",
                                                             "Star",  "Swirl",  "Triangle", "X"};
  return pick(kNames, value);
}
// The enumerators have to run from 0 to 4 without a gap, as position is the only link to the name.
std::string_view name_of(GameLanguage value) {
  static constexpr std::array<std::string_view, 5> kNames = {"English", "French", "German",
                                                             "Spanish", "Chinese"};
  return pick(kNames, value);
}
// "Unknown" takes position 0, so the professions run from 1 (Guardian) to 9 (Revenant).
std::string_view name_of(Profession value) {
  static constexpr std::array<std::string_view, 10> kNames = {
      "Unknown", "Guardian",     "Warrior", "Engineer",    "Ranger",
      "Thief",   "Elementalist", "Mesmer",  "Necromancer", "Revenant"};
  return pick(kNames, value);
}
// Full rows hold five names, which helps in finding a value: Druid starts the second row and is 5,
// Chronomancer starts the ninth and is 40, Untamed is 72. A new name goes at the end, with the
// array size raised to match.
std::string_view name_of(Specialization value) {
  static constexpr std::array<std::string_view, 73> kNames = {
      "Unknown",      "Dueling",         "DeathMagic",   "Invocation",    "Strength",
      "Druid",        "Explosives",      "Daredevil",    "Marksmanship",  "Retribution",
      "Domination",   "Tactics",         "Salvation",    "Valor",         "Corruption",
      "Devastation",  "Radiance",        "Water",        "Berserker",     "BloodMagic",
      "ShadowArts",   "Tools",           "Defense",      "Inspiration",   "Illusions",
      "NatureMagic",  "Earth",           "Dragonhunter", "DeadlyArts",    "Alchemy",
      "Skirmishing",  "Fire",            "Beastmastery", "WildernessSurvival", "Reaper",
      "CriticalStrikes", "Arms",         "Arcane",       "Firearms",      "Curses",
      "Chronomancer", "Air",             "Zeal",         "Scrapper",      "Trickery",
      "Chaos",        "Virtues",         "Inventions",   "Tempest",       "Honor",
      "SoulReaping",  "Discipline",      "Herald",       "Spite",         "Acrobatics",
      "Soulbeast",    "Weaver",          "Holosmith",    "Deadeye",       "Mirage",
      "Scourge",      "Spellbreaker",    "Firebrand",    "Renegade",      "Harbinger",
      "Willbender",   "Virtuoso",        "Catalyst",     "Bladesworn",    "Vindicator",
      "Mechanist",    "Specter",         "Untamed"};
  return pick(kNames, value);
}
// Value 3 and values past the table both read "Unknown".
std::string_view name_of(BuffRemoveType value) {
  static constexpr std::array<std::string_view, 4> kNames = {"All", "Single", "Manual", "Unknown"};
  return pick(kNames, value);
}
// Value 0 is "Apply" and 1 is "Extend"; from 2 up the result is "Unknown".
std::string_view name_of(BuffApplyType value) {
  static constexpr std::array<std::string_view, 2> kNames = {"Apply", "Extend"};
  return pick(kNames, value);
}
// Value 4 is a named "Unknown", the same text that pick() gives for larger values.
std::string_view name_of(GuidContentType value) {
  static constexpr std::array<std::string_view, 5> kNames = {"Effect", "Marker", "Skill", "Species",
                                                             "Unknown"};
  return pick(kNames, value);
}

}  // namespace detail
}  // namespace brenk::evtc
