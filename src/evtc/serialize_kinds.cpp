// src/evtc/serialize_kinds.cpp
// One writer per event kind. Each writes "kind" and the kind's fields with
// the keys in byte-wise sorted order, which the documents promise; the
// tests check that order for every kind.
#include "evtc/evtc.h"
#include "evtc/names.h"
#include "evtc/serialize_detail.h"

namespace brenk::evtc {
namespace {

using detail::name_of;

// Small writers for "key": value, keeping each kind's writer one line per key.
struct Fields {
  // Fields is passed by value, but each copy refers to the same writer, so position and comma
  // state carry on from one helper to the next.
  JsonWriter& out;

  template <typename T>
  void num(std::string_view key, T value) {
    out.key(key);
    out.number(value);
  }
  // The choice between flag and num fixes the JSON type. An integer passed here would turn into
  // true or false and lose its value.
  void flag(std::string_view key, bool value) {
    out.key(key);
    out.boolean(value);
  }
  // The view need only last for this call, because JsonWriter::string copies or flushes the bytes
  // before it returns. Temporaries built in the argument are therefore fine.
  void text(std::string_view key, std::string_view value) {
    out.key(key);
    out.string(value);
  }
  // Each writer calls this itself, since the sorted place of "kind" depends on the other keys of
  // that event.
  void kind(std::string_view name) { text("kind", name); }
  void agent(std::string_view key, const AgentRef& value) {
    out.key(key);
    serialize_agent_ref(out, value);
  }
  void vec(std::string_view key, const Vec3& value) {
    out.key(key);
    serialize_position(out, value);
  }
  void affinity(const Affinity& value) {
    out.key("affinity");
    serialize_affinity(out, value);
  }
  // A known name becomes a string, while Unknown becomes an object that keeps the raw number, such
  // as {"Unknown":9} for raw 9. The enum passed as Name must have an Unknown member; Affinity uses
  // Invalid and so has its own helper.
  template <typename Name, typename Raw>
  void named(std::string_view key, const Named<Name, Raw>& value) {
    out.key(key);
    if (value.name == Name::Unknown) {
      out.begin_object();
      out.key("Unknown");
      out.number(value.raw);
      out.end_object();
    } else {
      out.string(name_of(value.name));
    }
  }
  // Combat base, split where other keys fall between its keys.
  void base_head(const CombatBase& e) { affinity(e.affinity); }
  // BuffDamage shows why the base is split: "buff", "cycle" and "damage" sort between "affinity"
  // and these four keys. The values go out as numbers, not booleans.
  void base_flags(const CombatBase& e) {
    num("is_fifty", e.is_fifty);
    num("is_flanking", e.is_flanking);
    num("is_moving", e.is_moving);
    num("is_ninety", e.is_ninety);
  }
  // Kept apart from the target because "stack_active", "stack_id" and "strike" sort between
  // "source" and "target".
  void base_skill_source(const CombatBase& e) {
    num("skill_id", e.skill_id);
    agent("source", e.source);
  }
  // Usable only where no key sorts between "target" and "time". Strike has "target_downed" there
  // and writes the two keys itself.
  void base_target_time(const CombatBase& e) {
    agent("target", e.target);
    num("time", e.time);
  }
  // The single key inside tells the reader which form follows: "Agent" with a bare number, not the
  // object that agent() writes, or "Position" with x, y and z.
  void effect_location(const EffectLocation& location) {
    out.key("location");
    out.begin_object();
    if (location.is_agent) {
      out.key("Agent");
      out.number(location.agent);
    } else {
      out.key("Position");
      serialize_position(out, location.position);
    }
    out.end_object();
  }
};

// Declared without a body on purpose of dispatch: each event kind needs its own specialization
// below, and one without it fails to build once std::visit asks for it. The writers add keys to an
// object that the caller has opened and will close.
template <typename T>
void write(Fields f, const T& e);

// Here "target" is a vector with x, y and z, while in the combat events the same key holds an
// agent object.
template <>
void write(Fields f, const Activation& e) {
  f.named("activation", e.activation);
  f.agent("agent", e.agent);
  f.num("duration", e.duration);
  f.kind("Activation");
  f.num("scaled_duration", e.scaled_duration);
  f.num("skill_id", e.skill_id);
  f.vec("target", e.target);
  f.num("time", e.time);
}

template <>
void write(Fields f, const BuffRemove& e) {
  f.base_head(e);
  f.base_flags(e);
  f.kind("BuffRemove");
  // The nested object has its own "kind", which names the type of removal and is separate from the
  // event's kind. "remove" comes before "removed_duration" because a shorter key sorts ahead of a
  // longer one that begins with it.
  f.out.key("remove");
  f.out.begin_object();
  f.text("kind", name_of(e.remove.type));
  // All carries a count of stacks, the other known types carry the id of one stack, and Unknown
  // writes neither, leaving "kind" as the only key.
  if (e.remove.type == BuffRemoveType::All) {
    f.num("stacks_removed", e.remove.stacks_removed);
  } else if (e.remove.type != BuffRemoveType::Unknown) {
    f.num("stack_id", e.remove.stack_id);
  }
  f.out.end_object();
  f.num("removed_duration", e.removed_duration);
  f.num("removed_intensity", e.removed_intensity);
  f.base_skill_source(e);
  f.base_target_time(e);
}

template <>
void write(Fields f, const BuffApply& e) {
  f.base_head(e);
  f.out.key("apply");
  f.out.begin_object();
  // Two shapes share the "apply" key, and any type other than Apply is written as Extend. A
  // further BuffApplyType would need its own branch here. In both shapes "kind" falls between the
  // two numbers in sorted order.
  if (e.apply.type == BuffApplyType::Apply) {
    f.num("duration", e.apply.duration);
    f.text("kind", "Apply");
    f.num("removed_duration", e.apply.removed_duration);
  } else {
    f.num("duration_change", e.apply.duration_change);
    f.text("kind", "Extend");
    f.num("new_duration", e.apply.new_duration);
  }
  f.out.end_object();
  f.base_flags(e);
  f.kind("BuffApply");
  f.base_skill_source(e);
  f.num("stack_active", e.stack_active);
  f.num("stack_id", e.stack_id);
  f.base_target_time(e);
}

template <>
void write(Fields f, const BuffDamage& e) {
  f.base_head(e);
  f.num("buff", e.buff);
  // May be a string or an {"Unknown": raw} object, and so may "result" below, independently of
  // this one.
  f.named("cycle", e.cycle);
  f.num("damage", e.damage);
  f.base_flags(e);
  f.kind("BuffDamage");
  f.named("result", e.result);
  f.base_skill_source(e);
  f.base_target_time(e);
}

template <>
void write(Fields f, const Strike& e) {
  f.base_head(e);
  f.base_flags(e);
  f.kind("Strike");
  // Comes before the skill and source piece because "sh" sorts ahead of "sk".
  f.num("shield_damage", e.shield_damage);
  f.base_skill_source(e);
  f.named("strike", e.strike);
  // Written out instead of using base_target_time, since "target_downed" must stand between
  // "target" and "time". "total_damage" follows "time" because "ti" sorts before "to".
  f.agent("target", e.target);
  f.flag("target_downed", e.target_downed);
  f.num("time", e.time);
  f.num("total_damage", e.total_damage);
}

template <>
void write(Fields f, const EnterCombat& e) {
  f.agent("agent", e.agent);
  // Elite and profession go through name_of directly, so unlike named() there is no raw number in
  // the output for a value without a name.
  f.text("elite", name_of(e.elite));
  f.kind("EnterCombat");
  f.text("profession", name_of(e.profession));
  f.num("subgroup", e.subgroup);
  f.num("time", e.time);
}

// The seven kinds below have the same fields and differ in type only by Tag. The kind text is
// passed by hand, so each line must pair the right type with the right string.
template <int Tag>
void write_agent_change(Fields f, const AgentChange<Tag>& e, std::string_view kind) {
  f.agent("agent", e.agent);
  f.kind(kind);
  f.num("time", e.time);
}
template <> void write(Fields f, const ExitCombat& e) { write_agent_change(f, e, "ExitCombat"); }
template <> void write(Fields f, const ChangeUp& e) { write_agent_change(f, e, "ChangeUp"); }
template <> void write(Fields f, const ChangeDead& e) { write_agent_change(f, e, "ChangeDead"); }
template <> void write(Fields f, const ChangeDown& e) { write_agent_change(f, e, "ChangeDown"); }
template <> void write(Fields f, const Spawn& e) { write_agent_change(f, e, "Spawn"); }
template <> void write(Fields f, const Despawn& e) { write_agent_change(f, e, "Despawn"); }
template <> void write(Fields f, const PointOfView& e) { write_agent_change(f, e, "PointOfView"); }

template <>
void write(Fields f, const HealthUpdate& e) {
  f.agent("agent", e.agent);
  f.num("health", e.health);
  f.kind("HealthUpdate");
  f.num("time", e.time);
}

// Shared by three kinds in the same way. "id" is the one key that sorts before "kind" here, so it
// is written first.
template <int Tag>
void write_log_times(Fields f, const LogTimes<Tag>& e, std::string_view kind) {
  f.num("id", e.id);
  f.kind(kind);
  f.num("local_time", e.local_time);
  f.num("server_time", e.server_time);
  f.num("time", e.time);
}
template <> void write(Fields f, const SquadCombatStart& e) { write_log_times(f, e, "SquadCombatStart"); }
template <> void write(Fields f, const SquadCombatEnd& e) { write_log_times(f, e, "SquadCombatEnd"); }
template <> void write(Fields f, const LogNPCUpdate& e) { write_log_times(f, e, "LogNPCUpdate"); }

template <>
void write(Fields f, const WeaponSwap& e) {
  f.agent("agent", e.agent);
  f.kind("WeaponSwap");
  // The two weapon sets are resolved separately, so one can be a name while the other is an
  // {"Unknown": raw} object.
  f.named("prev_weapon_set", e.prev_weapon_set);
  f.num("time", e.time);
  f.named("weapon_set", e.weapon_set);
}

template <>
void write(Fields f, const MaxHealthUpdate& e) {
  f.agent("agent", e.agent);
  f.kind("MaxHealthUpdate");
  f.num("max_health", e.max_health);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Language& e) {
  f.kind("Language");
  f.out.key("language");
  f.out.begin_object();
  // The value is wrapped in either case: {"Ok": name} for a known language, {"Err": raw} with the
  // number otherwise. This differs from the {"Unknown": raw} form that named() uses.
  if (e.language.name == GameLanguage::Invalid) {
    f.num("Err", e.language.raw);
  } else {
    f.text("Ok", name_of(e.language.name));
  }
  f.out.end_object();
  f.num("time", e.time);
}

template <>
void write(Fields f, const GWBuild& e) {
  // A number here, whereas ArcBuild writes text under the same "build" key.
  f.num("build", e.build);
  f.kind("GWBuild");
  f.num("time", e.time);
}

template <>
void write(Fields f, const ShardId& e) {
  f.kind("ShardId");
  f.num("shard", e.shard);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Reward& e) {
  f.agent("agent", e.agent);
  f.kind("Reward");
  f.num("reward", e.reward);
  f.num("time", e.time);
}

template <>
void write(Fields f, const BuffInitial& e) {
  f.base_head(e);
  // "duration" and "original_duration" fall on either side of "kind", so they are placed between
  // the pieces of the combat base and not next to each other.
  f.num("duration", e.duration);
  f.base_flags(e);
  f.kind("BuffInitial");
  f.num("original_duration", e.original_duration);
  f.base_skill_source(e);
  f.num("stack_active", e.stack_active);
  f.num("stack_id", e.stack_id);
  f.base_target_time(e);
}

// The vector is written under "position" for all three kinds, including Velocity and Facing, so a
// reader must look at "kind" to know what the numbers mean.
template <int Tag>
void write_agent_vector(Fields f, const AgentVector<Tag>& e, std::string_view kind) {
  f.agent("agent", e.agent);
  f.kind(kind);
  f.vec("position", e.position);
  f.num("time", e.time);
}
template <> void write(Fields f, const Position& e) { write_agent_vector(f, e, "Position"); }
template <> void write(Fields f, const Velocity& e) { write_agent_vector(f, e, "Velocity"); }
template <> void write(Fields f, const Facing& e) { write_agent_vector(f, e, "Facing"); }

template <>
void write(Fields f, const TeamChange& e) {
  f.agent("agent", e.agent);
  f.kind("TeamChange");
  f.num("previous_team", e.previous_team);
  f.num("team", e.team);
  f.num("time", e.time);
}

template <>
void write(Fields f, const AttackTarget& e) {
  f.agent("agent", e.agent);
  f.kind("AttackTarget");
  f.agent("parent", e.parent);
  f.flag("targetable", e.targetable);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Targetable& e) {
  f.agent("agent", e.agent);
  f.kind("Targetable");
  f.flag("targetable", e.targetable);
  f.num("time", e.time);
}

template <>
void write(Fields f, const MapId& e) {
  f.kind("MapId");
  f.num("map", e.map);
  f.num("time", e.time);
}

template <>
void write(Fields f, const StackActive& e) {
  f.agent("agent", e.agent);
  f.num("duration", e.duration);
  f.kind("StackActive");
  f.num("stack_id", e.stack_id);
  f.num("time", e.time);
}

template <>
void write(Fields f, const StackReset& e) {
  f.agent("agent", e.agent);
  f.num("duration", e.duration);
  f.kind("StackReset");
  f.num("stack_id", e.stack_id);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Guild& e) {
  f.agent("agent", e.agent);
  // The GUID is turned into text first. A temporary made by guid_text lives until the end of this
  // statement, and text() is done with it by then.
  f.text("guild", guid_text(e.guild));
  f.kind("Guild");
  f.num("time", e.time);
}

// This event has neither an agent nor a time key, so code that reads the JSON cannot count on
// "time" being present in every kind.
template <>
void write(Fields f, const BuffInfo& e) {
  f.num("category", e.category);
  f.flag("combat_sim_use", e.combat_sim_use);
  f.num("duration_cap", e.duration_cap);
  f.flag("invert", e.invert);
  f.flag("invulnerable", e.invulnerable);
  f.kind("BuffInfo");
  f.num("max_stacks", e.max_stacks);
  f.flag("resistance", e.resistance);
  f.num("skill_id", e.skill_id);
  f.num("stacking_type", e.stacking_type);
}

template <>
void write(Fields f, const BuffFormula& e) {
  f.num("attr1", e.attr1);
  f.num("attr2", e.attr2);
  f.num("buff_self", e.buff_self);
  f.num("buff_src", e.buff_src);
  // The shorter key goes first because "content_reference_type" begins with it. Swapping the two
  // would break the byte order.
  f.num("content_reference", e.content_reference);
  f.num("content_reference_type", e.content_reference_type);
  f.num("formula", e.formula);
  f.flag("is_break", e.is_break);
  f.kind("BuffFormula");
  f.flag("not_npc", e.not_npc);
  f.flag("not_player", e.not_player);
  f.num("param1", e.param1);
  f.num("param2", e.param2);
  f.num("param3", e.param3);
  f.num("skill_id", e.skill_id);
  f.num("trait_self", e.trait_self);
  f.num("trait_src", e.trait_src);
}

template <>
void write(Fields f, const SkillInfo& e) {
  f.kind("SkillInfo");
  f.num("range0", e.range0);
  f.num("range1", e.range1);
  f.num("recharge", e.recharge);
  f.num("skill_id", e.skill_id);
  f.num("tooltip_time", e.tooltip_time);
}

template <>
void write(Fields f, const SkillTiming& e) {
  f.num("action", e.action);
  f.kind("SkillTiming");
  f.num("millisecond", e.millisecond);
  f.num("skill_id", e.skill_id);
}

template <>
void write(Fields f, const BreakbarState& e) {
  f.agent("agent", e.agent);
  f.kind("BreakbarState");
  f.named("state", e.state);
  f.num("time", e.time);
}

template <>
void write(Fields f, const BreakbarPercent& e) {
  f.agent("agent", e.agent);
  // The key is "health", the same one HealthUpdate uses, although the kind is BreakbarPercent.
  f.num("health", e.health);
  f.kind("BreakbarPercent");
  f.num("time", e.time);
}

template <>
void write(Fields f, const Integrity& e) {
  f.kind("Integrity");
  f.text("message", e.message.str());
}

template <>
void write(Fields f, const AgentMarker& e) {
  f.agent("agent", e.agent);
  f.num("commander", e.commander);
  f.kind("AgentMarker");
  f.num("marker", e.marker);
  f.num("time", e.time);
}

template <>
void write(Fields f, const BarrierUpdate& e) {
  f.agent("agent", e.agent);
  f.num("barrier", e.barrier);
  f.kind("BarrierUpdate");
  f.num("time", e.time);
}

template <>
void write(Fields f, const StatReset& e) {
  f.kind("StatReset");
  // A bare number, not the object with three ids that "target" holds in the combat events.
  f.num("target", e.target);
  f.num("time", e.time);
}

// The raw record is nested under "event" and has no "kind" of its own. serialize_raw_event writes
// its own braces, so none are opened here.
template <int Tag>
void write_extension(Fields f, const ExtensionEvent<Tag>& e, std::string_view kind) {
  f.out.key("event");
  serialize_raw_event(f.out, e.event);
  f.kind(kind);
  f.num("sig", e.sig);
}
template <> void write(Fields f, const Extension& e) { write_extension(f, e, "Extension"); }
template <> void write(Fields f, const ExtensionCombat& e) { write_extension(f, e, "ExtensionCombat"); }

template <>
void write(Fields f, const ApiDelayed& e) {
  f.out.key("event");
  f.out.begin_object();
  // The inner event is written by its own specialization, including its "kind", inside the object
  // opened above. The output therefore has two "kind" keys at different levels, the outer one
  // being ApiDelayed.
  std::visit([&f](const auto& inner) { write(f, inner); }, e.event);
  f.out.end_object();
  f.kind("ApiDelayed");
}

template <>
void write(Fields f, const InstanceStart& e) {
  f.kind("InstanceStart");
  f.num("start", e.start);
  f.num("time", e.time);
}

template <>
void write(Fields f, const RateHealth& e) {
  f.kind("RateHealth");
  f.num("rate", e.rate);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Last90BeforeDown& e) {
  f.agent("agent", e.agent);
  f.kind("Last90BeforeDown");
  // "time" precedes "time_frame" because it is the beginning of the longer key.
  f.num("time", e.time);
  f.num("time_frame", e.time_frame);
}

template <>
void write(Fields f, const Effect45& e) {
  f.out.key("duration");
  f.out.begin_object();
  // The condition chooses only the key, and the number comes from the same field either way: 500
  // becomes {"TrackingId":500} or {"Time":500}.
  f.num(e.duration.is_tracking_id ? "TrackingId" : "Time", e.duration.value);
  f.out.end_object();
  f.num("effect_id", e.effect_id);
  f.kind("Effect45");
  f.effect_location(e.location);
  f.vec("orientation", e.orientation);
  f.agent("source", e.source);
  f.num("time", e.time);
}

template <>
void write(Fields f, const IdToGUID& e) {
  f.num("content_id", e.content_id);
  f.out.key("content_type");
  const GuidContent& content = e.content_type;
  // The "content_type" key is already out, so each case must write exactly one value for it. A new
  // GuidContentType needs a case of its own, or the key would be left without a value.
  switch (content.type) {
    // Effect and Marker carry extra fields, so they become an object in an object, with the type
    // name as the outer key.
    case GuidContentType::Effect:
      f.out.begin_object();
      f.out.key("Effect");
      f.out.begin_object();
      f.num("default_duration", content.default_duration);
      f.num("effect_type", content.effect_type);
      f.out.end_object();
      f.out.end_object();
      break;
    case GuidContentType::Marker:
      f.out.begin_object();
      f.out.key("Marker");
      f.out.begin_object();
      f.flag("is_commander_tag", content.is_commander_tag);
      f.out.end_object();
      f.out.end_object();
      break;
    // These two have no fields to add and are written as a plain string.
    case GuidContentType::Skill:
    case GuidContentType::Species:
      f.out.string(name_of(content.type));
      break;
    // Same form as the fallback in named(): the raw number is kept under "Unknown".
    case GuidContentType::Unknown:
      f.out.begin_object();
      f.num("Unknown", content.raw);
      f.out.end_object();
      break;
  }
  f.text("guid", guid_text(e.guid));
  f.kind("IdToGUID");
}

template <>
void write(Fields f, const FractalScale& e) {
  f.kind("FractalScale");
  f.num("scale", e.scale);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Effect51& e) {
  f.num("duration", e.duration);
  f.num("effect_id", e.effect_id);
  f.kind("Effect51");
  f.effect_location(e.location);
  f.num("moving_platform", e.moving_platform);
  // vec() takes only a Vec3, while num() writes each component in the type it has. The keys match
  // those of serialize_position, so the JSON has the same layout.
  f.out.key("orientation");
  f.out.begin_object();
  f.num("x", e.orientation.x);
  f.num("y", e.orientation.y);
  f.num("z", e.orientation.z);
  f.out.end_object();
  f.agent("source", e.source);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const Ruleset& e) {
  // The flags are written as text from ruleset_text, and the event has no time key.
  f.text("flags", ruleset_text(e.flags));
  f.kind("Ruleset");
}

template <>
void write(Fields f, const SquadMarker& e) {
  f.kind("SquadMarker");
  f.named("marker", e.marker);
  f.vec("position", e.position);
  f.num("time", e.time);
}

template <>
void write(Fields f, const ArcBuild& e) {
  f.text("build", e.build.str());
  f.kind("ArcBuild");
}

template <>
void write(Fields f, const Glider& e) {
  f.agent("agent", e.agent);
  f.flag("deployed", e.deployed);
  f.kind("Glider");
  f.num("time", e.time);
}

template <>
void write(Fields f, const Stunbreak& e) {
  f.agent("agent", e.agent);
  f.num("duration_remaining", e.duration_remaining);
  f.kind("Stunbreak");
  f.num("time", e.time);
}

template <>
void write(Fields f, const MissileCreate& e) {
  f.kind("MissileCreate");
  // A plain x, y, z object. The effect events that use effect_location() wrap the same key in
  // "Agent" or "Position" instead.
  f.vec("location", e.location);
  f.num("skill_id", e.skill_id);
  f.num("skin_id", e.skin_id);
  f.agent("source", e.source);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

// Gives lower-case hex without leading zeros. Zero is handled first, because the loop would add no
// digits and leave just the prefix; it gives an empty string.
std::string hex_flags(std::uint32_t flags) {
  if (flags == 0) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  // Digits come out lowest first, so each is put at the front. For 300 the steps give c, then 2,
  // then 1, and the result is 0x12c. A 32-bit value takes at most eight rounds.
  for (; flags != 0; flags >>= 4) digits.insert(digits.begin(), kHex[flags & 0xF]);
  return "0x" + digits;
}

template <>
void write(Fields f, const MissileLaunch& e) {
  f.vec("current_location", e.current_location);
  // Text in hex here, while EffectGroundCreate writes its "flags" as a number.
  f.text("flags", hex_flags(e.flags));
  f.kind("MissileLaunch");
  f.num("motion", e.motion);
  f.num("range", e.range);
  f.num("skill_id", e.skill_id);
  f.agent("source", e.source);
  f.num("speed", e.speed);
  // The launch has both a target agent and a target point. The shorter key sorts first, and
  // "speed" goes ahead of both.
  f.agent("target", e.target);
  f.vec("target_location", e.target_location);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const MissileRemove& e) {
  f.agent("agent", e.agent);
  f.num("friendly_fire", e.friendly_fire);
  f.num("hit_enemy", e.hit_enemy);
  f.kind("MissileRemove");
  f.num("skill_id", e.skill_id);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const EffectGroundCreate& e) {
  f.num("duration", e.duration);
  f.num("effect_id", e.effect_id);
  f.num("flags", e.flags);
  f.kind("EffectGroundCreate");
  // Written with vec() and not effect_location(), so a ground effect has no "Agent" form for its
  // location.
  f.vec("location", e.location);
  f.num("moving_platform", e.moving_platform);
  f.vec("orientation", e.orientation);
  f.num("scale", e.scale);
  f.agent("source", e.source);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const EffectGroundRemove& e) {
  f.kind("EffectGroundRemove");
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const EffectAgentCreate& e) {
  f.num("duration", e.duration);
  f.num("effect_id", e.effect_id);
  f.kind("EffectAgentCreate");
  f.agent("source", e.source);
  f.agent("target", e.target);
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const EffectAgentRemove& e) {
  // The agent stands under "agent" here, whereas EffectAgentCreate uses "source" and "target".
  f.agent("agent", e.agent);
  f.kind("EffectAgentRemove");
  f.num("time", e.time);
  f.num("tracking_id", e.tracking_id);
}

template <>
void write(Fields f, const IIDChange& e) {
  // Both this value and "previous" are bare numbers, not agent objects.
  f.num("id", e.id);
  f.kind("IIDChange");
  f.num("previous", e.previous);
  f.num("time", e.time);
}

template <>
void write(Fields f, const MapChange& e) {
  f.kind("MapChange");
  f.num("map", e.map);
  f.num("previous", e.previous);
  f.num("time", e.time);
}

template <>
void write(Fields f, const Unknown& e) {
  // Passing true adds the "kind" key in its sorted place, so f.kind() must not be called as well.
  // These fields begin without a comma, so they have to be the first thing in the open object.
  detail::write_raw_fields(f.out, e.event, true);
}

}  // namespace

// Opens and closes the object around each event, so the specializations write only keys and
// values. The generic lambda lets std::visit pick the write() that matches the type held by the
// variant.
void serialize_event_kind(JsonWriter& out, const EventKind& kind) {
  out.begin_object();
  std::visit([&out](const auto& event) { write(Fields{out}, event); }, kind);
  out.end_object();
}

}  // namespace brenk::evtc
