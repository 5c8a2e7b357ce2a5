// tests/ei_process/run_elite_insights_test.cpp
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "ei_process/runner.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

template <class T>
asio::awaitable<void> store_into(asio::awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// Blocks the calling thread until the coroutine is done. The optional lets the result be built in
// place once it exists, so T needs no default constructor.
template <class T>
T run_to_end(asio::awaitable<T> task) {
  asio::io_context io;
  std::optional<T> out;
  // The handler throws inside io.run(), which passes the exception on to the test. Without it the
  // optional would stay empty and be read below.
  asio::co_spawn(io, store_into(std::move(task), &out), [](std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
  });
  io.run();
  // Reached after the loop ran out of work without an exception, when store_into has filled the
  // optional.
  return std::move(*out);
}

// State letter of a process from /proc ('Z' for a zombie); 0 when gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The program name stands in parentheses and may itself contain spaces or parentheses, so the
  // search is for the last one. In "123 (sh) Z 1" it is at index 7 and the state letter at index
  // 9.
  auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? 0 : text[close + 2];
}

class RunEliteInsights : public ::testing::Test {
 protected:
  void SetUp() override {
    // The executable's path is kept in a member because tests may point it at their own script
    // before calling run().
    exe_ = testing::install_ei_standin(dir_ / "EliteInsights");
    log_ = (dir_ / "logs" / "fight.zevtc").string();
    testing::write_file(log_, "EVTC stand-in input");
    fs::create_directories(dir_ / "out");
    config_ = dir_ / "ei-json.conf";
    // OutLocation decides where the reports are expected, and CompressRaw is why the JSON report
    // ends in .json.gz.
    testing::write_file(config_, "SaveAtOut=False\nOutLocation=" + (dir_ / "out").string() +
                                     "\nCompressRaw=True\nSaveOutJSON=True\nSaveOutHTML=True\n");
  }

  // Runs with a tracker that records what it saw; checks that the pid was
  // tracked for exactly the life of the child.
  Result<EiRunOutput> run() {
    // The callbacks refer to this fixture and the tracker is a local, which works because
    // run_to_end does not return before the coroutine has finished.
    ChildTracker tracker;
    tracker.track = [this](std::uint32_t pid) {
      tracked_.insert(pid);
      pid_ = static_cast<pid_t>(pid);
    };
    tracker.untrack = [this](std::uint32_t pid) {
      EXPECT_EQ(static_cast<pid_t>(pid), pid_);
      tracked_.erase(pid);
      // Still unreaped: the number cannot have gone to another process.
      state_at_untrack_ = process_state(pid_);
    };
    auto result = run_to_end(run_elite_insights_with(log_, tracker, exe_, config_));
    EXPECT_TRUE(tracked_.empty());
    // Z means the child has ended but has not been waited for. The member starts as 0, so a first
    // run that skips untrack fails here.
    EXPECT_EQ(state_at_untrack_, 'Z');
    // Reaped by the runner: nothing is left to wait for.
    EXPECT_EQ(::waitpid(pid_, nullptr, WNOHANG), -1);
    return result;
  }

  std::string prefix(std::string_view what) const {
    return fmt::format("{} for '{}' using exe '{}' and config '{}'.", what, log_, exe_.string(), config_.string());
  }

  TempDir dir_;
  fs::path exe_;
  std::string log_;
  fs::path config_;
  std::set<std::uint32_t> tracked_;
  pid_t pid_ = -1;
  char state_at_untrack_ = 0;
};

TEST_F(RunEliteInsights, ReportsTheGeneratedOutputs) {
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->html_path, (dir_ / "out" / "fight_standin_kill.html").string());
  EXPECT_EQ(result->json_path, (dir_ / "out" / "fight_standin_kill.json.gz").string());
  EXPECT_EQ(result->dps_report_link, std::nullopt);
}

