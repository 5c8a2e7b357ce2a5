// tests/engine/queue_jobs_test.cpp
// The queue loop's rules of waiting and claiming, what a job task makes of
// its job's outcome, the lease heartbeat, the lease reaper and the reset of
// a stop that leaves rows of running jobs alone.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine/detail/jobs.h"
#include "engine/detail/work.h"
#include "engine/detail/memory.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/ei_standin.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

using testing::eventually;

using testing::LogCapture;
using testing::PipelineApp;
using namespace std::chrono_literals;

asio::awaitable<Status> finished_job(std::optional<std::string> error) {
  if (error) co_return fail("{}", *error);
  co_return Status{};
}
// A job factory whose jobs end at once with `error` (success when none).
JobFactory ending_with(std::optional<std::string> error) {
  return [error](app::App&, QueueJob) { return finished_job(error); };
}

asio::awaitable<Status> gated_job(CancellationToken gate) {
  co_await gate.cancelled();
  co_return Status{};
}
// A job factory whose jobs end successfully once `gate` is cancelled.
JobFactory gated_by(CancellationToken gate) {
  return [gate](app::App&, QueueJob) { return gated_job(gate); };
}

class JobOutcome : public ::testing::Test {
 protected:
  void SetUp() override {
    p_.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('/l/a', 'processing', 100)");
    // The outcome of each job is checked as soon as its task has ended.
    EngineEnv env;
    env.requeue_delay = {};
    p_.engine().set_env(env);
  }
  void run_task(JobFactory factory, CancellationToken token = {}) {
    p_.app().runtime().block_on(
        run_job_task(p_.app(), "/l/a", Permit(), std::move(factory), token, p_.engine().tracked_children));
  }
  std::string status() { return p_.text("SELECT status FROM evtcs WHERE path = '/l/a'"); }
  int64_t retries() { return p_.number("SELECT retry_count FROM evtcs WHERE path = '/l/a'"); }
  std::string last_error() { return p_.text("SELECT last_error FROM evtcs WHERE path = '/l/a'"); }
  void reclaim() { p_.exec("UPDATE evtcs SET status = 'processing', claimed_at = 100 WHERE path = '/l/a'"); }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : p_.sink().events()) names.push_back(e.name);
    return names;
  }

  PipelineApp p_;
  LogCapture logs_{p_.app()};
};

TEST_F(JobOutcome, SuccessCountsAndAnnouncesTheRowThenTheStatus) {
  p_.engine().memory_kills->with([](auto& kills) { return kills["/l/a"] = 2; });
  run_task(ending_with(std::nullopt));
  EXPECT_EQ(p_.engine().processed_count, 1u);
  EXPECT_EQ(p_.engine().failed_count, 0u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"local_logs:row_updated", "engine:status"}));
  EXPECT_EQ(p_.engine().memory_kills->copy().count("/l/a"), 0u);
}

TEST_F(JobOutcome, TransientFailuresGoBackToTheQueueUncounted) {
  for (const char* error : {"Failed to store: DATABASE IS LOCKED", "error returned from database: SQLITE_BUSY"}) {
    SCOPED_TRACE(error);
    reclaim();
    p_.sink().clear();
    const uint64_t woken = p_.engine().queue.generation();
    run_task(ending_with(error));
    EXPECT_EQ(status(), "discovered");
    EXPECT_EQ(retries(), 0);
    EXPECT_EQ(last_error(), error) << "kept as it came, not lower-cased";
    EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE claimed_at IS NULL"), 1);
    EXPECT_GE(p_.engine().queue.generation(), woken + 1);
    EXPECT_EQ(event_names(), (std::vector<std::string>{"local_logs:row_updated", "engine:status"}));
    EXPECT_EQ(logs_.count(fmt::format("[ERROR] [Queue] Failed '/l/a': {}", error)), 1u);
    EXPECT_EQ(logs_.count(fmt::format("[WARN] [Queue] Requeueing transient failure for '/l/a': {}", error)), 1u);
  }
  EXPECT_EQ(p_.engine().failed_count, 0u);
  EXPECT_EQ(p_.engine().processed_count, 0u);
}

