// tests/engine/queue_reliability_test.cpp
// The whole engine against real parser processes (the stand-in): a backlog
// parsed by several jobs at once, an application killed in the middle of a
// run and started again, parsers that crash or fail, and a restart while a
// parser is still at work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <set>
#include <thread>

#include "engine/detail/work.h"
#include "testing/eventually.h"
#include "testing/ei_standin.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"

extern char** environ;

namespace brenk::engine {
namespace {

using testing::eventually;

using testing::PipelineApp;
using namespace std::chrono_literals;

class EngineReliability : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    std::filesystem::create_directories(p_.dir().path() / "cache");
    p_.set_setting("logDataCacheDirectory", (p_.dir().path() / "cache").string());
    p_.set_setting("autoProcessBacklog", true);
    p_.set_setting("threads", 4);
    EngineEnv env;
    env.idle_wait = 20ms;
    env.requeue_delay = 10ms;
    p_.engine().set_env(env);
  }
  void TearDown() override { (void)p_.call("engine_stop"); }

  // `count` logs of distinct content, queued as 'discovered'.
  std::vector<std::string> add_logs(int count) {
    const auto dir = p_.dir().path() / "logs";
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      const auto file = dir / fmt::format("log-{:03}.zevtc", i);
      std::ofstream(file, std::ios::binary) << "EVTC" << std::string(100 + static_cast<size_t>(i), 'x') << i;
      paths.push_back(file.string());
      auto stmt = p_.db().prepare_uncached(
          "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, 'discovered', ?, ?)");
      EXPECT_TRUE(stmt.has_value());
      stmt->bind_all(file.string(), int64_t{1'000'000} + i, static_cast<int64_t>(std::filesystem::file_size(file)));
      EXPECT_TRUE(stmt->run().has_value());
    }
    return paths;
  }
  int64_t with_status(const char* status) {
    return p_.number(fmt::format("SELECT COUNT(*) FROM evtcs WHERE status = '{}'", status));
  }
  bool queue_empty() { return with_status("discovered") + with_status("processing") == 0; }
  std::vector<nlohmann::json> runs() { return testing::read_ei_standin_records(record_file_); }

  PipelineApp p_;
  std::filesystem::path record_file_ = p_.dir().path() / "runs.jsonl";
  testing::ScopedEnv env_{"EI_STANDIN_RECORD", record_file_.string()};
};

TEST_F(EngineReliability, FiftyLogsOnFourThreadsAllEndParsed) {
  add_logs(50);
  ASSERT_TRUE(p_.call("engine_start").has_value());
  EXPECT_TRUE(eventually([&] { return with_status("parsed") == 50; }));
  EXPECT_EQ(p_.number("SELECT COUNT(DISTINCT hash) FROM evtcs WHERE hash IS NOT NULL"), 50);
  EXPECT_TRUE(eventually([&] { return p_.engine().processed_count == 50u; }));
  EXPECT_EQ(p_.engine().failed_count, 0u);
  std::set<std::string> parsed_logs;
  for (const auto& run : runs()) parsed_logs.insert(run["argv"].back().get<std::string>());
  EXPECT_EQ(runs().size(), 50u) << "one parser run per log";
  EXPECT_EQ(parsed_logs.size(), 50u);
}