TEST_F(RunEliteInsights, FailureBranches) {
  const std::string out = (dir_ / "out").string();
  const std::string stdout_start = "Parsing " + log_;
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string error;
  };
  // Covers the ways a started child can fail to deliver. The messages show the rules for quoting
  // output: an empty stream is written as <empty>, and lines of stdout are joined with " | ".
  const Case cases[] = {
      {"exit code",
       {{"EI_STANDIN_EXIT_CODE", "3"}, {"EI_STANDIN_STDERR", "boom"}},
       "EI exited with exit status: 3 for '" + log_ + "' using exe '" + exe_.string() + "' and config '" +
           config_.string() + "'. stderr: boom. stdout: Parsing Failure - stand-in told to exit with 3"},
      {"signal",
       {{"EI_STANDIN_SIGKILL", "1"}},
       "EI exited with signal: 9 (SIGKILL) for '" + log_ + "' using exe '" + exe_.string() + "' and config '" +
           config_.string() + "'. stderr: <empty>. stdout: <empty>"},
      {"parsed false",
       {{"EI_STANDIN_PARSE_FAIL", "1"}},
       "EI completed for '" + log_ +
           "' but parsed flag was false (status=Some(\"Fight is too short: 1500 < 2200\")). exe='" + exe_.string() +
           "', config='" + config_.string() + "'. stdout: " + stdout_start + " | Parsing Failure - " + log_ +
           ": Fight is too short: 1500 < 2200 | Processed - {"},
      {"no outputs",
       {{"EI_STANDIN_NO_OUTPUT", "1"}},
       "EI completed for '" + log_ + "' but did not report any generated outputs. exe='" + exe_.string() +
           "', config='" + config_.string() + "'. stdout: " + stdout_start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop so that the variables of one case are gone before the next; a
    // leftover exit code would change the following result.
    ScopedEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    auto result = run();
    ASSERT_FALSE(result);
    // The report line is long; compare up to where the case's text ends.
    EXPECT_EQ(result.error().message.substr(0, c.error.size()), c.error);
  }
}

TEST_F(RunEliteInsights, OutputsReportedElsewhereAreReturnedAsReported) {
  // Whether such paths may be used is the caller's decision.
  ScopedEnv env("EI_STANDIN_REPORT_DIR", (dir_ / "elsewhere").string());
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->json_path, (dir_ / "elsewhere" / "fight_standin_kill.json.gz").string());
}

TEST_F(RunEliteInsights, UploadOnlyRunSucceedsOnlyWhenTheUploadWentThrough) {
  // Replaces the config from SetUp: no files are requested, which leaves the upload link as the
  // sole output.
  testing::write_file(config_, "SaveAtOut=False\nOutLocation=" + (dir_ / "out").string() +
                                   "\nSaveOutJSON=False\nSaveOutHTML=False\nUploadToDPSReports=True\n");
  {
    ScopedEnv env("EI_STANDIN_DPS_REPORT_LINK", "https://dps.report/abc");
    auto result = run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->dps_report_link, "https://dps.report/abc");
    EXPECT_EQ(result->json_path, std::nullopt);
  }
  ScopedEnv env("EI_STANDIN_DPS_REPORT", "fail");
  auto failed = run();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("but did not report any generated outputs"), std::string::npos);
}

TEST_F(RunEliteInsights, SpawnFailure) {
  ChildTracker tracker;
  bool tracked = false;
  // Just track is set, as no child should come into being. The test avoids run(), whose checks
  // expect a child that has ended.
  tracker.track = [&](std::uint32_t) { tracked = true; };
  auto result = run_to_end(run_elite_insights_with(log_, tracker, dir_ / "missing", config_));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to spawn EI: No such file or directory");
  EXPECT_FALSE(tracked);
}

TEST_F(RunEliteInsights, ShowsInvalidUtf8OfTheChildAsReplacementCharacters) {
  const fs::path script = dir_ / "bad-bytes";
  // The shell's printf turns the octal escapes into bytes. 0xFF can never occur in UTF-8 and gives
  // one replacement character; 0xE2 0x82 is the start of a three-byte sequence cut short and gives
  // one more, hence two in the expected text. The exit code 2 is needed for stderr to appear in an
  // error message.
  testing::write_file(script, "#!/bin/sh\nprintf 'bad \\377\\342\\202 end' >&2\nexit 2\n");
  fs::permissions(script, fs::perms::owner_all);
  exe_ = script;
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().message.find(". stderr: bad \xEF\xBF\xBD\xEF\xBF\xBD end. stdout: <empty>"),
            std::string::npos)
      << result.error().message;
}

TEST_F(RunEliteInsights, DrainsLargeOutputOnBothStreams) {
  // 1 MB on each stream: far more than a pipe holds.
  const fs::path script = dir_ / "noisy";
  // The script fills stderr completely before it writes to stdout, so a reader that waited for the
  // end of stdout first would block forever. The bare echo ends the long line of o characters, so
  // the report starts on a line of its own.
  testing::write_file(script,
                      "#!/bin/sh\nhead -c 1000000 /dev/zero | tr '\\0' 'e' >&2\nhead -c 1000000 /dev/zero | tr '\\0' "
                      "'o'\necho\necho 'Processed - {\"fileName\":\"'\"$3\"'\",\"parsed\":true,"
                      "\"generatedFiles\":[\"/x/a.json\"]}'\n");
  fs::permissions(script, fs::perms::owner_all);
  exe_ = script;
  auto result = run();
  ASSERT_TRUE(result) << result.error().message;
  // The reported file does not need to exist; the path is taken from the report line after a
  // megabyte of other output.
  EXPECT_EQ(result->json_path, "/x/a.json");
}

}  // namespace
}  // namespace brenk::ei_process