TEST_F(JobOutcome, TheThirdCountedFailureMakesTheLogFailed) {
  const std::pair<const char*, int64_t> expected[] = {{"discovered", 1}, {"discovered", 2}, {"failed", 3}};
  for (const auto& [want_status, want_retries] : expected) {
    reclaim();
    run_task(ending_with("Elite Insights failed: exit status: 2"));
    EXPECT_EQ(status(), want_status);
    EXPECT_EQ(retries(), want_retries);
    EXPECT_EQ(last_error(), "Elite Insights failed: exit status: 2");
  }
  EXPECT_EQ(p_.engine().failed_count, 1u);
  // The failed count rises between the row's event and the status.
  auto statuses = p_.sink().payloads("engine:status");
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[1]["sessionFailed"], 0);
  EXPECT_EQ(statuses[2]["sessionFailed"], 1);
}

TEST_F(JobOutcome, AReportOverTheSizeLimitEndsFailedAtOnce) {
  const std::string error =
      "EI JSON '/c/a.json' is too large to process safely (300 MiB > 256 MiB). Marking log as failed so "
      "auto-process can continue.";
  run_task(ending_with(error));
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(retries(), 0);
  EXPECT_EQ(last_error(), error);
  EXPECT_EQ(p_.engine().failed_count, 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"local_logs:row_updated", "engine:status"}));
  EXPECT_EQ(p_.sink().payloads("engine:status").back()["sessionFailed"], 1);
}

// A stop reset the row before the job failed: nothing of the row changes and
// nothing is counted.
TEST_F(JobOutcome, AFailureOfARowNoLongerProcessingChangesNothing) {
  p_.exec("UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE path = '/l/a'");
  run_task(ending_with("exit status: 2"));
  run_task(ending_with("database is locked"));
  EXPECT_EQ(status(), "discovered");
  EXPECT_EQ(retries(), 0);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE last_error IS NULL"), 1);
  EXPECT_EQ(logs_.count("[WARN] [Queue] fail_with_retry: no rows updated for '/l/a'"), 1u);
  EXPECT_EQ(logs_.count("[WARN] [Queue] requeue_transient_failure: no rows updated for '/l/a'"), 1u);
  EXPECT_EQ(p_.engine().failed_count, 0u);
}

// A job whose parser the watchdog kills while it runs: the kill is counted
// before the job learns of it, as the watchdog does.
asio::awaitable<Status> killed_by_watchdog_job(std::shared_ptr<Locked<std::map<std::string, uint32_t>>> kills,
                                               std::string error) {
  kills->with([](auto& counts) { return ++counts["/l/a"]; });
  co_return fail("{}", error);
}
JobFactory killed_by_watchdog(PipelineApp& p, std::string error = "EI exited with signal: 9 (SIGKILL)") {
  return [kills = p.engine().memory_kills, error](app::App&, QueueJob) { return killed_by_watchdog_job(kills, error); };
}

// A log whose parser the watchdog keeps killing would otherwise be requeued
// for ever: from the third kill on, a SIGKILL ends it failed.
TEST_F(JobOutcome, ALogKilledForMemoryThreeTimesEndsFailed) {
  auto set_kills = [&](uint32_t n) { p_.engine().memory_kills->with([&](auto& kills) { return kills["/l/a"] = n; }); };
  set_kills(1);
  run_task(killed_by_watchdog(p_, "signal: 9 (SIGKILL)"));
  EXPECT_EQ(status(), "discovered") << "two kills: still requeued";
  EXPECT_EQ(retries(), 0);
  EXPECT_EQ(p_.engine().memory_kills->copy().at("/l/a"), 2u);

  reclaim();
  run_task(ending_with("database is locked"));
  EXPECT_EQ(status(), "discovered") << "a transient failure that is no kill is requeued";

  reclaim();
  p_.sink().clear();
  run_task(killed_by_watchdog(p_, "signal: 9 (SIGKILL)"));
  EXPECT_EQ(status(), "failed");
  EXPECT_EQ(last_error(), "Elite Insights was stopped 3 times because the system ran out of memory");
  EXPECT_EQ(retries(), 0);
  EXPECT_EQ(p_.engine().memory_kills->copy().count("/l/a"), 0u);
  EXPECT_EQ(p_.engine().failed_count, 1u);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"local_logs:row_updated", "engine:status"}));
  EXPECT_EQ(p_.sink().payloads("engine:status").back()["sessionFailed"], 1);
}

