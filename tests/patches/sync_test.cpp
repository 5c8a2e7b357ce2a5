// tests/patches/sync_test.cpp
// Synchronisation from a fake Wingman service on 127.0.0.1, with the
// cooldown's clock in the test's hands.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <future>

#include "support/logging.h"
#include "patches/patches.h"
#include "testing/game_app.h"
#include "testing/log_capture.h"

namespace brenk::patches {
namespace {

using namespace std::chrono_literals;
using brenk::fake::Reply;
using brenk::testing::GameApp;

// Runs the sync against the fake service and checks what each outcome leaves behind: the returned
// value or error, the patches table, the patch_sync_meta row and the events. The fixture serves a
// list file by default; a test replaces the reply, moves g_.now or edits the database before it
// calls sync(). A successful run stores its time and clears the last error, a failed one stores
// its text, and a refusal for the cooldown stores nothing. The start-up sync shares the same row
// and cooldown.
const std::filesystem::path kFixtures = std::filesystem::path(BRENK_SOURCE_DIR) / "tests/patches/fixtures";

// One Wingman record of a new era.
std::string record(std::string_view id, std::string_view until = "2100-02-01", std::string_view build = "1") {
  // Doubled braces are fmt's escape for single ones. The build goes in as bare text, so a case can
  // pass 1.5 to make a fractional number.
  return fmt::format(R"({{"from":"2100-01-01","id":"{}","minGameBuild":{},"name":"N {}","until":"{}"}})", id, build, id,
                     until);
}

class PatchSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { g_.fake.set("/api/patches", Reply::file(kFixtures / "wingman_patches.json")); }
  Result<app::Json> sync() { return g_.call("sync_from_wingman"); }
  std::string last_error() { return g_.text("SELECT last_error FROM patch_sync_meta"); }
  GameApp g_;
};

TEST_F(PatchSyncTest, AddsNewErasRecordsTheStartAndHonoursTheCooldown) {
  auto first = sync();
  ASSERT_TRUE(first) << first.error().message;
  // The served list has three records, of which one is already among the shipped eras. Comparing
  // the dump also fixes the key order of the answer.
  EXPECT_EQ(first->dump(), fmt::format(R"({{"added":2,"skipped":1,"errors":[],"lastSyncedAt":{},"cooldownEndsAt":{}}})",
                                       GameApp::kStart, GameApp::kStart + 600));
  // 66 shipped eras and 2 added ones.
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM patches"), 68);
  EXPECT_EQ(g_.number("SELECT disabled FROM patches WHERE wingman_id = '00-03'"), 1);
  // SQLite gives 1 for a true IS NULL, which the helper reads as text.
  EXPECT_EQ(g_.text("SELECT description IS NULL FROM patches WHERE wingman_id = '99-12'"), "1");
  auto events = g_.sink().events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "patches:changed");
  EXPECT_EQ(events[1].name, "patches:sync_status_changed");
  EXPECT_EQ(g_.fake.seen("/api/patches").size(), 1u);
  EXPECT_EQ(g_.fake.seen("/api/patches")[0].target, "/api/patches");

  g_.sink().clear();
  // The last second of the cooldown: 599 is still refused, and 600 below is allowed, so the end
  // time itself lies outside the cooldown.
  g_.now = GameApp::kStart + 599;
  auto cooling = sync();
  ASSERT_FALSE(cooling);
  EXPECT_EQ(cooling.error().message, fmt::format("Patch sync is in cooldown until {}", GameApp::kStart + 600));
  // The refusal is returned to the caller but not stored, sends no event and makes no request.
  EXPECT_EQ(g_.text("SELECT last_error IS NULL FROM patch_sync_meta"), "1");
  EXPECT_TRUE(g_.sink().events().empty());
  EXPECT_EQ(g_.fake.seen("/api/patches").size(), 1u);

  g_.now = GameApp::kStart + 600;
  auto again = sync();
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ((*again)["added"], 0);
  // All three records are stored by now, so the same list adds nothing. The run still counts as a
  // success and moves the start of the cooldown.
  EXPECT_EQ((*again)["skipped"], 3);
  EXPECT_EQ(g_.sink().count("patches:sync_status_changed"), 1u);
  EXPECT_EQ(g_.number("SELECT last_synced_at FROM patch_sync_meta"), GameApp::kStart + 600);
}

TEST_F(PatchSyncTest, ClockSetBackDoesNotBlockSyncing) {
  // The last sync appears to lie a day ahead. Simply waiting for that time plus 600 would refuse
  // syncs for 87000 seconds; a time in the future has to be ignored, and the success then replaces
  // it with the current one.
  g_.exec(fmt::format("UPDATE patch_sync_meta SET last_synced_at = {}", GameApp::kStart + 86400));
  auto synced = sync();
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ(g_.number("SELECT last_synced_at FROM patch_sync_meta"), GameApp::kStart);
}

