// tests/testing/game_app.h
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "fake_services.h"
#include "patches/patches.h"
#include "app/services.h"
#include "testing/eventually.h"
#include "support/http.h"
#include "testing/pipeline_app.h"

namespace brenk::testing {

//! A PipelineApp whose outside services are one fake on 127.0.0.1, with the
//! era sync's state registered and its clock in the test's hands.
class GameApp : public PipelineApp {
 public:
  //! Starts at 2027-01-15 08:00 UTC.
  static constexpr std::int64_t kStart = 1'800'000'000;

  GameApp() {
    patches::register_patch_sync_state(app());
    patches_state().unix_now = [this] { return now.load(); };
    point_services_at(fake);
    use_client({.loopback_only = true});
  }

  patches::PatchSyncRuntimeState& patches_state() { return app().state<patches::PatchSyncRuntimeState>(); }

  void point_services_at(const fake::FakeServices& server) {
    for (auto name : {ServiceAddresses::kWingman, ServiceAddresses::kGw2Api}) {
      EXPECT_TRUE(app::services(app()).set(name, server.base()).has_value());
    }
  }
  void use_client(http::ClientOptions options) { app::set_http(app(), std::make_shared<http::Client>(std::move(options))); }

  fake::FakeServices fake;
  std::atomic<std::int64_t> now{kStart};
};

}  // namespace brenk::testing
