// src/rss/detail/log.cpp
#include "rss/detail/log.h"

#include "support/logging.h"

namespace brenk::rss::detail {

// Fetches the logger by its target name on each call.
spdlog::logger& rss_log() { return logger("app_lib::rss"); }

}  // namespace brenk::rss::detail
