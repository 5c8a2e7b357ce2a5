// tests/testing/log_capture.h
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app.h"
#include "support/logging.h"

namespace brenk::testing {

//! Installs the logging outputs for `app` (no console) and keeps every line
//! the front end would get ("[INFO] ..."), until it goes away.
class LogCapture {
 public:
  explicit LogCapture(app::App& app) : target_(std::make_shared<Target>()) {
    LoggingOptions options;
    options.console = ConsoleLog::None;
    (void)init_logging(app.paths(), options);
    set_frontend_log_target(target_);
  }
  ~LogCapture() {
    set_frontend_log_target(nullptr);
    shutdown_logging();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(target_->mutex);
    return target_->lines;
  }
  //! Lines that contain `part`.
  size_t count(std::string_view part) const {
    auto all = lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }

 private:
  struct Target : FrontendLogTarget {
    std::mutex mutex;
    std::vector<std::string> lines;
    void forward(spdlog::level::level_enum, std::string_view line) override {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    }
  };
  std::shared_ptr<Target> target_;
};

}  // namespace brenk::testing