// The out-of-memory killer of the kernel or of systemd, or a user, killed
// the parser: that is no kill of ours, so it counts as an attempt and the
// log ends failed at the retry limit instead of being started again without
// end. A kill of the watchdog's during the job stays uncounted.
TEST_F(JobOutcome, AKillBrenkDidNotSendCountsAnAttempt) {
  const std::string kill = "EI exited with signal: 9 (SIGKILL) for '/l/a' using exe '/ei' and config '/c'";
  const std::string counted =
      "Elite Insights was killed by a signal brenk did not send (the system may have run out of memory): " + kill;
  for (const char* error : {"EI exited with signal: 9 (SIGKILL)", "EI was killed (SIGKILL)"}) {
    SCOPED_TRACE(error);
    reclaim();
    run_task(killed_by_watchdog(p_, error));
    EXPECT_EQ(status(), "discovered");
    EXPECT_EQ(retries(), 0) << "the watchdog's own kill";
  }
  const std::pair<const char*, int64_t> expected[] = {{"discovered", 1}, {"discovered", 2}, {"failed", 3}};
  for (const auto& [want_status, want_retries] : expected) {
    reclaim();
    run_task(ending_with(kill));
    EXPECT_EQ(status(), want_status);
    EXPECT_EQ(retries(), want_retries);
    EXPECT_EQ(last_error(), counted);
  }
  EXPECT_EQ(p_.engine().failed_count, 1u);
}

TEST(RequeueDelay, DoublesWithEachRequeueUpToTheCap) {
  EngineEnv env;  // 2 s, at most 60 s
  const std::pair<uint32_t, std::chrono::seconds> cases[] = {{1, 2s},  {2, 4s},  {3, 8s},  {5, 32s},
                                                             {6, 60s}, {7, 60s}, {1000, 60s}};
  for (const auto& [requeues, delay] : cases) {
    SCOPED_TRACE(requeues);
    EXPECT_EQ(requeue_delay_for(env, requeues), delay);
  }
}

// The row of a failed job waits out its delay in 'processing', which no
// claim takes; its requeues are counted until the log leaves the queue.
TEST_F(JobOutcome, ARequeuedRowIsReleasedAfterItsDelay) {
  EngineEnv env;
  env.requeue_delay = 20ms;
  p_.engine().set_env(env);
  for (const char* error : {"database is locked", "exit status: 2"}) {
    SCOPED_TRACE(error);
    reclaim();
    run_task(ending_with(error));
    EXPECT_EQ(status(), "discovered");
  }
  EXPECT_EQ(retries(), 1);
  EXPECT_EQ(p_.engine().requeues->copy().at("/l/a"), 2u);
  reclaim();
  run_task(ending_with(std::nullopt));
  EXPECT_EQ(p_.engine().requeues->copy().count("/l/a"), 0u) << "forgotten once parsed";
}

TEST(TransientFailure, MarkersInAnyCase) {
  const std::pair<const char*, bool> cases[] = {
      {"database is locked", true}, {"Database Is Locked", true}, {"SQLITE_BUSY", true},     {"signal: 9", true},
      {"(SIGKILL)", true},          {"signal: 15", false},        {"exit status: 9", false}, {"", false},
      {"sqlite busy", false},
  };
  for (const auto& [text, transient] : cases) EXPECT_EQ(is_transient_failure(text), transient) << text;
}