TEST_F(PatchSyncTest, RepeatedIdsAndFailingRecordsDoNotStopTheRun) {
  // Expected in turn: the first "a" is added, the second is skipped as already known, "b" fails in
  // the trigger and "c" is still added.
  g_.fake.set("/api/patches",
              Reply::json(fmt::format(R"({{"patches":[{},{},{},{}]}})", record("a"), record("a"), record("b"), record("c"))));
  // A fault in one record's insert, arranged in the test's database only.
  g_.exec("CREATE TRIGGER fail_b BEFORE INSERT ON patches WHEN NEW.wingman_id = 'b' BEGIN SELECT RAISE(ABORT, 'boom'); END");
  auto synced = sync();
  ASSERT_TRUE(synced) << synced.error().message;
  EXPECT_EQ((*synced)["added"], 2);
  EXPECT_EQ((*synced)["skipped"], 1);
  // A record's failure is listed as its id and the database's text. It does not fail the run, so
  // last_error stays null.
  EXPECT_EQ((*synced)["errors"], nlohmann::json::array({"b: boom"}));
  EXPECT_EQ(g_.text("SELECT last_error IS NULL FROM patch_sync_meta"), "1");
  // One event covers the whole run, however many eras it added.
  EXPECT_EQ(g_.sink().count("patches:changed"), 1u);
}

TEST_F(PatchSyncTest, BadAnswersAreStoredAsTheLastErrorAndWriteNothing) {
  Reply truncated = Reply::file(kFixtures / "wingman_patches.json");
  // The reply breaks off after 50 bytes, which must show as a read error and not as a parse error.
  truncated.truncate_at = 50;
  Reply hung = Reply::json("{}");
  // Far longer than the 400 ms limit that this case sets, so the client gives up first.
  hung.delay = 30s;
  Reply html_type_json = Reply::file(kFixtures / "wingman_patches.json");
  html_type_json.content_type = "text/html";
  struct Case {
    const char* what;
    Reply reply;
    const char* error;  // the start of the text
    bool short_limits = false;  // the client's time limits cut to 400 ms
  } cases[] = {
      {"404", Reply::status_only(404), "GW2 Wingman patches API returned an error: 404 Not Found"},
      {"503", Reply::status_only(503), "GW2 Wingman patches API returned an error: 503 Service Unavailable"},
      {"429", Reply::too_many(60), "GW2 Wingman patches API returned an error: 429 Too Many Requests"},
      {"204 empty", Reply::json("", 204), "Cannot parse Wingman patch snapshot: "},
      {"HTML", Reply::html(), "Cannot parse Wingman patch snapshot: "},
      {"wrong type", Reply::json(R"({"patches":[{"from":"2100-01-01","id":"z","minGameBuild":1,"name":5,"until":"2100-02-01"}]})"),
       "Cannot parse Wingman patch snapshot: "},
      {"repeated key", Reply::json(R"({"patches":[],"patches":[]})"), "Cannot parse Wingman patch snapshot: "},
      {"trailing text", Reply::json(R"({"patches":[]} x)"), "Cannot parse Wingman patch snapshot: "},
      {"fractional build", Reply::json(fmt::format(R"({{"patches":[{}]}})", record("z", "2100-02-01", "1.5"))),
       "Cannot parse Wingman patch snapshot: "},
      {"month 13", Reply::json(fmt::format(R"({{"patches":[{},{}]}})", record("y"), record("z", "2026-13-01"))),
       "invalid shipped patch date '2026-13-01': input is out of range"},
      {"truncated", truncated, "Cannot read GW2 Wingman patches response: "},
      {"5 MB", Reply::oversized(5u << 20), "Cannot read GW2 Wingman patches response: response body "},
      {"hung", hung, "Cannot reach GW2 Wingman patches API: ", true},
      {"redirect elsewhere", Reply::redirect("http://127.0.0.2:1/api/patches"),
       "Cannot reach GW2 Wingman patches API: refusing redirect to another host (127.0.0.2)"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_.sink().clear();
    g_.fake.set("/api/patches", c.reply);
    // The short limit holds for this one call; the normal client is back before the result is
    // checked, so the other cases are not cut short.
    if (c.short_limits) g_.use_client({.loopback_only = true, .timeout_cap = 400ms});
    auto failed = sync();
    if (c.short_limits) g_.use_client({.loopback_only = true});
    ASSERT_FALSE(failed) << failed->dump();
    EXPECT_TRUE(failed.error().message.starts_with(c.error)) << failed.error().message;
    EXPECT_EQ(last_error(), failed.error().message);
    // In the "month 13" case the first record is good, yet no row is added: a list that cannot be
    // read in full is not stored in part.
    EXPECT_EQ(g_.number("SELECT COUNT(*) FROM patches"), 66);
    // No success time means no cooldown. The loop relies on this, as it syncs again and again
    // without moving the clock.
    EXPECT_EQ(g_.text("SELECT last_synced_at IS NULL FROM patch_sync_meta"), "1");
    EXPECT_EQ(g_.sink().count("patches:sync_status_changed"), 1u);
    EXPECT_EQ(g_.sink().count("patches:changed"), 0u);
  }
  // A failed run starts no cooldown and leaves the permit free.
  g_.fake.set("/api/patches", html_type_json);
  // The body is valid JSON labelled text/html, so success here also shows that the content type
  // does not decide whether a list is read.
  auto recovered = sync();
  ASSERT_TRUE(recovered) << recovered.error().message;
  EXPECT_EQ((*recovered)["added"], 2);
  EXPECT_EQ(g_.text("SELECT last_error IS NULL FROM patch_sync_meta"), "1");
}

TEST_F(PatchSyncTest, ServiceDownIsATransportFailure) {
  int port = 0;
  {
    // This fake lives just long enough to be given a port; after the block nothing of the test
    // listens there, so the connection fails.
    fake::FakeServices gone;
    port = gone.port();
  }
  ASSERT_TRUE(app::services(g_.app()).set(ServiceAddresses::kWingman, "http://127.0.0.1:" + std::to_string(port)));
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Cannot reach GW2 Wingman patches API: ")) << failed.error().message;
}

TEST_F(PatchSyncTest, ReadsTheBodyInTheCharsetTheAnswerNames) {
  // The byte E9 is é in ISO-8859-1 but not valid UTF-8 in this place. It is passed as an argument
  // because a raw string does not read escapes.
  std::string latin1 = fmt::format(R"({{"patches":[{{"from":"2100-01-01","id":"c","minGameBuild":1,"name":"Caf{}","until":"2100-02-01"}}]}})",
                                   '\xE9');
  Reply reply = Reply::json(latin1);
  reply.content_type = "application/json; charset=ISO-8859-1";
  g_.fake.set("/api/patches", reply);
  ASSERT_TRUE(sync());
  // The name is stored as UTF-8, where é takes the two bytes C3 A9.
  EXPECT_EQ(g_.text("SELECT name FROM patches WHERE wingman_id = 'c'"), "Caf\xC3\xA9");
}

TEST_F(PatchSyncTest, ASecondRunWhileOneHoldsThePermitFails) {
  // Kept in a local variable so that the permit stays taken while sync() runs.
  Permit held = g_.patches_state().permit.try_acquire();
  auto failed = sync();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Patch sync is already running");
  // Unlike the cooldown refusal, this one is stored and announced, though it too ends before any
  // request.
  EXPECT_EQ(last_error(), "Patch sync is already running");
  EXPECT_EQ(g_.sink().count("patches:sync_status_changed"), 1u);
  EXPECT_TRUE(g_.fake.seen().empty());
}

// Status probes running beside syncs never make one fail as "already running".
TEST_F(PatchSyncTest, StatusProbesDoNotTakeThePermit) {
  // A failing answer keeps the cooldown from starting. With a good one, the rounds after the first
  // would be refused before they could test the permit.
  g_.fake.set("/api/patches", Reply::status_only(500));
  // The clash depends on timing, so the race is repeated, each time with four probes on threads of
  // their own.
  for (int round = 0; round < 30; ++round) {
    std::vector<std::future<Result<app::Json>>> probes;
    for (int i = 0; i < 4; ++i) {
      probes.push_back(std::async(std::launch::async, [this] { return g_.call("get_patch_sync_status"); }));
    }
    auto failed = sync();
    for (auto& probe : probes) ASSERT_TRUE(probe.get());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "GW2 Wingman patches API returned an error: 500 Internal Server Error");
  }
}

