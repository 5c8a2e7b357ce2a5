// src/evtc/event_kind.h
//
// The raw 64-byte event record and the EventKind variant it is classified
// into. Included through evtc/evtc.h; see there for the functions.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brenk::evtc {

static_assert(std::endian::native == std::endian::little,
              "RawEvent is read by copying little-endian file bytes");

//! One event record (file revision 1), exactly the file's layout.
struct RawEvent {
  std::uint64_t time;
  std::uint64_t src_agent;
  std::uint64_t dst_agent;
  std::int32_t value;
  std::int32_t buff_dmg;
  std::uint32_t overstack_value;
  std::uint32_t skill_id;
  std::uint16_t src_instance_id;
  std::uint16_t dst_instance_id;
  std::uint16_t src_master_instance_id;
  std::uint16_t dst_master_instance_id;
  std::uint8_t iff;  //!< written as "affinity"
  std::uint8_t buff;
  std::uint8_t result;
  std::uint8_t is_activation;
  std::uint8_t is_buffremove;
  std::uint8_t is_ninety;
  std::uint8_t is_fifty;
  std::uint8_t is_moving;
  std::uint8_t is_statechange;
  std::uint8_t is_flanking;
  std::uint8_t is_shields;
  std::uint8_t is_offcycle;
  std::uint8_t pad61;
  std::uint8_t pad62;
  std::uint8_t pad63;
  std::uint8_t pad64;
  bool operator==(const RawEvent&) const = default;
};
static_assert(sizeof(RawEvent) == 64);
static_assert(offsetof(RawEvent, iff) == 48 && offsetof(RawEvent, is_statechange) == 56);

namespace detail {
//! Large blocks for the event list (see EventAllocator); throw bad_alloc.
void* allocate_event_block(std::size_t bytes);
void free_event_block(void* block, std::size_t bytes) noexcept;
}  // namespace detail

