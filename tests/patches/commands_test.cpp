// tests/patches/commands_test.cpp
// The era commands through the dispatcher, against a seeded brenk.db.
#include <gtest/gtest.h>

#include <future>

#include "patches/patches.h"
#include "shell/shell.h"
#include "testing/game_app.h"
#include "testing/test_app.h"

namespace brenk::patches {
namespace {

using brenk::testing::GameApp;
using nlohmann::json;

// Unix seconds, each at midnight UTC. The tests below step one day (86400) or one second away from
// these edges.
constexpr std::int64_t k2015_10_23 = 1445558400;  // start of the oldest shipped era
constexpr std::int64_t k2026_04_14 = 1776124800;  // start of the newest
constexpr std::int64_t k2099_12_12 = 4100716800;  // its end

// gtest builds a new fixture for each test, so each starts from its own app with the 66 shipped
// eras and isn't affected by rows another test added.
class PatchCommandsTest : public ::testing::Test {
 protected:
  // Builds the whole argument object, with the fields nested under `payload` as the command
  // expects. Notes default to JSON null, which is different from an empty string.
  json payload(std::string name, std::int64_t from, std::int64_t until, json notes = nullptr) {
    return {{"payload", {{"name", name}, {"fromDate", from}, {"untilDate", until}, {"notesUrl", notes}}}};
  }
  GameApp g_;
};

// A missing, null or false flag all mean the same: 60 of the 66 eras, with the newest first.
TEST_F(PatchCommandsTest, ListsEnabledErasUnlessAskedForAll) {
  for (const json& args : {json::object(), json{{"includeDisabled", nullptr}}, json{{"includeDisabled", false}}}) {
    auto list = g_.call("get_patches", args);
    ASSERT_TRUE(list) << list.error().message;
    EXPECT_EQ(list->size(), 60u) << args;
    EXPECT_EQ((*list)[0]["wingmanId"], "26-04");
  }
  auto all = g_.call("get_patches", {{"includeDisabled", true}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 66u);
  // The full text fixes the key order as well as the values, and shows that the newest era has id
  // 1, which the update test relies on.
  EXPECT_EQ((*all)[0].dump(),
            R"({"patchId":1,"wingmanId":"26-04","name":"The Great Equalizer Patch April 2026","fromDate":1776124800,)"
            R"("untilDate":4100716800,"minGameBuild":198816,"notesUrl":"https://wiki.guildwars2.com/wiki/Game_updates/April_2026",)"
            R"("description":null,"disabled":false})");
  // A string is refused with an error instead of being read as true or false.
  EXPECT_EQ(g_.call("get_patches", {{"includeDisabled", "yes"}}).error().message,
            "invalid args `includeDisabled` for command `get_patches`: invalid type: string \"yes\", expected a boolean");
}

// Era ranges include their start but not their end. An era ending exactly at 1445558400, where the
// oldest begins, is accepted, while one reaching a single second into the newest era is refused.
// The cases share one database, so an added era stays in place for the cases after it.
TEST_F(PatchCommandsTest, AddChecksDatesThenOverlapThenInserts) {
  struct Case {
    const char* what;
    json args;
    const char* error;  // empty: added
  } cases[] = {
      {"equal dates", payload("x", 100, 100), "Patch from_date must be before until_date"},
      {"reversed dates", payload("x", 200, 100), "Patch from_date must be before until_date"},
      {"overlaps the newest era", payload("x", k2026_04_14 - 86400, k2026_04_14 + 1),
       "Patch date range overlaps an existing patch"},
      {"inside the newest era", payload("x", 1800000000, 1800086400), "Patch date range overlaps an existing patch"},
      {"ends where the oldest begins", payload("x", k2015_10_23 - 86400, k2015_10_23), ""},
      {"begins where the newest ends", payload("x", k2099_12_12, k2099_12_12 + 86400), ""},
      {"a float date",
       json{{"payload", {{"name", "x"}, {"fromDate", 1.5}, {"untilDate", 2}}}},
       "invalid args `payload` for command `add_patch`: invalid type: floating point `1.5`, expected i64"},
      {"2^63",
       json{{"payload", {{"name", "x"}, {"fromDate", 1}, {"untilDate", 9223372036854775808ull}}}},
       "invalid args `payload` for command `add_patch`: invalid value: integer `9223372036854775808`, expected i64"},
      {"no name", json{{"payload", {{"fromDate", 1}, {"untilDate", 2}}}},
       "invalid args `payload` for command `add_patch`: missing field `name`"},
      {"payload not an object", json{{"payload", "x"}},
       "invalid args `payload` for command `add_patch`: invalid type: string \"x\", expected struct CreatePatchInput"},
      {"no payload", json::object(),
       "invalid args `payload` for command `add_patch`: command add_patch missing required key payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Events pile up across cases, so they are cleared to make the count below belong to this case
    // alone.
    g_.sink().clear();
    auto added = g_.call("add_patch", c.args);
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(added) << added.error().message;
      // An era added by hand has no `wingmanId` and a minimum build of 0.
      EXPECT_EQ((*added)["wingmanId"], nullptr);
      EXPECT_EQ((*added)["minGameBuild"], 0);
      EXPECT_EQ(g_.sink().count("patches:changed"), 1u);
    } else {
      ASSERT_FALSE(added);
      EXPECT_EQ(added.error().message, c.error);
      EXPECT_EQ(g_.sink().count("patches:changed"), 0u);
    }
  }
  // 66 shipped eras plus the two accepted cases; the refused ones left no row behind.
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM patches"), 68);
}

// With no database, the error that comes back shows which check ran first. Equal dates (5, 5) get
// the date error, while valid dates (5, 6) get past that check and fail on the database.
TEST(PatchCommandsNoDatabase, DateCheckComesBeforeTheDatabase) {
  // An app whose database was never opened.
  testing::TestApp bare;
  register_patch_sync_state(bare.app());
  auto dispatcher = app::Dispatcher::create(bare.app(), shell::all_commands());
  ASSERT_TRUE(dispatcher);
  // The dispatcher answers through a callback, which may run on another thread. The callback holds
  // references to these locals, so the wait must come before the lambda returns.
  auto call = [&](const char* name, json args) {
    std::optional<Result<app::Json>> answer;
    std::promise<void> done;
    dispatcher->invoke(name, std::move(args), [&](Result<app::Json> a) {
      // The answer is stored before the promise is set, so it is complete once the wait ends.
      answer.emplace(std::move(a));
      done.set_value();
    });
    done.get_future().wait();
    return std::move(*answer);
  };
  json same = {{"payload", {{"name", "x"}, {"fromDate", 5}, {"untilDate", 5}}}};
  EXPECT_EQ(call("add_patch", same).error().message, "Patch from_date must be before until_date");
  json fine = {{"payload", {{"name", "x"}, {"fromDate", 5}, {"untilDate", 6}}}};
  EXPECT_EQ(call("add_patch", fine).error().message, "App database URL is not initialized");
  EXPECT_EQ(call("get_patch_sync_status", json::object()).error().message, "App database URL is not initialized");
}

// Trimming covers the ideographic space U+3000 and the newline as well as plain spaces, but keeps
// the space inside "My era".
TEST_F(PatchCommandsTest, AddTrimsTheNameAndKeepsAnEmptyNotesAddress) {
  auto added = g_.call("add_patch", payload(" \u3000 My era\n ", 100, 200, ""));
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ((*added)["name"], "My era");
  EXPECT_EQ((*added)["notesUrl"], "");
  // `typeof` tells a stored empty string ("text") from a stored NULL ("null"), so this checks the
  // row itself and not just the reply.
  EXPECT_EQ(g_.text(fmt::format("SELECT typeof(notes_url) FROM patches WHERE patch_id = {}", (*added)["patchId"].get<int>())),
            "text");
}

// The extra `fromDate` and `disabled` keys are ignored, not refused: the call succeeds and both
// fields keep their old values.
TEST_F(PatchCommandsTest, UpdateChangesOnlyNameNotesAndDescription) {
  auto updated = g_.call("update_patch", {{"id", 1},
                                          {"payload",
                                           {{"name", "  Renamed "},
                                            {"notesUrl", nullptr},
                                            {"description", "mine"},
                                            {"fromDate", 5},
                                            {"disabled", true}}}});
  ASSERT_TRUE(updated) << updated.error().message;
  EXPECT_EQ((*updated)["name"], "Renamed");
  EXPECT_EQ((*updated)["notesUrl"], nullptr);
  EXPECT_EQ((*updated)["description"], "mine");
  EXPECT_EQ((*updated)["fromDate"], k2026_04_14);
  EXPECT_EQ((*updated)["disabled"], false);
  EXPECT_EQ(g_.sink().count("patches:changed"), 1u);

  g_.sink().clear();
  // An unknown id is an error, and no change event goes out for it.
  auto missing = g_.call("update_patch", {{"id", 999}, {"payload", {{"name", "x"}}}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "no rows returned by a query that expected to return at least one row");
  EXPECT_EQ(g_.sink().count("patches:changed"), 0u);
}

TEST_F(PatchCommandsTest, ResetLeavesTheShippedErasAndTheSyncRecord) {
  // The range 100 to 200 lies long before the oldest era, so it can't overlap and the insert
  // succeeds.
  ASSERT_TRUE(g_.call("add_patch", payload("mine", 100, 200)));
  // Gives the sync record a value of its own, so that a reset which cleared it would show in the
  // comparison at the end.
  g_.exec("UPDATE patch_sync_meta SET last_synced_at = 1700000000");
  auto before = g_.call("get_patch_sync_status");
  g_.sink().clear();
  auto reset = g_.call("reset_patches");
  ASSERT_TRUE(reset) << reset.error().message;
  EXPECT_EQ(*reset, nullptr);
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM patches"), 66);
  // Together with the row count of 66, this shows that the added era is gone and that the shipped
  // ones have no higher ids than before.
  EXPECT_EQ(g_.number("SELECT MAX(patch_id) FROM patches"), 66);
  EXPECT_EQ(g_.sink().count("patches:changed"), 1u);
  EXPECT_EQ(g_.call("get_patch_sync_status")->dump(), before->dump());
}

// The cooldown lasts 600 seconds and covers the moment of the sync but not its own end: at `last +
// 599` it is still reported, at `last + 600` it is null.
TEST_F(PatchCommandsTest, SyncStatusCooldownBoundaries) {
  const std::int64_t last = GameApp::kStart - 1000;
  g_.exec(fmt::format("UPDATE patch_sync_meta SET last_synced_at = {}, last_error = 'boom'", last));
  struct Case {
    std::int64_t now;
    json cooldown;
  } cases[] = {
      {last + 599, last + 600},
      {last + 600, nullptr},
      {last, last + 600},
      {last - 1, nullptr},  // the clock was set back: no cooldown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    // Sets the clock that the command reads, so the edges are tested to the second without
    // waiting.
    g_.now = c.now;
    auto status = g_.call("get_patch_sync_status");
    ASSERT_TRUE(status);
    EXPECT_EQ(status->dump(), app::Json({{"lastSyncedAt", last}, {"cooldownEndsAt", c.cooldown},
                                         {"lastError", "boom"}, {"inProgress", false}})
                                  .dump());
  }
  // With no sync recorded there is nothing to count from, so the cooldown is null whatever the
  // clock says.
  g_.exec("UPDATE patch_sync_meta SET last_synced_at = NULL, last_error = NULL");
  EXPECT_EQ(g_.call("get_patch_sync_status")->dump(),
            R"({"lastSyncedAt":null,"cooldownEndsAt":null,"lastError":null,"inProgress":false})");
  // `inProgress` follows the permit and not the database: no row changes here, yet the status
  // turns true. The permit needs a name so that it is still held during the call below.
  Permit held = g_.patches_state().permit.try_acquire();
  ASSERT_TRUE(held.owns());
  EXPECT_EQ((*g_.call("get_patch_sync_status"))["inProgress"], true);
}

}  // namespace
}  // namespace brenk::patches
