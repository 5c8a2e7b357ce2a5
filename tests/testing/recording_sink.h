// tests/testing/recording_sink.h
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/events.h"

namespace brenk::testing {

//! One emitted event.
struct RecordedEvent {
  std::string name;
  nlohmann::json payload;
};

//! An EventSink that keeps every event and lets a test wait for one.
//! Safe from any thread.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::json& payload) override {
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
    }
    changed_.notify_all();
  }

  //! A copy of every event so far, in emission order.
  std::vector<RecordedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  //! Events with this name so far.
  std::vector<nlohmann::json> payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> found;
    for (const auto& event : events_) {
      if (event.name == name) found.push_back(event.payload);
    }
    return found;
  }

  std::size_t count(std::string_view name) const { return payloads(name).size(); }

  //! Waits until at least `n` events named `name` were emitted (counting
  //! those already recorded); returns the n-th payload, or none on timeout.
  std::optional<nlohmann::json> wait_for(std::string_view name,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                         std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    std::optional<nlohmann::json> found;
    changed_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& event : events_) {
        if (event.name == name && ++seen == n) {
          found = event.payload;
          return true;
        }
      }
      return false;
    });
    return found;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace brenk::testing
