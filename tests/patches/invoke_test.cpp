// tests/patches/invoke_test.cpp
// The era sync run by hand: brenk-invoke as a child process against a fake
// Wingman service.
#include <sys/wait.h>

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_services.h"
#include "testing/temp_dir.h"

namespace {

using brenk::fake::FakeServices;
using brenk::fake::Reply;

// One child process runs three calls in order: a sync, a second sync inside the cooldown, and a
// status query. Its data and config folders lie in a temporary home and its Wingman address is the
// fake's, so the run starts without stored data. The test then checks standard output line by
// line, and the later lines depend on the state the first sync left behind.
TEST(PatchSyncByHand, SyncThenCooldownThenStatus) {
  brenk::testing::TempDir home;
  FakeServices wingman;
  wingman.set("/api/patches",
              Reply::file(std::filesystem::path(BRENK_SOURCE_DIR) / "tests/patches/fixtures/wingman_patches.json"));
  // In the format string {{}} comes out as {}, the empty JSON object each call gets as its
  // arguments.
  std::string command = fmt::format(
      "env XDG_DATA_HOME='{0}' XDG_CONFIG_HOME='{0}/config' '{1}' --no-background --service wingman={2} "
      "sync_from_wingman '{{}}' sync_from_wingman '{{}}' get_patch_sync_status '{{}}' 2>/dev/null",
      home.path().string(), BRENK_INVOKE_PATH, wingman.base());
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  int status = ::pclose(out);
  // pclose returns a wait status, so WEXITSTATUS has to take the exit code out of it.
  EXPECT_EQ(WEXITSTATUS(status), 1) << text;  // the second sync answers an error

  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // Two events and one line for each of the three calls make five; the indexes below need them
  // all.
  ASSERT_EQ(lines.size(), 5u) << text;
  const std::string answer = "answer sync_from_wingman ";
  // The events of the run come before its answer.
  EXPECT_EQ(lines[0], "event patches:changed null");
  EXPECT_EQ(lines[1], "event patches:sync_status_changed null");
  ASSERT_TRUE(lines[2].starts_with(answer)) << lines[2];
  auto result = nlohmann::json::parse(lines[2].substr(answer.size()));
  EXPECT_EQ(result["added"], 2);
  EXPECT_EQ(result["skipped"], 1);
  const auto ends = result["cooldownEndsAt"].get<std::int64_t>();
  EXPECT_EQ(ends, result["lastSyncedAt"].get<std::int64_t>() + 600);
  EXPECT_EQ(lines[3], fmt::format("error sync_from_wingman Patch sync is in cooldown until {}", ends));
  const std::string status_answer = "answer get_patch_sync_status ";
  ASSERT_TRUE(lines[4].starts_with(status_answer)) << lines[4];
  auto sync_status = nlohmann::json::parse(lines[4].substr(status_answer.size()));
  EXPECT_EQ(sync_status["cooldownEndsAt"], ends);
  EXPECT_EQ(sync_status["lastError"], nullptr);
  EXPECT_EQ(sync_status["inProgress"], false);
  // One request for two syncs: the refused one stops before it reaches the service.
  EXPECT_EQ(wingman.seen("/api/patches").size(), 1u);
}

}  // namespace