TEST_F(PatchSyncTest, StartUpSyncWarnsAndStoresFailuresButNotTheCooldown) {
  testing::LogCapture logs(g_.app());
  g_.fake.set("/api/patches", Reply::status_only(500));
  // The start-up run returns nothing to check here; its failure shows only in the log, the stored
  // error and the event.
  g_.app().runtime().block_on(run_patch_auto_sync(g_.app()));
  EXPECT_EQ(logs.count("[WARN] Failed to auto-sync patches from Wingman: GW2 Wingman patches API returned an error: "
                       "500 Internal Server Error"),
            1u);
  EXPECT_EQ(last_error(), "GW2 Wingman patches API returned an error: 500 Internal Server Error");
  EXPECT_EQ(g_.sink().count("patches:sync_status_changed"), 1u);

  g_.sink().clear();
  // Ten seconds into a 600 second cooldown. The error is cleared too, so that a newly stored one
  // would be seen.
  g_.exec(fmt::format("UPDATE patch_sync_meta SET last_synced_at = {}, last_error = NULL", GameApp::kStart - 10));
  g_.app().runtime().block_on(run_patch_auto_sync(g_.app()));
  // The capture still holds the first run's warning; a count of 1 means the second run added none.
  EXPECT_EQ(logs.count("Failed to auto-sync"), 1u);
  EXPECT_TRUE(g_.sink().events().empty());
  EXPECT_EQ(g_.text("SELECT last_error IS NULL FROM patch_sync_meta"), "1");
}

}  // namespace
}  // namespace brenk::patches
