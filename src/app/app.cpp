// src/app/app.cpp
#include "app/app.h"

#include "settings/settings.h"

namespace brenk::app {

App::App(AppPaths paths, std::shared_ptr<EventSink> events, RuntimeOptions runtime)
    : paths_(std::move(paths)),
      events_(events ? std::move(events) : std::make_shared<NullEventSink>()),
      settings_(std::make_unique<settings::SettingsStore>(
          paths_.data_dir() ? Result<std::filesystem::path>(*paths_.data_dir() / "settings.json")
                            : Result<std::filesystem::path>(paths_.data_dir().error()))),
      runtime_(std::make_unique<Runtime>(runtime)) {}

App::~App() {
  runtime_->stop();
  http_.reset();
}

}  // namespace brenk::app
