// src/report_store/log_values.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ei_json/ei_json.h"

namespace brenk::report_store {

//! What the evtcs row takes from a report, before any database work.
struct LogValues {
  std::optional<std::int64_t> log_id;  //!< eiLogID, else triggerId, when not 0
  std::optional<std::int64_t> start_time;
  std::optional<std::int64_t> end_time;
  std::optional<std::string> arc_build;
  std::int64_t difficulty = 0;
  std::int64_t gw2_build = 0;
  bool late_start = false;
  bool missing_pre_event = false;
  std::optional<std::string> recorded_account;  //!< trimmed, none when empty
  std::optional<std::string> recorded_name;     //!< trimmed, none when empty
  std::int64_t fractal_scale = 0;
  std::optional<std::string> fractal_instabilities;  //!< "[54,69]"
  std::optional<double> encounter_health_percent;
  std::string parser_version;
  std::int64_t duration_ms = 0;
  bool success = false;
};

//! The difficulty id: 4 with instance buff 79492; 3 or 11..15 from the
//! stacks of 68087; else 2 legendary CM, 1 CM, 0 normal.
std::int64_t difficulty_of(const ei_json::JsonLog& log);

//! Every log value of `log`. Any thread.
LogValues derive_log_values(const ei_json::JsonLog& log);

}  // namespace brenk::report_store
