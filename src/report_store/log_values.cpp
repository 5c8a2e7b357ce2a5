// src/report_store/log_values.cpp
#include "report_store/log_values.h"

#include <algorithm>

#include <fmt/format.h>

#include "report_store/ei_time.h"
#include "support/unicode.h"

namespace brenk::report_store {
namespace {

// Reduces a parsed log to the flat values stored for it. derive_log_values copies plain fields,
// parses the two times and calls on helpers for the build text and the difficulty. Zero ids, blank
// names and empty lists become none rather than a stored placeholder.
constexpr std::int64_t kEmboldenedOrChallengeMote = 79492;
constexpr std::int64_t kFractalChallengeMote = 68087;

std::optional<std::string> trimmed_or_none(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Joins whichever parts are there: version "X" with revision 2 gives "X-2", one alone stands by
// itself, and a revision of 0 counts as absent.
std::optional<std::string> arc_build_of(const ei_json::JsonLog& log) {
  std::string_view version = trim_unicode(log.arc_version);
  const std::int64_t revision = log.arc_revision;
  if (!version.empty() && revision != 0) return fmt::format("{}-{}", version, revision);
  if (!version.empty()) return std::string(version);
  if (revision != 0) return std::to_string(revision);
  return std::nullopt;
}

}  // namespace

std::int64_t difficulty_of(const ei_json::JsonLog& log) {
  std::optional<std::int64_t> mote_stacks;
  if (log.present_instance_buffs) {
    const auto& buffs = *log.present_instance_buffs;
    for (size_t row = 0; row < buffs.size(); ++row) {
      if (buffs.row_size(row) == 0) continue;
      auto id = buffs.int64_at(row, 0);
      if (!id) continue;
      // Returns at once, so this buff wins even when a 68087 row came earlier; that row only sets
      // mote_stacks and lets the scan go on.
      if (*id == kEmboldenedOrChallengeMote) return 4;
      if (*id == kFractalChallengeMote) {
        mote_stacks = buffs.row_size(row) > 1 ? buffs.int64_at(row, 1).value_or(0) : 0;
      }
    }
  }
  // 0 stacks, or a missing or unreadable count, give 3; 3 stacks give 13, and 9 are clamped to 15.
  // The CM flags count only when the buff was not found.
  if (mote_stacks) return *mote_stacks == 0 ? 3 : 10 + std::clamp<std::int64_t>(*mote_stacks, 1, 5);
  if (log.is_legendary_cm) return 2;
  return log.is_cm ? 1 : 0;
}

LogValues derive_log_values(const ei_json::JsonLog& log) {
  LogValues values;
  if (log.ei_log_id != 0) {
    values.log_id = log.ei_log_id;
  } else if (log.trigger_id != 0) {
    values.log_id = log.trigger_id;
  }
  values.start_time = parse_ei_time(log.time_start_std);
  values.end_time = parse_ei_time(log.time_end_std);
  values.arc_build = arc_build_of(log);
  values.difficulty = difficulty_of(log);
  values.gw2_build = log.gw2_build;
  values.late_start = log.is_late_start;
  values.missing_pre_event = log.missing_pre_event;
  values.recorded_account = trimmed_or_none(log.recorded_account_by);
  values.recorded_name = trimmed_or_none(log.recorded_by);
  values.fractal_scale = log.fractal_scale;
  if (!log.present_fractal_instabilities.empty()) {
    values.fractal_instabilities = fmt::format("[{}]", fmt::join(log.present_fractal_instabilities, ","));
  }
  // Only the first target counts: 37.5 percent burned leaves 62.5. Without targets the value stays
  // none.
  if (!log.targets.empty()) values.encounter_health_percent = 100.0 - log.targets.front().health_percent_burned;
  values.parser_version = log.elite_insights_version;
  values.duration_ms = log.duration_ms;
  values.success = log.success;
  return values;
}

}  // namespace brenk::report_store
