// tests/ei_install/commands_test.cpp
// ei_download_install and ei_auto_update around the engine: stopped and
// idle before the folder is replaced, started again as it was.
#include <thread>

#include "ei_install/install_fixture.h"
#include "testing/log_capture.h"

namespace brenk::ei_install {
namespace {

class InstallCommands : public InstallFixture {
 protected:
  void install_parser() { testing::install_ei_standin(default_dir()); }
  bool engine_running() { return g.engine().current_run().has_value(); }
  // Enters the pid in the engine's table of running parsers without starting a process, so the
  // engine looks busy until untrack_fake_parser removes the entry.
  void track_fake_parser(uint32_t pid) {
    g.engine().tracked_children->with([pid](auto& children) { children[pid] = "/l/a.zevtc"; });
  }
  void untrack_fake_parser(uint32_t pid) {
    g.engine().tracked_children->with([pid](auto& children) { children.erase(pid); });
  }
};

TEST_F(InstallCommands, ArgumentIsRequired) {
  // One case leaves the argument out, the other gives it the wrong type, a string in place of a
  // boolean.
  for (auto args : {nlohmann::json::object(), nlohmann::json{{"isUpdate", "yes"}}}) {
    auto answer = g.call("ei_download_install", args);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().message.starts_with("invalid args `isUpdate` for command `ei_download_install`: "))
        << answer.error().message;
  }
  // The arguments are rejected before any work: no progress event is sent and the fake server sees
  // no request.
  EXPECT_TRUE(progress_events().empty());
  EXPECT_TRUE(g.fake.seen().empty());
}

TEST_F(InstallCommands, ARunningEngineIsStoppedAndStartedAgain) {
  install_parser();
  ASSERT_TRUE(g.call("engine_start"));
  ASSERT_TRUE(engine_running());
  // Kept from before the installation, because a running engine afterwards does not show whether
  // it was ever stopped. The cancelled token of this first run does.
  const auto first_run = g.engine().current_run();
  auto answer = g.call("ei_download_install", {{"isUpdate", true}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(engine_running());
  EXPECT_TRUE(first_run->token.is_cancelled());
  EXPECT_EQ(g.setting("autoProcess"), nlohmann::json(true));
  EXPECT_EQ(g.setting("eliteInsightsVersion"), nlohmann::json("v3.1"));

  // The lookup failing: the error, and the engine runs again all the same.
  g.fake.set(ei_process::ei_repository_path() + "/releases/latest", fake::Reply::status_only(500));
  auto failed = g.call("ei_download_install", {{"isUpdate", true}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "GitHub API returned status: 500 Internal Server Error");
  EXPECT_TRUE(engine_running());
}

TEST_F(InstallCommands, AStoppedEngineStaysStopped) {
  auto answer = g.call("ei_download_install", {{"isUpdate", false}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_FALSE(engine_running());
  // The setting stays absent rather than becoming false: an installation that found the engine
  // stopped writes nothing to it.
  EXPECT_EQ(g.setting("autoProcess"), std::nullopt);
}

TEST_F(InstallCommands, WaitsForParsersAndGivesUpAfterTheLimit) {
  install_parser();
  ASSERT_TRUE(g.call("engine_start"));
  track_fake_parser(4242);
  // Nothing removes pid 4242 during this call, so the wait can end only by its limit, shortened
  // here to keep the test fast.
  auto timed_out =
      g.app().runtime().block_on(stop_engine_and_wait_for_ei_idle(g.app(), {std::chrono::milliseconds(20),
                                                                              std::chrono::milliseconds(200)}));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, "Timed out waiting for active EI processing tasks to stop before update");
  // The engine is stopped before the wait starts, so a time-out leaves it stopped. That is why it
  // is started again below.
  EXPECT_FALSE(engine_running());

  // A parser that ends while we wait: the wait ends with it.
  ASSERT_TRUE(g.call("engine_start"));
  // The pid is still tracked from the first half. It has to be removed from another thread, since
  // block_on holds this one until the wait is over.
  std::thread ender([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    untrack_fake_parser(4242);
  });
  auto waited = g.app().runtime().block_on(stop_engine_and_wait_for_ei_idle(g.app()));
  // Joined before the assertion: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable terminates the process.
  ender.join();
  ASSERT_TRUE(waited) << waited.error().message;
  // True reports that a running engine was stopped, which sets this result apart from the false of
  // an idle engine below.
  EXPECT_TRUE(*waited);
  // Not running: nothing to stop, false at once.
  auto idle = g.app().runtime().block_on(stop_engine_and_wait_for_ei_idle(g.app()));
  ASSERT_TRUE(idle);
  EXPECT_FALSE(*idle);
}

TEST_F(InstallCommands, AutoUpdateInstallsOnlyWhatDiffers) {
  testing::LogCapture logs(g.app());
  auto skipped = g.call("ei_auto_update");
  ASSERT_TRUE(skipped) << skipped.error().message;
  // A missing parser is no error: the call succeeds and answers false, meaning nothing was
  // updated.
  EXPECT_EQ(*skipped, false);
  EXPECT_EQ(logs.count("[INFO] [EI] Auto-update skipped: EI not installed."), 1u);

  // Installed by other means, no version stored: rebuilt.
  install_parser();
  ASSERT_TRUE(g.call("engine_start"));
  auto updated = g.call("ei_auto_update");
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ(*updated, true);
  EXPECT_EQ(logs.count("[INFO] [EI] Auto-update: updating to v3.1"), 1u);
  EXPECT_EQ(logs.count("[INFO] [EI] Auto-update complete: v3.1"), 1u);
  EXPECT_TRUE(engine_running());
  // One installation sends ten progress events. The skipped call above added none, or the total
  // would be higher.
  EXPECT_EQ(progress_events().size(), 10u);
  EXPECT_NE(progress_events()[1].find("Updating Elite Insights v3.1"), std::string::npos);

  // Up to date: nothing stopped, nothing built.
  const auto run = g.engine().current_run();
  auto same = g.call("ei_auto_update");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(*same, false);
  EXPECT_EQ(logs.count("[INFO] [EI] Auto-update: already up to date."), 1u);
  EXPECT_FALSE(run->token.is_cancelled());
  EXPECT_EQ(progress_events().size(), 10u);

  // A failing lookup never touches the engine.
  g.set_setting("eliteInsightsVersion", "v3.0");
  g.fake.set(ei_process::ei_repository_path() + "/releases/latest", fake::Reply::status_only(404));
  auto failed = g.call("ei_auto_update");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "GitHub API returned status: 404 Not Found");
  EXPECT_FALSE(run->token.is_cancelled());
}

TEST_F(InstallCommands, OverlappingInstallationsRunOneAfterTheOther) {
  // The async policy forces a thread of its own; a deferred call would not start until get(),
  // after the second command had finished, and nothing would overlap.
  auto first = std::async(std::launch::async, [this] { return g.call("ei_download_install", {{"isUpdate", false}}); });
  auto second = g.call("ei_auto_update");
  auto first_answer = first.get();
  ASSERT_TRUE(first_answer) << first_answer.error().message;
  ASSERT_TRUE(second) << second.error().message;
  // Whichever came first, each installation's events form one block.
  auto events = progress_events();
  // Ten events mean the automatic update found nothing to do and sent none; twenty mean both
  // commands installed.
  ASSERT_TRUE(events.size() == 10u || events.size() == 20u) << events.size();
  // Every block of ten opens with the SDK check, at index 0 and, with twenty events, at index 10.
  // Interleaved installations would put a second SDK line elsewhere, for example at index 3, where
  // a stage event is expected.
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_NE(events[i].find(i % 10 == 0 ? "Checking for .NET SDK" : "\"stage\""), std::string::npos) << i;
  }
  EXPECT_NE(events.back().find("installed."), std::string::npos);
}

}  // namespace
}  // namespace brenk::ei_install
