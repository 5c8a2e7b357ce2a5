// tests/shell/brenk_invoke_test.cpp
// The harness run as a child process, as a developer or an end-to-end test
// runs it.
#include <sys/wait.h>

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using brenk::testing::TempDir;

// A status of -1 means that the run gave no exit code: it could not be started or did not exit
// normally.
struct InvokeRun {
  int status = -1;
  std::vector<std::string> lines;
};

// Runs brenk-invoke with the given (single-quote-free) arguments against
// `home` as XDG_DATA_HOME; standard error is dropped. Without the background
// tasks: their events (the start-up era sync's) would mix into the answers.
InvokeRun invoke(const fs::path& home, const std::string& args) {
  std::string command =
      fmt::format("env XDG_DATA_HOME='{}' XDG_CONFIG_HOME='{}/config' '{}' --no-background {} 2>/dev/null",
                                    home.string(), home.string(), BRENK_INVOKE_PATH, args);
  InvokeRun run;
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  std::string text;
  char buffer[4096];
  // The buffer is not null-terminated, so exactly the n bytes read are appended.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  int status = ::pclose(out);
  // pclose returns a wait status, not the exit code, which has to be unpacked before it can be
  // compared with 1, 2 or 3.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::size_t start = 0;
  // Only text closed by a newline becomes a line: "a\nb" would give just "a".
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    run.lines.push_back(text.substr(start, end - start));
  }
  return run;
}

TEST(BrenkInvokeTest, FreshFolderPrintsEveryDefaultAndSecondRunMigratesNothing) {
  TempDir home;
  InvokeRun first = invoke(home.path(), "get_all_settings '{}'");
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(first.lines.size(), 1u);
  const std::string prefix = "answer get_all_settings ";
  ASSERT_EQ(first.lines[0].rfind(prefix, 0), 0u) << first.lines[0];
  auto settings = nlohmann::json::parse(first.lines[0].substr(prefix.size()));
  EXPECT_EQ(settings.size(), 31u);
  EXPECT_EQ(settings["threads"], 2);
  EXPECT_EQ(settings["locale"], "system");
  EXPECT_EQ(settings["customTooShort"], 2200);

  const fs::path db = home / "com.vostel.brenk/brenk.db";
  ASSERT_TRUE(fs::exists(db));
  // One process can run several commands, given as pairs of name and JSON arguments, and prints
  // one line for each in the order given.
  InvokeRun second = invoke(home.path(), "get_all_settings '{}' app_db_url '{}'");
  ASSERT_EQ(second.status, 0);
  ASSERT_EQ(second.lines.size(), 2u);
  // The same text from a second start on the same folder shows that the reported settings did not
  // change.
  EXPECT_EQ(second.lines[0], first.lines[0]);
  // Answers are printed as JSON, so the address stands in quotes.
  EXPECT_EQ(second.lines[1], fmt::format("answer app_db_url \"sqlite:{}\"", db.string()));
  EXPECT_TRUE(fs::exists(home / "com.vostel.brenk/logs/brenk.log"));
}

TEST(BrenkInvokeTest, ErrorAnswersAreMarkedAndGiveExitStatusOne) {
  TempDir home;
  // This value is saved by one process and read by the next, which is how the 6 below comes about.
  ASSERT_EQ(invoke(home.path(), "set_setting '{\"key\":\"threads\",\"value\":6}'").status, 0);
  InvokeRun run = invoke(home.path(),
                   "set_setting '{\"key\":\"threads\"}' Get_setting '{}' get_setting '{\"key\":\"threads\"}'");
  // A failed command does not stop those after it: the last one still answers, and the status is 1
  // for the whole run. Get_setting with a capital is not found, so names are case-sensitive.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "error set_setting invalid args `value` for command `set_setting`: command set_setting "
                           "missing required key value",
                           "error Get_setting Command Get_setting not found",
                           "answer get_setting 6",
                       }));
}

TEST(BrenkInvokeTest, BadUsageAndEventWaitTimeOut) {
  TempDir home;
  // Status 2 stands for a bad command line: no command, a name without arguments, or arguments
  // that are not JSON. It differs from the 1 of a command that answered with an error.
  EXPECT_EQ(invoke(home.path(), "").status, 2);
  EXPECT_EQ(invoke(home.path(), "get_setting").status, 2);
  EXPECT_EQ(invoke(home.path(), "get_setting 'not json'").status, 2);
  InvokeRun waited = invoke(home.path(), "--timeout 50 --wait-events never:emitted load_config '{}'");
  EXPECT_EQ(waited.status, 3);
  // The command's own answer comes first and the timeout is reported after it, with status 3.
  ASSERT_EQ(waited.lines.size(), 2u);
  EXPECT_EQ(waited.lines[1], "error --wait-events never:emitted not emitted within 50 ms");
}

}  // namespace
