// src/local_logs/debug/log_data.cpp
// Event groups and the index of one parse.
#include <algorithm>

#include "local_logs/debug/debug.h"

namespace brenk::local_logs {
namespace {

// Sorts the events of a parse into nine groups by kind name, using one fixed table.
// index_debug_log turns that table into a lookup by kind index on first use, then records each
// event's kind and each group's event positions, and counts the agents by class. Questions asked
// by name search the same table, so both routes give the same group. The byte counts tell the
// cache how much a finished parse holds.
struct GroupKinds {
  EventGroup group;
  std::string_view name;
  std::array<std::string_view, 5> kinds;  // empty names pad the list
};

// "EffectAgentRemove" is in no group: the views never listed it.
constexpr std::array<GroupKinds, kEventGroupCount> kGroups{{
    {EventGroup::Strikes, "strikes", {"Strike"}},
    {EventGroup::Buffs, "buffs", {"BuffApply", "BuffRemove", "BuffDamage", "BuffInitial"}},
    {EventGroup::Breakbar, "breakbar", {"BreakbarPercent", "BreakbarState"}},
    {EventGroup::Effects, "effects",
     {"Effect45", "Effect51", "EffectGroundCreate", "EffectGroundRemove", "EffectAgentCreate"}},
    {EventGroup::Markers, "markers", {"SquadMarker", "AgentMarker"}},
    {EventGroup::Missiles, "missiles", {"MissileCreate", "MissileLaunch", "MissileRemove"}},
    {EventGroup::Positions, "positions", {"Position", "Velocity", "Facing"}},
    {EventGroup::Status, "status", {"ChangeUp", "ChangeDead", "ChangeDown", "Spawn", "Despawn"}},
    {EventGroup::Metadata, "metadata", {"SkillInfo", "SkillTiming", "BuffInfo", "ArcBuild"}},
}};

// The group of every event kind index, from the kinds' names.
std::array<std::uint8_t, evtc::kEventKindCount> make_kind_groups() {
  std::array<std::uint8_t, evtc::kEventKindCount> groups{};
  for (std::size_t i = 0; i < groups.size(); ++i) {
    auto group = event_group_of_kind(evtc::event_kind_name(i));
    // Real groups are 0 to 8, so kNoGroup (0xff) cannot be mistaken for one.
    groups[i] = group ? static_cast<std::uint8_t>(*group) : kNoGroup;
  }
  return groups;
}

template <class T>
std::uint64_t vector_bytes(const T& v) {
  // Capacity rather than size, since reserved but unused slots occupy heap too.
  return v.capacity() * sizeof(typename T::value_type);
}

}  // namespace

// Indexes by enum value, so the rows of kGroups must stay in EventGroup order.
std::string_view event_group_name(EventGroup group) { return kGroups[static_cast<std::size_t>(group)].name; }

std::optional<EventGroup> event_group_of_kind(std::string_view kind) {
  // The padding names in kGroups are empty, so without this check an empty kind would match the
  // first row and count as a strike.
  if (kind.empty()) return std::nullopt;
  for (const auto& entry : kGroups) {
    if (std::find(entry.kinds.begin(), entry.kinds.end(), kind) != entry.kinds.end()) return entry.group;
  }
  return std::nullopt;
}

bool event_in_debug_tab(std::string_view tab, std::string_view kind) {
  auto group = event_group_of_kind(kind);
  return group && event_group_name(*group) == tab;
}

std::uint64_t log_records_bytes(const evtc::ParsedEvtc& log) {
  std::uint64_t bytes = vector_bytes(log.events) + vector_bytes(log.agents) + vector_bytes(log.skills) +
                        log.header.date.capacity();
  for (const auto& agent : log.agents) {
    bytes += vector_bytes(agent.name);
    for (const auto& piece : agent.name) bytes += piece.capacity();
  }
  for (const auto& skill : log.skills) bytes += skill.name.capacity();
  return bytes;
}

std::uint64_t DebugLogData::memory_bytes() const {
  // sizeof covers the vector objects themselves, and the terms after it add what they point to.
  std::uint64_t bytes = sizeof(*this) + log_records_bytes(log) + vector_bytes(kinds);
  for (const auto& positions : groups) bytes += vector_bytes(positions);
  return bytes;
}

std::shared_ptr<const DebugLogData> index_debug_log(evtc::ParsedEvtc log) {
  static const auto kKindGroups = make_kind_groups();
  auto data = std::make_shared<DebugLogData>();
  data->log = std::move(log);
  // Bound after the move, so it refers to the events that `data` now owns.
  const auto& events = data->log.events;
  data->kinds.resize(events.size());
  std::array<std::uint32_t, kEventGroupCount> sizes{};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const auto kind = static_cast<std::uint8_t>(evtc::event_kind_from_raw(events[i]).index());
    data->kinds[i] = kind;
    // Ungrouped events keep their kind but are counted nowhere, so the group sizes may add up to
    // less than the number of events.
    if (kKindGroups[kind] != kNoGroup) ++sizes[kKindGroups[kind]];
  }
  // Sized exactly first, so that the positions cost 4 bytes per grouped
  // event and no slack.
  for (std::size_t g = 0; g < kEventGroupCount; ++g) data->groups[g].reserve(sizes[g]);
  // Walking in ascending order keeps each group's positions in file order: Strike, Position,
  // Strike gives strikes {0, 2} and positions {1}.
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::uint8_t group = kKindGroups[data->kinds[i]];
    if (group != kNoGroup) data->groups[group].push_back(static_cast<std::uint32_t>(i));
  }
  for (const auto& agent : data->log.agents) {
    switch (evtc::agent_class(agent)) {
      case evtc::AgentClass::Player: ++data->players; break;
      case evtc::AgentClass::Npc: ++data->npcs; break;
      case evtc::AgentClass::Gadget: ++data->gadgets; break;
    }
  }
  return data;
}

}  // namespace brenk::local_logs