// The job as the queue starts it, with the stand-in parser installed.
class RunJob : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    p_.set_setting("logDataCacheDirectory", (p_.dir().path() / "cache").string());
    p_.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('/l/a', 'processing', 100)");
  }
  PipelineApp p_;
  testing::ScopedEnv record_{"EI_STANDIN_RECORD", (p_.dir().path() / "runs.jsonl").string()};
};

TEST_F(RunJob, AJobOfACancelledRunReleasesItsRowWithoutRunningTheParser) {
  CancellationToken token;
  token.cancel();
  p_.app().runtime().block_on(
      run_job_task(p_.app(), "/l/a", Permit(), box_job_future, token, p_.engine().tracked_children));
  EXPECT_EQ(p_.text("SELECT status FROM evtcs"), "discovered");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE claimed_at IS NULL"), 1);
  EXPECT_TRUE(testing::read_ei_standin_records(p_.dir().path() / "runs.jsonl").empty());
  EXPECT_EQ(p_.engine().processed_count, 1u) << "a released job counts as a success";
  std::vector<std::string> names;
  for (const auto& e : p_.sink().events()) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"local_logs:row_updated", "local_logs:row_updated", "engine:status"}));
  EXPECT_TRUE(std::filesystem::exists(p_.data_dir() / "ei-json.conf"));
}

TEST_F(RunJob, AJobThatRanTrimsTheHeapWhenNoParserRuns) {
  int trims = 0;
  EngineEnv env;
  env.trim_heap = [&] { ++trims; };
  p_.engine().set_env(env);
  p_.app().runtime().block_on(
      run_job_task(p_.app(), "/l/a", Permit(), box_job_future, CancellationToken(), p_.engine().tracked_children));
  EXPECT_EQ(trims, 1);
}

TEST_F(RunJob, WithoutAParserTheJobCountsAFailure) {
  std::filesystem::remove_all(p_.data_dir() / "EliteInsights");
  p_.app().runtime().block_on(
      run_job_task(p_.app(), "/l/a", Permit(), box_job_future, CancellationToken(), p_.engine().tracked_children));
  EXPECT_EQ(p_.text("SELECT last_error FROM evtcs"),
            "Elite Insights is not installed. Please install it from Settings.");
  EXPECT_EQ(p_.number("SELECT retry_count FROM evtcs"), 1);
}

