// src/rss/detail/log.h
#pragma once

#include <spdlog/logger.h>

namespace brenk::rss::detail {

//! The logger of the news feeds, target "app_lib::rss". Any thread.
spdlog::logger& rss_log();

}  // namespace brenk::rss::detail
