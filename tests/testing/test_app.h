// tests/testing/test_app.h
#pragma once

#include <memory>

#include "app/app.h"
#include "testing/recording_sink.h"
#include "testing/temp_dir.h"

namespace brenk::testing {

//! An App over a fresh temporary folder: data in `<tmp>/data/com.vostel.brenk`,
//! config in `<tmp>/config/com.vostel.brenk`, events recorded in `sink`.
//! Nothing is started; call app_db::init_app_db(app()) etc. as the test needs.
class TestApp {
 public:
  explicit TestApp(RuntimeOptions runtime = {2, 4})
      : sink_(std::make_shared<RecordingSink>()),
        app_(std::make_unique<app::App>(
            app::AppPaths::with_dirs(dir_ / "data/com.vostel.brenk", dir_ / "config/com.vostel.brenk"), sink_,
            runtime)) {}

  app::App& app() { return *app_; }
  RecordingSink& sink() { return *sink_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path data_dir() const { return dir_ / "data/com.vostel.brenk"; }
  std::filesystem::path config_dir() const { return dir_ / "config/com.vostel.brenk"; }

 private:
  TempDir dir_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<app::App> app_;
};

}  // namespace brenk::testing