// The heap trim at the end of a job, step by step on a clock that moves
// only when told.
TEST(HeapTrim, SmallLogsTrimOnlyWithoutParsersAndAtMostOncePerSpacingOwingTheRest) {
  EngineState state;
  TrackedChildren tracked;
  auto clock = std::make_shared<testing::FakeClock>();
  clock->advance(std::chrono::seconds(100));
  int trims = 0;
  EngineEnv env;
  env.clock = clock;
  env.heap_trim_spacing = std::chrono::seconds(1);
  env.trim_heap = [&] { ++trims; };
  const int64_t small = 5'000'000, large = 12'000'000;
  auto parser_runs = [&](bool runs) {
    tracked.with([&](std::map<uint32_t, std::string>& children) {
      children.clear();
      if (runs) children[42] = "/l/x";
    });
  };
  struct Step {
    const char* what;
    bool parser;
    std::optional<int64_t> job_size;  // none: the queue loop rests
    std::chrono::milliseconds advance;
    int trims;
    bool owed;
  };
  const Step steps[] = {
      {"first small log, no parser", false, small, 0ms, 1, false},
      {"second small log at once: skipped, owed", false, small, 0ms, 1, true},
      {"small log while a parser runs", true, small, 0ms, 1, true},
      {"a rest while a parser runs pays nothing", true, std::nullopt, 0ms, 1, true},
      {"a rest without parsers pays the debt", false, std::nullopt, 0ms, 2, false},
      {"another rest has nothing to pay", false, std::nullopt, 0ms, 2, false},
      {"large log within the spacing, parser running", true, large, 100ms, 3, false},
      {"small log within the spacing", false, small, 500ms, 3, true},
      {"small log once the spacing has passed", false, small, 1000ms, 4, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock->advance(step.advance);
    parser_runs(step.parser);
    if (step.job_size) {
      trim_heap_after_job(state, env, tracked, *step.job_size);
    } else {
      trim_owed_heap(state, env, tracked);
    }
    EXPECT_EQ(trims, step.trims);
    EXPECT_EQ(state.heap_trim.copy().owed, step.owed);
  }
}

TEST(ClaimHeartbeat, RefreshesAtOnceThenEveryPeriodUntilStopped) {
  PipelineApp p;
  EngineEnv env;
  env.heartbeat_period = 5ms;
  p.engine().set_env(env);
  p.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('/l/a', 'processing', 5), ('/l/b', 'processing', 5)");
  CancellationToken token, stop;
  auto beating = std::async(std::launch::async,
                            [&] { p.app().runtime().block_on(claim_heartbeat(p.app(), "/l/a", token, stop)); });
  auto fresh = [&] { return p.number("SELECT claimed_at FROM evtcs WHERE path = '/l/a'") > 5; };
  EXPECT_TRUE(eventually(fresh));
  p.exec("UPDATE evtcs SET claimed_at = 5 WHERE path = '/l/a'");
  EXPECT_TRUE(eventually(fresh)) << "refreshed again a period later";
  stop.cancel();
  EXPECT_EQ(beating.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(p.number("SELECT claimed_at FROM evtcs WHERE path = '/l/b'"), 5);
}

TEST(LeaseReaper, ReturnsStaleLeasesOfNoLiveJobEveryPeriod) {
  PipelineApp p;
  LogCapture logs(p.app());
  EngineEnv env;
  env.reaper_period = 5ms;
  auto clock = std::make_shared<testing::FakeClock>(testing::FakeClock::Sleeps::Real);
  clock->set_unix_now(10'000);
  env.clock = clock;
  p.engine().set_env(env);
  // The bound is 10,000 - 120 = 9,880: claims before it are stale.
  p.exec(
      "INSERT INTO evtcs (path, status, claimed_at) VALUES ('/stale', 'processing', 9879), "
      "('/edge', 'processing', 9880), ('/unclaimed', 'processing', NULL), ('/live', 'processing', 100), "
      "('/waiting', 'discovered', 1)");
  auto live = detail::LiveJob::mark(p.engine().live_jobs, "/live");
  const uint64_t woken = p.engine().queue.generation();
  CancellationToken token;
  p.app().runtime().spawn(lease_reaper(p.app(), token), "test reaper");
  EXPECT_TRUE(eventually([&] { return p.text("SELECT status FROM evtcs WHERE path = '/stale'") == "discovered"; }));
  EXPECT_TRUE(
      eventually([&] { return logs.count("[WARN] [Queue] Lease reaper reclaimed 1 stale processing rows") == 1; }));
  EXPECT_GE(p.engine().queue.generation(), woken + 1);
  EXPECT_EQ(p.number("SELECT claimed_at IS NULL FROM evtcs WHERE path = '/stale'"), 1);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE status = 'processing'"), 3) << "edge, unclaimed and live stay";
  EXPECT_EQ(p.number("SELECT claimed_at FROM evtcs WHERE path = '/waiting'"), 1);

  live.release();
  EXPECT_TRUE(eventually([&] { return p.text("SELECT status FROM evtcs WHERE path = '/live'") == "discovered"; }));

  p.exec("ALTER TABLE evtcs RENAME TO evtcs_gone");
  EXPECT_TRUE(
      eventually([&] { return logs.count("[WARN] [Queue] Lease reaper query error: no such table: evtcs") > 0; }));
  token.cancel();
  EXPECT_TRUE(eventually([&] { return logs.count("[INFO] [Queue] lease_reaper exited") == 1; }));
  p.exec("ALTER TABLE evtcs_gone RENAME TO evtcs");
}

// A stop or restart must not requeue the row of a job that is still at work:
// a second parser on the same log would delete the first one's outputs.
TEST(ResetStaleRows, LeavesRowsOfLiveJobsProcessing) {
  PipelineApp p;
  p.exec(
      "INSERT INTO evtcs (path, status, claimed_at) VALUES ('/live', 'processing', 10), "
      "('/orphan', 'processing', 20)");
  auto live = detail::LiveJob::mark(p.engine().live_jobs, "/live");
  auto second = detail::LiveJob::mark(p.engine().live_jobs, "/live");
  second.release();
  ASSERT_TRUE(p.call("engine_stop").has_value());
  EXPECT_EQ(p.text("SELECT status FROM evtcs WHERE path = '/live'"), "processing");
  EXPECT_EQ(p.text("SELECT status FROM evtcs WHERE path = '/orphan'"), "discovered");
  live.release();
  EXPECT_TRUE(p.engine().live_jobs->copy().empty());
  ASSERT_TRUE(p.call("engine_stop").has_value());
  EXPECT_EQ(p.text("SELECT status FROM evtcs WHERE path = '/live'"), "discovered");
}

// System memory of 1000 bytes with a share used that the test sets.
class UsedPermille final : public MemorySource {
 public:
  std::atomic<uint64_t> used{500};
  SystemMemory system_memory() override { return SystemMemory{1000, 1000 - used.load()}; }
  std::optional<uint64_t> resident_bytes(uint32_t) override { return std::nullopt; }
};

// The loop of one run against a job factory the test controls.
class QueueLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    env_.idle_wait = 5ms;
    env_.pressure_wait = 5ms;
    p_.engine().memory_source = memory_;
  }
  void start(unsigned threads, JobFactory factory, bool running = true) {
    p_.engine().set_env(env_);
    permits_ = std::make_shared<AsyncSemaphore>(threads);
    if (running) set_running(threads);
    p_.app().runtime().spawn(queue_loop(p_.app(), token_, permits_, p_.engine().tracked_children, std::move(factory)),
                             "test queue_loop");
  }
  void set_running(unsigned threads) {
    p_.engine().running.with([&](auto& run) { return run = EngineRun{token_, static_cast<uint8_t>(threads)}; });
  }
  void add(const std::string& path, int64_t start) {
    auto stmt = p_.db().prepare_uncached(
        "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) "
        "VALUES (?, 'discovered', ?, 100)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_all(path, start);
    ASSERT_TRUE(stmt->run().has_value());
  }
  int64_t processing() { return p_.number("SELECT COUNT(*) FROM evtcs WHERE status = 'processing'"); }
  bool exited() { return logs_.count("[INFO] [Queue] queue_loop exited") == 1; }
  void TearDown() override {
    token_.cancel();
    gate_.cancel();
    EXPECT_TRUE(eventually([&] { return exited(); }));
  }

  PipelineApp p_;
  LogCapture logs_{p_.app()};
  EngineEnv env_;
  std::shared_ptr<UsedPermille> memory_ = std::make_shared<UsedPermille>();
  CancellationToken token_;
  CancellationToken gate_;
  std::shared_ptr<AsyncSemaphore> permits_;
};

TEST_F(QueueLoop, OneThreadClaimsTheNextRowOnlyAfterTheJobEnded) {
  p_.engine().process_backlog->write(true);
  add("/new", 2000);
  add("/old", 1000);
  start(1, gated_by(gate_));
  ASSERT_TRUE(eventually([&] { return p_.text("SELECT status FROM evtcs WHERE path = '/new'") == "processing"; }));
  EXPECT_EQ(permits_->available(), 0u);
  EXPECT_EQ(p_.text("SELECT status FROM evtcs WHERE path = '/old'"), "discovered");
  // The job is recorded as live just after its claim commits.
  EXPECT_TRUE(eventually([&] { return p_.engine().live_jobs->copy().count("/new") == 1u; }));
  gate_.cancel();
  EXPECT_TRUE(eventually([&] { return p_.text("SELECT status FROM evtcs WHERE path = '/old'") == "processing"; }));
  EXPECT_TRUE(eventually([&] { return p_.engine().live_jobs->copy().empty(); }));
  // A request made while a snapshot is being built is served by the
  // builder's follow-up, which may come after the caller went on.
  EXPECT_TRUE(eventually([&] { return p_.sink().count("engine:status") >= 2u; })) << "each claim announces the status";
}

TEST_F(QueueLoop, CancellingStopsClaimingButWaitsForTheRunningJobs) {
  p_.engine().process_backlog->write(true);
  for (int i = 0; i < 4; ++i) add("/l/" + std::to_string(i), 1000 + i);
  start(3, gated_by(gate_));
  ASSERT_TRUE(eventually([&] { return processing() == 3; }));
  token_.cancel();
  // The jobs cannot end before the gate opens, so neither can the loop.
  EXPECT_FALSE(exited());
  EXPECT_EQ(processing(), 3);
  gate_.cancel();
  EXPECT_TRUE(eventually([&] { return exited(); }));
  EXPECT_EQ(p_.text("SELECT status FROM evtcs WHERE path = '/l/0'"), "discovered");
}

TEST_F(QueueLoop, UnderMemoryPressureNothingIsClaimedUntilNinetyPercent) {
  p_.engine().process_backlog->write(true);
  add("/a", 1000);
  memory_->used = 960;
  start(2, ending_with(std::nullopt));
  ASSERT_TRUE(eventually([&] { return p_.engine().memory_pressure->copy().active; }));
  EXPECT_EQ(processing(), 0);
  memory_->used = 930;
  EXPECT_EQ(processing(), 0);
  memory_->used = 900;
  EXPECT_TRUE(eventually([&] { return processing() == 1; }));
  EXPECT_FALSE(p_.engine().memory_pressure->copy().active);
}

TEST_F(QueueLoop, WithoutAParserItWarnsAndClaimsNothing) {
  std::filesystem::remove_all(p_.data_dir() / "EliteInsights");
  add("/a", 1000);
  start(2, ending_with(std::nullopt));
  EXPECT_TRUE(eventually(
      [&] { return logs_.count("[WARN] [Queue] Skipping work because Elite Insights is not installed.") >= 2; }));
  EXPECT_EQ(processing(), 0);
  // The loop takes a permit on every round before it looks for the parser;
  // once it has ended, every permit it took must be back.
  token_.cancel();
  ASSERT_TRUE(eventually([&] { return exited(); }));
  EXPECT_EQ(permits_->available(), 2u);
}

TEST_F(QueueLoop, AnOwedHeapTrimIsPaidOnceTheQueueFindsNothingToClaim) {
  std::atomic<int> trims{0};
  env_.trim_heap = [&] { ++trims; };
  p_.engine().heap_trim.with([](HeapTrim& heap) { return heap.owed = true; });
  start(2, ending_with(std::nullopt));
  EXPECT_TRUE(eventually([&] { return trims == 1; }));
  token_.cancel();
  EXPECT_TRUE(eventually([&] { return exited(); }));
  EXPECT_EQ(trims, 1) << "paid once, not on every idle round";
}

// With an idle wait far beyond the test's life, only the queue's wake-up
// can bring the loop to a row that arrives later, and to a run that begins.
TEST_F(QueueLoop, AWakeUpEndsTheWaitForWorkAndForARun) {
  env_.idle_wait = std::chrono::hours(1);
  p_.engine().process_backlog->write(true);
  start(2, ending_with(std::nullopt), /*running=*/false);
  add("/a", 1000);
  p_.engine().wake_queue();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(processing(), 0) << "no run: nothing is claimed";
  set_running(2);
  p_.engine().wake_queue();
  EXPECT_TRUE(eventually([&] { return processing() == 1; }));
  add("/b", 2000);
  p_.engine().wake_queue();
  EXPECT_TRUE(eventually([&] { return processing() == 2; }));
}

}  // namespace
}  // namespace brenk::engine
