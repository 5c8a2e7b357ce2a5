// src/platform/log_levels.h
// The pages number log levels trace 1, debug 2, info 3, warn 4, error 5:
// their log calls arrive numbered, and "log:record" events go out numbered.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include <spdlog/common.h>

namespace brenk::platform {

inline constexpr std::array<std::pair<std::int64_t, spdlog::level::level_enum>, 4> kPageLogLevels{{
    {1, spdlog::level::trace},
    {2, spdlog::level::debug},
    {3, spdlog::level::info},
    {4, spdlog::level::warn},
}};

//! The level of a page's number; any other number is an error.
inline spdlog::level::level_enum level_from_page_number(std::int64_t number) {
  for (const auto& [n, level] : kPageLogLevels) {
    if (n == number) return level;
  }
  return spdlog::level::err;
}

//! The page's number of a level; error and above are 5.
inline int page_number_of_level(spdlog::level::level_enum level) {
  for (const auto& [n, l] : kPageLogLevels) {
    if (l == level) return static_cast<int>(n);
  }
  return 5;
}

}  // namespace brenk::platform
