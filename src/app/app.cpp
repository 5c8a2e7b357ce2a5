// src/app/app.cpp
#include "app/app.h"

#include "app/services.h"

namespace brenk::app {

App::App(AppPaths paths, std::shared_ptr<EventSink> events, RuntimeOptions runtime)
    : paths_(std::move(paths)),
      events_(events ? std::move(events) : std::make_shared<NullEventSink>()),
      runtime_(std::make_unique<Runtime>(runtime)) {}

App::~App() {
  runtime_->stop();
  // Requests in flight are failed back to their coroutines while the
  // runtime's io_context still exists.
  stop_http(*this);
}

}  // namespace brenk::app
