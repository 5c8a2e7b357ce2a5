// fuzz/rss/log_stub.cpp
// The fuzz targets run without the application's logging: records go to a
// logger without outputs.
#include <memory>

#include <spdlog/logger.h>

#include "rss/detail/log.h"

namespace brenk::rss::detail {

spdlog::logger& rss_log() {
  static spdlog::logger silent("app_lib::rss");
  return silent;
}

}  // namespace brenk::rss::detail