// The application dies by SIGKILL with jobs in flight; the next start finds
// their rows 'processing', resets them and finishes the queue: every log ends
// parsed (or failed), none stays processing, none is lost or doubled.
TEST_F(EngineReliability, KilledApplicationLosesNoLogAfterARestart) {
  const auto paths = add_logs(50);
  testing::ScopedEnv slow("EI_STANDIN_DELAY_MS", "40");
  const std::string data_home = (p_.dir().path() / "data").string();
  const std::string config_home = (p_.dir().path() / "config").string();
  std::vector<std::string> args = {BRENK_INVOKE_PATH, "--linger", "120000", "engine_start", "{}"};
  std::vector<std::string> env_vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var(*e);
    if (var.rfind("XDG_DATA_HOME=", 0) != 0 && var.rfind("XDG_CONFIG_HOME=", 0) != 0) env_vars.emplace_back(var);
  }
  env_vars.push_back("XDG_DATA_HOME=" + data_home);
  env_vars.push_back("XDG_CONFIG_HOME=" + config_home);
  auto pointers = [](std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
  };
  auto argv = pointers(args);
  auto envp = pointers(env_vars);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);

  // Kill it once a few logs are through and others are being parsed.
  const bool midway = eventually([&] { return with_status("parsed") >= 8 && with_status("processing") > 0; });
  ::kill(pid, SIGKILL);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(midway) << "the run never got going";
  EXPECT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_LT(with_status("parsed"), 50) << "killed before the end";
  EXPECT_GT(with_status("processing"), 0);
  // The killed application's parsers finish on their own (40 ms each).
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(p_.call("engine_start").has_value());
  EXPECT_TRUE(eventually([&] { return queue_empty(); }));
  EXPECT_EQ(with_status("parsed") + with_status("failed"), 50);
  EXPECT_EQ(with_status("processing"), 0);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs"), 50);
  std::set<std::string> stored;
  for (const auto& path : paths) {
    if (p_.number(fmt::format("SELECT COUNT(*) FROM evtcs WHERE path = '{}'", path)) == 1) stored.insert(path);
  }
  EXPECT_EQ(stored.size(), 50u);
  EXPECT_EQ(p_.number("SELECT COUNT(DISTINCT hash) FROM evtcs WHERE status = 'parsed'"), with_status("parsed"));
}

// A parser killed by someone other than the watchdog (the kernel's or
// systemd's out-of-memory killer) was retried at once and uncounted: about
// a thousand parser starts in six seconds, for ever.
TEST_F(EngineReliability, AParserKilledFromOutsideEndsFailedAfterTheRetryLimit) {
  testing::LogCapture logs(p_.app());
  const std::string path = add_logs(1).front();
  testing::ScopedEnv kill("EI_STANDIN_SIGKILL", "1");
  ASSERT_TRUE(p_.call("engine_start").has_value());
  ASSERT_TRUE(eventually([&] { return with_status("failed") == 1; }));
  EXPECT_EQ(p_.number("SELECT retry_count FROM evtcs"), 3);
  const std::string error = p_.text("SELECT last_error FROM evtcs");
  EXPECT_EQ(error.rfind("Elite Insights was killed by a signal brenk did not send", 0), 0u) << error;
  EXPECT_NE(error.find("signal: 9 (SIGKILL)"), std::string::npos) << error;
  EXPECT_TRUE(eventually([&] { return p_.engine().failed_count == 1u; }));
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_EQ(logs.count(fmt::format("[ERROR] [Queue] Failed '{}'", path)), 3u);
}

TEST_F(EngineReliability, ParserExitingWithTwoThreeTimesMakesTheLogFailed) {
  add_logs(1);
  testing::ScopedEnv exit2("EI_STANDIN_EXIT_CODE", "2");
  ASSERT_TRUE(p_.call("engine_start").has_value());
  EXPECT_TRUE(eventually([&] { return with_status("failed") == 1; }));
  EXPECT_EQ(p_.number("SELECT retry_count FROM evtcs"), 3);
  EXPECT_NE(p_.text("SELECT last_error FROM evtcs").find("exit status: 2"), std::string::npos)
      << p_.text("SELECT last_error FROM evtcs");
  EXPECT_TRUE(eventually([&] { return p_.engine().failed_count == 1u; }));
  EXPECT_EQ(runs().size(), 3u);
}

// Every write of this process to a file fails while it lives, the way a
// full disk makes them fail: a file-size limit of 0 (SIGXFSZ ignored, so the
// write returns an error). Child processes started before stay unaffected.
class FullDisk {
 public:
  FullDisk() {
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_), 0);
    rlimit full = old_;
    full.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
  }
  FullDisk(const FullDisk&) = delete;
  ~FullDisk() { free(); }
  void free() {
    if (freed_) return;
    freed_ = true;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
  bool freed_ = false;
};

