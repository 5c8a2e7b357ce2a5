// fuzz/ei_json/ei_json_fuzz.cpp
// The report model's reader on arbitrary bytes. A document that reads must
// also give back every kept any-JSON value as valid JSON.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ei_json/ei_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto log = brenk::ei_json::parse_json_log(doc, 1u << 20);
  if (!log) return 0;
  if (log->present_instance_buffs) (void)log->present_instance_buffs->to_json();
  for (const auto& player : log->players) {
    (void)player.target_damage_1s.to_json();
    (void)player.total_damage_dist.to_json();
    (void)player.conditions_states.to_json();
    (void)player.breakbar_damage_taken_1s.to_json();
    (void)player.combat_replay_data.dead.to_json();
    (void)player.boons_states.to_vectors();
  }
  for (const auto& phase : log->phases) (void)phase.secondary_targets.to_json();
  return 0;
}
