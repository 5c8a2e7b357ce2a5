// src/support/events.h
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace brenk {

//! Where named events for the front end go ("engine:status",
//! "local_logs:row_updated"). The platform layer forwards them to the web
//! view; tests record them. emit() is called from any thread and must not
//! block for long; a null payload means the event carries none.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::json& payload) = 0;
};

//! Drops every event; for tools that have no listener.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::json&) override {}
};

}  // namespace brenk
