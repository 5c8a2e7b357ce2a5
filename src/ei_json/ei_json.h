// src/ei_json/ei_json.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ei_json/records_buffs.h"
#include "ei_json/records_descriptions.h"
#include "ei_json/records_entries.h"
#include "ei_json/records_stats.h"
#include "ei_json/values.h"
#include "support/result.h"

// The report model: the Elite Insights parser's JSON output read into typed
// records. Keys are the parser's own, matched exactly; every key is optional
// and takes its default when absent; unknown keys are skipped; a key given
// twice in one record fails; each record may also be given as a JSON array
// of its fields in declared order.
namespace brenk::ei_json {

//! The whole JSON output of the parser for one combat log.
struct JsonLog {
  bool anonymous = false;
  int64_t arc_revision = 0;
  std::string arc_version;
  TextMap<BuffMapEntry> buff_map;
  CombatReplayMetaData combat_replay_meta_data;
  TextMap<DamageModMapEntry> damage_mod_map;
  bool detailed_wvw = false;
  std::string duration;
  int64_t duration_ms = 0;
  int64_t ei_encounter_id = 0;
  int64_t ei_log_id = 0;
  std::string elite_insights_version;
  std::string fight_icon;
  std::string fight_name;
  int64_t fractal_scale = 0;
  int64_t gw2_build = 0;
  std::string icon;
  std::string instance_ip;
  std::string instance_privacy;
  std::string instance_time_start_std;
  bool is_cm = false;
  bool is_instance_log = false;
  bool is_late_start = false;
  bool is_legendary_cm = false;
  std::string language;
  int64_t language_id = 0;
  int64_t log_start_offset = 0;
  int64_t map_id = 0;
  bool missing_pre_event = false;
  std::string name;
  PersonalBuffs personal_buffs;
  PersonalBuffs personal_damage_mods;
  std::vector<Phases> phases;
  std::vector<Players> players;
  std::string recorded_account_by;
  std::string recorded_by;
  std::string region;
  TextMap<SkillMapEntry> skill_map;
  bool success = false;
  bool targetless = false;
  std::vector<Targets> targets;
  std::vector<int64_t> present_fractal_instabilities;
  //! The one optional field: none when absent or null.
  std::optional<AnyTable> present_instance_buffs;
  std::string time_end;
  std::string time_end_std;
  std::string time_start;
  std::string time_start_std;
  int64_t trigger_id = 0;
  std::vector<std::string> upload_links;
  std::vector<UsedExtensions> used_extensions;
  bool operator==(const JsonLog&) const = default;
};

//! Default cap on the document size: the largest output the pipeline reads.
inline constexpr size_t kDefaultMaxDocumentBytes = 256u * 1024u * 1024u;

//! Reads one complete JSON document (the parser's output, uncompressed) into
//! a JsonLog. Documents larger than `max_bytes` or holding a NUL byte are
//! refused before reading. On failure the error text is the reader's message
//! followed by " at line L column C". Any thread; no shared state.
Result<JsonLog> parse_json_log(std::string_view json, size_t max_bytes = kDefaultMaxDocumentBytes);

//! The same as parse_json_log, under the name the pipeline uses.
inline Result<JsonLog> deserialize_json_log(std::string_view json,
                                            size_t max_bytes = kDefaultMaxDocumentBytes) {
  return parse_json_log(json, max_bytes);
}

//! Reads a document holding one record of type T (any record type of the
//! model) under the same rules; used by tests and tools that look at one
//! record alone.
template <typename T>
Result<T> parse_record(std::string_view json, size_t max_bytes = kDefaultMaxDocumentBytes);

}  // namespace brenk::ei_json

// Part of this face: reading the parser's output files (plain or gzip) into
// a JsonLog. Included last, as it builds on the declarations above.
#include "ei_json/read_output.h"