//! Allocator of the event list. Blocks of a few MiB and more are 2 MiB
//! aligned and marked for transparent huge pages, so that a 100 MB log costs
//! about 50 page faults instead of 25,000; and elements are left
//! uninitialised when the list grows, since file bytes overwrite them at once.
template <typename T>
struct EventAllocator {
  using value_type = T;
  EventAllocator() = default;
  template <typename U>
  EventAllocator(const EventAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(detail::allocate_event_block(count * sizeof(T)));
  }
  void deallocate(T* block, std::size_t count) noexcept {
    detail::free_event_block(block, count * sizeof(T));
  }
  template <typename U>
  void construct(U* where) noexcept {
    ::new (static_cast<void*>(where)) U;  // default-initialised: no zeroing
  }
  template <typename U, typename... Args>
  void construct(U* where, Args&&... args) {
    ::new (static_cast<void*>(where)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const EventAllocator<U>&) const noexcept {
    return true;
  }
};

//! The events of a log, in file order.
using EventList = std::vector<RawEvent, EventAllocator<RawEvent>>;

//! Text of at most 96 bytes held inline: 32 record bytes with every invalid
//! byte replaced by U+FFFD, so that classified events stay plain values.
struct ShortText {
  std::array<char, 96> bytes{};
  std::uint8_t size = 0;
  std::string_view str() const { return {bytes.data(), size}; }
  bool operator==(const ShortText& other) const { return str() == other.str(); }
};

// ------------------------------------------------------------ shared types

//! An agent as an event names it.
struct AgentRef {
  std::uint64_t id;
  std::uint16_t instance_id;
  std::uint16_t master_instance_id;
  bool operator==(const AgentRef&) const = default;
};

struct Vec3 {
  float x, y, z;
  bool operator==(const Vec3&) const = default;
};

struct Vec3i16 {
  std::int16_t x, y, z;
  bool operator==(const Vec3i16&) const = default;
};

using Guid = std::array<std::uint8_t, 16>;

//! A value with names for part of its range. `name` is the enum's Unknown
//! (or Invalid) when `raw` lies beyond the names; `raw` is always as read.
template <typename Name, typename Raw>
struct Named {
  Name name;
  Raw raw;
  bool operator==(const Named&) const = default;
};

enum class AffinityType : std::uint8_t { Friend, Foe, Unknown, Invalid };
using Affinity = Named<AffinityType, std::uint8_t>;

enum class ActivationType : std::uint8_t {
  None, Start, QuicknessUnused, CancelFire, CancelCancel, Reset, Unknown };
enum class StrikeResult : std::uint8_t {
  Normal, Crit, Glance, Block, Evade, Interrupt, Absorb, Blind, KillingBlow, Downed,
  Breakbar, Activation, CrowdControl, Unknown };
enum class BuffCycle : std::uint8_t {
  Cycle, NotCycle, NotCycleOrResist, NotCycleDmgToTargetOnHit, NotCycleDmgToSourceOnHit,
  NotCycleDmgToTargetOnStackRemove, Unknown };
enum class BuffDamageResult : std::uint8_t {
  Hit, InvulnByBuff, InvulnBySkill1, InvulnBySkill2, InvulnBySkill3, Unknown };
enum class WeaponSet : std::uint8_t { Water1, Water2, Bundle, Transform, Land1, Land2, Unknown };
enum class BreakbarStatus : std::uint8_t { Active, Recover, Immune, None, Unknown };
enum class MarkerType : std::uint8_t {
  Arrow, Circle, Heart, Square, Star, Swirl, Triangle, X, Unknown };
//! Invalid is the error value (raw 1 or above 5).
enum class GameLanguage : std::uint8_t { English, French, German, Spanish, Chinese, Invalid };
//! The enum value is the game's profession number; out of range is Unknown.
enum class Profession : std::uint8_t {
  Unknown, Guardian, Warrior, Engineer, Ranger, Thief, Elementalist, Mesmer, Necromancer,
  Revenant };
//! The enum value is the game's specialization number 1..72; out of range is Unknown.
enum class Specialization : std::uint8_t {
  Unknown, Dueling, DeathMagic, Invocation, Strength, Druid, Explosives, Daredevil,
  Marksmanship, Retribution, Domination, Tactics, Salvation, Valor, Corruption, Devastation,
  Radiance, Water, Berserker, BloodMagic, ShadowArts, Tools, Defense, Inspiration, Illusions,
  NatureMagic, Earth, Dragonhunter, DeadlyArts, Alchemy, Skirmishing, Fire, Beastmastery,
  WildernessSurvival, Reaper, CriticalStrikes, Arms, Arcane, Firearms, Curses, Chronomancer,
  Air, Zeal, Scrapper, Trickery, Chaos, Virtues, Inventions, Tempest, Honor, SoulReaping,
  Discipline, Herald, Spite, Acrobatics, Soulbeast, Weaver, Holosmith, Deadeye, Mirage,
  Scourge, Spellbreaker, Firebrand, Renegade, Harbinger, Willbender, Virtuoso, Catalyst,
  Bladesworn, Vindicator, Mechanist, Specter, Untamed };

enum class BuffRemoveType : std::uint8_t { All, Single, Manual, Unknown };
//! `remove` of BuffRemove: All carries stacks_removed, Single and Manual stack_id.
struct BuffRemoval {
  BuffRemoveType type;
  std::uint8_t stacks_removed;
  std::uint32_t stack_id;
  bool operator==(const BuffRemoval&) const = default;
};

enum class BuffApplyType : std::uint8_t { Apply, Extend };
//! `apply` of BuffApply: Apply carries duration and removed_duration, Extend
//! new_duration and duration_change.
struct BuffApplication {
  BuffApplyType type;
  std::int32_t duration;
  std::uint32_t removed_duration;
  std::uint32_t new_duration;
  std::int32_t duration_change;
  bool operator==(const BuffApplication&) const = default;
};

//! `location` of Effect45 and Effect51: an agent id or a position.
struct EffectLocation {
  bool is_agent;
  std::uint64_t agent;
  Vec3 position;
  bool operator==(const EffectLocation&) const = default;
};

//! `duration` of Effect45: a time or a tracking id.
struct EffectDuration {
  bool is_tracking_id;
  std::uint16_t value;
  bool operator==(const EffectDuration&) const = default;
};

enum class GuidContentType : std::uint8_t { Effect, Marker, Skill, Species, Unknown };
//! `content_type` of IdToGUID: Effect carries effect_type and
//! default_duration, Marker is_commander_tag, Unknown the raw number.
struct GuidContent {
  GuidContentType type;
  std::uint16_t effect_type;
  float default_duration;
  bool is_commander_tag;
  std::uint32_t raw;
  bool operator==(const GuidContent&) const = default;
};

//! time, source (src agent), target (dst agent), skill id, affinity and the
//! four flag bytes, shared by the buff and strike events.
struct CombatBase {
  std::uint64_t time;
  AgentRef source;
  AgentRef target;
  std::uint32_t skill_id;
  Affinity affinity;
  std::uint8_t is_ninety;
  std::uint8_t is_fifty;
  std::uint8_t is_moving;
  std::uint8_t is_flanking;
  bool operator==(const CombatBase&) const = default;
};

// --------------------------------------------------------------- variants
// Field names are the JSON keys. `agent` is always the src agent.

struct Activation {
  std::uint64_t time;
  AgentRef agent;
  std::uint32_t skill_id;
  Named<ActivationType, std::uint8_t> activation;
  std::int32_t duration;
  std::int32_t scaled_duration;
  Vec3 target;
  bool operator==(const Activation&) const = default;
};
struct BuffRemove : CombatBase {
  BuffRemoval remove;
  std::int32_t removed_duration;
  std::int32_t removed_intensity;
  bool operator==(const BuffRemove&) const = default;
};
struct BuffApply : CombatBase {
  BuffApplication apply;
  std::uint8_t stack_active;
  std::uint32_t stack_id;
  bool operator==(const BuffApply&) const = default;
};
struct BuffDamage : CombatBase {
  std::uint8_t buff;
  std::int32_t damage;
  Named<BuffCycle, std::uint8_t> cycle;
  Named<BuffDamageResult, std::uint8_t> result;
  bool operator==(const BuffDamage&) const = default;
};
struct Strike : CombatBase {
  Named<StrikeResult, std::uint8_t> strike;
  std::int32_t total_damage;
  std::uint32_t shield_damage;
  bool target_downed;
  bool operator==(const Strike&) const = default;
};
struct EnterCombat {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t subgroup;
  Profession profession;
  Specialization elite;
  bool operator==(const EnterCombat&) const = default;
};
//! The state changes that carry only a time and an agent.
template <int Tag>
struct AgentChange {
  std::uint64_t time;
  AgentRef agent;
  bool operator==(const AgentChange&) const = default;
};
using ExitCombat = AgentChange<2>;
using ChangeUp = AgentChange<3>;
using ChangeDead = AgentChange<4>;
using ChangeDown = AgentChange<5>;
using Spawn = AgentChange<6>;
using Despawn = AgentChange<7>;
using PointOfView = AgentChange<13>;
struct HealthUpdate {
  std::uint64_t time;
  AgentRef agent;
  float health;  //!< fraction, 1.0 = full
  bool operator==(const HealthUpdate&) const = default;
};
//! SquadCombatStart, SquadCombatEnd, LogNPCUpdate.
template <int Tag>
struct LogTimes {
  std::uint64_t time;
  std::uint32_t server_time;
  std::uint32_t local_time;
  std::uint64_t id;
  bool operator==(const LogTimes&) const = default;
};
using SquadCombatStart = LogTimes<9>;
using SquadCombatEnd = LogTimes<10>;
using LogNPCUpdate = LogTimes<47>;
struct WeaponSwap {
  std::uint64_t time;
  AgentRef agent;
  Named<WeaponSet, std::uint64_t> weapon_set;
  Named<WeaponSet, std::uint64_t> prev_weapon_set;
  bool operator==(const WeaponSwap&) const = default;
};
struct MaxHealthUpdate {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t max_health;
  bool operator==(const MaxHealthUpdate&) const = default;
};
struct Language {
  std::uint64_t time;
  Named<GameLanguage, std::uint64_t> language;
  bool operator==(const Language&) const = default;
};
struct GWBuild {
  std::uint64_t time;
  std::uint64_t build;
  bool operator==(const GWBuild&) const = default;
};
struct ShardId {
  std::uint64_t time;
  std::uint64_t shard;
  bool operator==(const ShardId&) const = default;
};
struct Reward {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t reward;
  bool operator==(const Reward&) const = default;
};
struct BuffInitial : CombatBase {
  std::int32_t duration;
  std::int32_t original_duration;
  std::uint8_t stack_active;
  std::uint32_t stack_id;
  bool operator==(const BuffInitial&) const = default;
};
//! Position, Velocity, Facing.
template <int Tag>
struct AgentVector {
  std::uint64_t time;
  AgentRef agent;
  Vec3 position;
  bool operator==(const AgentVector&) const = default;
};
using Position = AgentVector<19>;
using Velocity = AgentVector<20>;
using Facing = AgentVector<21>;
struct TeamChange {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t team;
  std::int32_t previous_team;
  bool operator==(const TeamChange&) const = default;
};
struct AttackTarget {
  std::uint64_t time;
  AgentRef agent;
  AgentRef parent;
  bool targetable;
  bool operator==(const AttackTarget&) const = default;
};
struct Targetable {
  std::uint64_t time;
  AgentRef agent;
  bool targetable;
  bool operator==(const Targetable&) const = default;
};
struct MapId {
  std::uint64_t time;
  std::uint64_t map;
  bool operator==(const MapId&) const = default;
};
struct StackActive {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t stack_id;
  std::int32_t duration;
  bool operator==(const StackActive&) const = default;
};
struct StackReset {
  std::uint64_t time;
  AgentRef agent;
  std::int32_t duration;
  std::uint32_t stack_id;
  bool operator==(const StackReset&) const = default;
};
struct Guild {
  std::uint64_t time;
  AgentRef agent;
  Guid guild;
  bool operator==(const Guild&) const = default;
};
struct BuffInfo {
  std::uint32_t skill_id;
  std::uint8_t category;
  std::uint8_t stacking_type;
  std::uint16_t max_stacks;
  std::uint32_t duration_cap;
  bool invulnerable;
  bool invert;
  bool resistance;
  bool combat_sim_use;
  bool operator==(const BuffInfo&) const = default;
};
struct BuffFormula {
  std::uint32_t skill_id;
  std::uint32_t formula;
  std::uint32_t attr1;
  std::uint32_t attr2;
  float param1;
  float param2;
  float param3;
  std::uint32_t trait_src;
  std::uint32_t trait_self;
  std::uint32_t buff_src;
  std::uint32_t buff_self;
  float content_reference;
  std::uint8_t content_reference_type;
  bool not_npc;
  bool not_player;
  bool is_break;
  bool operator==(const BuffFormula&) const = default;
};
struct SkillInfo {
  std::uint32_t skill_id;
  float recharge;
  float range0;
  float range1;
  float tooltip_time;
  bool operator==(const SkillInfo&) const = default;
};
struct SkillTiming {
  std::uint32_t skill_id;
  std::uint64_t action;
  std::uint64_t millisecond;
  bool operator==(const SkillTiming&) const = default;
};
struct BreakbarState {
  std::uint64_t time;
  AgentRef agent;
  Named<BreakbarStatus, std::uint16_t> state;
  bool operator==(const BreakbarState&) const = default;
};
struct BreakbarPercent {
  std::uint64_t time;
  AgentRef agent;
  float health;
  bool operator==(const BreakbarPercent&) const = default;
};
struct Integrity {
  ShortText message;
  bool operator==(const Integrity&) const = default;
};
struct AgentMarker {
  std::uint64_t time;
  AgentRef agent;
  std::int32_t marker;
  std::uint8_t commander;
  bool operator==(const AgentMarker&) const = default;
};
struct BarrierUpdate {
  std::uint64_t time;
  AgentRef agent;
  float barrier;
  bool operator==(const BarrierUpdate&) const = default;
};
struct StatReset {
  std::uint64_t time;
  std::uint64_t target;
  bool operator==(const StatReset&) const = default;
};
//! Extension, ExtensionCombat: an add-on's record, kept whole.
template <int Tag>
struct ExtensionEvent {
  std::uint32_t sig;
  RawEvent event;
  bool operator==(const ExtensionEvent&) const = default;
};
using Extension = ExtensionEvent<40>;
using ExtensionCombat = ExtensionEvent<49>;
//! The five kinds a record with is_statechange 0 can have.
using CombatEvent = std::variant<Activation, BuffRemove, BuffApply, BuffDamage, Strike>;
struct ApiDelayed {
  CombatEvent event;
  bool operator==(const ApiDelayed&) const = default;
};
struct InstanceStart {
  std::uint64_t time;
  std::uint64_t start;
  bool operator==(const InstanceStart&) const = default;
};
struct RateHealth {
  std::uint64_t time;
  std::uint64_t rate;
  bool operator==(const RateHealth&) const = default;
};
struct Last90BeforeDown {
  std::uint64_t time;
  AgentRef agent;
  std::uint64_t time_frame;
  bool operator==(const Last90BeforeDown&) const = default;
};
struct Effect45 {
  std::uint64_t time;
  std::uint32_t effect_id;
  AgentRef source;
  EffectLocation location;
  Vec3 orientation;
  EffectDuration duration;
  bool operator==(const Effect45&) const = default;
};
struct IdToGUID {
  std::uint32_t content_id;
  Guid guid;
  GuidContent content_type;
  bool operator==(const IdToGUID&) const = default;
};
struct FractalScale {
  std::uint64_t time;
  std::uint64_t scale;
  bool operator==(const FractalScale&) const = default;
};
struct Effect51 {
  std::uint64_t time;
  AgentRef source;
  std::uint32_t effect_id;
  std::uint8_t moving_platform;
  EffectLocation location;
  std::uint32_t duration;
  std::uint32_t tracking_id;
  Vec3i16 orientation;
  bool operator==(const Effect51&) const = default;
};
//! Bit 1 PvE, 2 WvW, 4 PvP; written as ruleset_text() under "flags".
struct Ruleset {
  std::uint64_t flags;
  bool operator==(const Ruleset&) const = default;
};
struct SquadMarker {
  std::uint64_t time;
  Named<MarkerType, std::uint32_t> marker;
  Vec3 position;
  bool operator==(const SquadMarker&) const = default;
};
struct ArcBuild {
  ShortText build;
  bool operator==(const ArcBuild&) const = default;
};
struct Glider {
  std::uint64_t time;
  AgentRef agent;
  bool deployed;
  bool operator==(const Glider&) const = default;
};
struct Stunbreak {
  std::uint64_t time;
  AgentRef agent;
  std::int32_t duration_remaining;
  bool operator==(const Stunbreak&) const = default;
};
struct MissileCreate {
  std::uint64_t time;
  AgentRef source;
  Vec3 location;
  std::uint32_t skin_id;
  std::uint32_t skill_id;
  std::uint32_t tracking_id;
  bool operator==(const MissileCreate&) const = default;
};
struct MissileLaunch {
  std::uint64_t time;
  AgentRef source;
  AgentRef target;
  Vec3 target_location;
  Vec3 current_location;
  std::uint32_t skill_id;
  std::uint8_t motion;
  std::int16_t range;
  std::uint32_t flags;  //!< written as "" or "0x.." (lower-case hex)
  std::int16_t speed;
  std::uint32_t tracking_id;
  bool operator==(const MissileLaunch&) const = default;
};
struct MissileRemove {
  std::uint64_t time;
  AgentRef agent;
  std::int32_t friendly_fire;
  std::uint32_t skill_id;
  std::uint8_t hit_enemy;
  std::uint32_t tracking_id;
  bool operator==(const MissileRemove&) const = default;
};
struct EffectGroundCreate {
  std::uint64_t time;
  AgentRef source;
  std::uint32_t effect_id;
  Vec3 location;
  Vec3 orientation;
  std::uint32_t duration;
  std::uint8_t flags;
  std::uint8_t moving_platform;
  float scale;
  std::uint32_t tracking_id;
  bool operator==(const EffectGroundCreate&) const = default;
};
struct EffectGroundRemove {
  std::uint64_t time;
  std::uint32_t tracking_id;
  bool operator==(const EffectGroundRemove&) const = default;
};
struct EffectAgentCreate {
  std::uint64_t time;
  AgentRef source;
  AgentRef target;
  std::uint32_t effect_id;
  std::uint32_t duration;
  std::uint32_t tracking_id;
  bool operator==(const EffectAgentCreate&) const = default;
};
struct EffectAgentRemove {
  std::uint64_t time;
  AgentRef agent;
  std::uint32_t tracking_id;
  bool operator==(const EffectAgentRemove&) const = default;
};
struct IIDChange {
  std::uint64_t time;
  std::uint64_t id;
  std::uint64_t previous;
  bool operator==(const IIDChange&) const = default;
};
struct MapChange {
  std::uint64_t time;
  std::uint64_t map;
  std::uint64_t previous;
  bool operator==(const MapChange&) const = default;
};
//! A state change without a known meaning (26, 48, above 65): the record.
struct Unknown {
  RawEvent event;
  bool operator==(const Unknown&) const = default;
};

//! A classified event. The alternative index is the kind's fixed number
//! (Activation 0 ... Unknown 68); event_kind_name() gives its name.
using EventKind = std::variant<
    Activation, BuffRemove, BuffApply, BuffDamage, Strike, EnterCombat, ExitCombat, ChangeUp,
    ChangeDead, ChangeDown, Spawn, Despawn, HealthUpdate, SquadCombatStart, SquadCombatEnd,
    WeaponSwap, MaxHealthUpdate, PointOfView, Language, GWBuild, ShardId, Reward, BuffInitial,
    Position, Velocity, Facing, TeamChange, AttackTarget, Targetable, MapId, StackActive,
    StackReset, Guild, BuffInfo, BuffFormula, SkillInfo, SkillTiming, BreakbarState,
    BreakbarPercent, Integrity, AgentMarker, BarrierUpdate, StatReset, Extension, ApiDelayed,
    InstanceStart, RateHealth, Last90BeforeDown, Effect45, IdToGUID, LogNPCUpdate,
    ExtensionCombat, FractalScale, Effect51, Ruleset, SquadMarker, ArcBuild, Glider, Stunbreak,
    MissileCreate, MissileLaunch, MissileRemove, EffectGroundCreate, EffectGroundRemove,
    EffectAgentCreate, EffectAgentRemove, IIDChange, MapChange, Unknown>;

inline constexpr std::size_t kEventKindCount = std::variant_size_v<EventKind>;
static_assert(kEventKindCount == 69);

}  // namespace brenk::evtc