bool status_shows_queue_error(PipelineApp& p) {
  bool shown = false;
  for (const auto& payload : p.sink().payloads("engine:status")) shown = shown || payload["queueError"].is_string();
  return shown;
}

// A full data folder made every claim fail in silence: the status showed
// pending work that never moved.
TEST_F(EngineReliability, AFullDataFolderIsReportedOnceAndProcessingResumesWhenSpaceReturns) {
  testing::LogCapture logs(p_.app());
  add_logs(1);
  std::optional<Result<nlohmann::json>> status;
  int64_t discovered = 0;
  {
    FullDisk full;
    (void)p_.call("engine_start");
    const bool reported = eventually([&] { return logs.count("[ERROR] [Queue] Cannot claim the next log") == 1; });
    // Several claims fail meanwhile (the first retries come after 20, 40 and
    // 80 ms); the episode is said once.
    if (reported) std::this_thread::sleep_for(300ms);
    status = p_.call("engine_get_status");
    // Read while the disk is still full: once it is freed the next retry may
    // claim the log at once.
    discovered = with_status("discovered");
    full.free();
    ASSERT_TRUE(reported);
  }
  EXPECT_EQ(logs.count("[ERROR] [Queue] Cannot claim the next log"), 1u);
  ASSERT_TRUE(status->has_value());
  EXPECT_TRUE((**status)["queueError"].is_string()) << (*status)->dump();
  EXPECT_EQ(discovered, 1) << "no claim went through while the disk was full";

  EXPECT_TRUE(eventually([&] { return with_status("parsed") == 1; }));
  EXPECT_EQ(logs.count("[INFO] [Queue] Writing to the database works again"), 1u);
  EXPECT_EQ((*p_.call("engine_get_status"))["queueError"], nullptr);
  EXPECT_TRUE(status_shows_queue_error(p_)) << "the episode reached the page through the status event";
}

// The disk fills while a parser works: the job cannot store its result nor
// put its row back, which then stayed 'processing' until the lease ran out,
// long after space came back.
TEST_F(EngineReliability, ARowWhoseOutcomeCannotBeWrittenGoesBackOnceSpaceReturns) {
  testing::LogCapture logs(p_.app());
  add_logs(1);
  testing::ScopedEnv slow("EI_STANDIN_DELAY_MS", "1000");
  ASSERT_TRUE(p_.call("engine_start").has_value());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record_file_); })) << "the parser started";
  {
    FullDisk full;
    const bool requeued = eventually([&] { return logs.count("[WARN] [Queue] Requeueing transient failure") == 1; });
    // The job puts its row back right after that line; its first tries fail
    // meanwhile (the claims of the idle permits may be the first to say so).
    if (requeued) std::this_thread::sleep_for(300ms);
    const int64_t processing = with_status("processing");
    full.free();
    ASSERT_TRUE(requeued);
    EXPECT_EQ(processing, 1) << "nothing can be written meanwhile";
  }
  EXPECT_TRUE(eventually([&] { return with_status("parsed") == 1; })) << "long before the lease runs out";
  EXPECT_EQ(logs.count("[ERROR] [Queue] Cannot "), 1u) << "one episode, said once";
  EXPECT_EQ(logs.count("[INFO] [Queue] Writing to the database works again"), 1u);
  EXPECT_TRUE(status_shows_queue_error(p_));
}

// A restart while a parser works on a log leaves that row 'processing' (it
// is not claimed a second time); the old job stores its result.
TEST_F(EngineReliability, RestartLeavesTheRowOfARunningParserAlone) {
  add_logs(1);
  testing::ScopedEnv slow("EI_STANDIN_DELAY_MS", "400");
  ASSERT_TRUE(p_.call("engine_start").has_value());
  ASSERT_TRUE(eventually([&] { return !p_.engine().tracked_children->copy().empty(); }));
  ASSERT_TRUE(p_.call("engine_start").has_value());
  EXPECT_EQ(with_status("processing"), 1);
  ASSERT_TRUE(p_.call("engine_stop").has_value());
  EXPECT_EQ(with_status("processing"), 1);
  EXPECT_TRUE(eventually([&] { return with_status("parsed") == 1; }));
  EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace brenk::engine
