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
  bool anonymous_ = false;
  int64_t arc_revision_ = 0;
  std::string arc_version_;
  TextMap<BuffMapEntry> buff_map_;
  CombatReplayMetaData combat_replay_meta_data_;
  TextMap<DamageModMapEntry> damage_mod_map_;
  bool detailed_wvw_ = false;
  std::string duration_;
  int64_t duration_ms_ = 0;
  int64_t ei_encounter_id_ = 0;
  int64_t ei_log_id_ = 0;
  std::string elite_insights_version_;
  std::string fight_icon_;
  std::string fight_name_;
  int64_t fractal_scale_ = 0;
  int64_t gw2_build_ = 0;
  std::string icon_;
  std::string instance_ip_;
  std::string instance_privacy_;
  std::string instance_time_start_std_;
  bool is_cm_ = false;
  bool is_instance_log_ = false;
  bool is_late_start_ = false;
  bool is_legendary_cm_ = false;
  std::string language_;
  int64_t language_id_ = 0;
  int64_t log_start_offset_ = 0;
  int64_t map_id_ = 0;
  bool missing_pre_event_ = false;
  std::string name_;
  PersonalBuffs personal_buffs_;
  PersonalBuffs personal_damage_mods_;
  std::vector<Phases> phases_;
  std::vector<Players> players_;
  std::string recorded_account_by_;
  std::string recorded_by_;
  std::string region_;
  TextMap<SkillMapEntry> skill_map_;
  bool success_ = false;
  bool targetless_ = false;
  std::vector<Targets> targets_;
  std::vector<int64_t> present_fractal_instabilities_;
  //! The one optional field: none when absent or null.
  std::optional<AnyTable> present_instance_buffs_;
  std::string time_end_;
  std::string time_end_std_;
  std::string time_start_;
  std::string time_start_std_;
  int64_t trigger_id_ = 0;
  std::vector<std::string> upload_links_;
  std::vector<UsedExtensions> used_extensions_;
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
