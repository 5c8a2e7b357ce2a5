// tests/engine/watchdog_test.cpp
// The memory watchdog against real parser processes (the stand-in, hanging
// until killed) with memory figures handed in, and the memory report.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/detail/memory.h"
#include "ei_process/runner.h"
#include "testing/ei_standin.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

using namespace std::chrono_literals;
using testing::PipelineApp;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

// Memory figures set by the test.
class FixedMemory final : public MemorySource {
 public:
  // Turns a used share into the available bytes that the watchdog reads. A total of 1000 with a
  // share of 0.97 stores 30 available. The product is cut to whole bytes, so tests that need an
  // exact boundary use set_system instead.
  void set_used(uint64_t total, double used_share) {
    std::lock_guard lock(mutex_);
    system_ = SystemMemory{total, total - static_cast<uint64_t>(static_cast<double>(total) * used_share)};
  }
  void set_system(SystemMemory system) {
    std::lock_guard lock(mutex_);
    system_ = system;
  }
  void set_rss(uint32_t pid, uint64_t bytes) {
    std::lock_guard lock(mutex_);
    rss_[pid] = bytes;
  }
  SystemMemory system_memory() override {
    std::lock_guard lock(mutex_);
    // Counted so that a test can show that a tick returned before it looked at the machine's
    // memory at all.
    ++system_reads_;
    return system_;
  }
  std::optional<uint64_t> resident_bytes(uint32_t pid) override {
    std::lock_guard lock(mutex_);
    auto it = rss_.find(pid);
    // A pid with no figure set stands for a process that no longer exists. Tests rely on this to
    // track a parser that is gone.
    if (it == rss_.end()) return std::nullopt;
    return it->second;
  }
  int system_reads() {
    std::lock_guard lock(mutex_);
    return system_reads_;
  }

 private:
  // Guards every access, because in the task test the running engine reads the figures while the
  // test thread goes on.
  std::mutex mutex_;
  SystemMemory system_;
  std::map<uint32_t, uint64_t> rss_;
  int system_reads_ = 0;
};

// A stand-in parser that sleeps until it is killed; killed and reaped at
// the end of the test when the watchdog left it alive.
class HangingParser {
 public:
  HangingParser() {
    auto child = ei_process::spawn_child(testing::ei_standin_binary(), {"/nonexistent.zevtc"},
                                         {{"EI_STANDIN_HANG", "1"}}, ei_process::ChildStdio::Pipe);
    EXPECT_TRUE(child.has_value());
    child_.emplace(std::move(*child));
  }
  ~HangingParser() {
    // Once end_signal() has waited, the process is reaped and its number may belong to another
    // process, so it must not be signalled again. Otherwise the kill comes first, since waiting
    // for a hanging parser would never return.
    if (!ended_) {
      ::kill(child_->pid(), SIGKILL);
      (void)child_->wait();
    }
  }
  uint32_t pid() const { return static_cast<uint32_t>(child_->pid()); }
  //! Waits for the end and gives the signal that ended it (0: exited).
  int end_signal() {
    // Blocks until the process ends, so call it only when a kill is expected. A wait that fails
    // gives 0 too, which never equals SIGKILL.
    auto status = child_->wait();
    ended_ = true;
    return status && !status->exited ? status->code : 0;
  }
  //! True while the process has not ended (it is never reaped here).
  bool alive() const {
    siginfo_t info{};
    // With WNOHANG, waitid succeeds and leaves si_pid at 0 while the child has not ended. WNOWAIT
    // leaves an ended child to be reaped later, so the destructor or end_signal() can still wait
    // for it.
    return ::waitid(P_PID, child_->pid(), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
  }

 private:
  std::optional<ei_process::ChildProcess> child_;
  bool ended_ = false;
};

class Watchdog : public ::testing::Test {
 protected:
  // Sets up both halves of what a tick needs: the entry in the map of tracked children and the
  // memory figure for its pid. A parser with only the first is passed over as gone.
  void track(const HangingParser& parser, std::string path, uint64_t rss) {
    state_.tracked_children->with([&](auto& map) { map[parser.pid()] = std::move(path); });
    memory_.set_rss(parser.pid(), rss);
  }
  MemoryPressure pressure() { return state_.memory_pressure->copy(); }
  // Works on a copy, so the lookup does not touch the live map, and gives 0 for a log that was
  // never killed.
  uint32_t kills_of(const std::string& path) {
    auto kills = state_.memory_kills->copy();
    return kills.count(path) ? kills[path] : 0;
  }

  EngineState state_;
  FixedMemory memory_;
  // Ticks are handed their time instead of reading the clock, so cool-downs many seconds long can
  // be checked exactly and without waiting.
  const std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

// Memory use of 97% is over the limit, so one parser has to go: the one using 1536 MiB, not the
// one using 900 MiB. The rest of the test checks what the kill leaves behind: the log line, the
// active pressure, the cool-down and the count kept for each log.
TEST_F(Watchdog, AboveTheThresholdKillsTheLargestParserOnly) {
  PipelineApp p;  // for the log outputs
  testing::LogCapture logs(p.app());
  HangingParser small, large;
  track(small, "/logs/small.zevtc", 900 * kMiB);
  track(large, "/logs/large.zevtc", 1536 * kMiB);
  memory_.set_used(16 * kGiB, 0.97);

  auto kill = watchdog_tick(state_, memory_, t0_);
  ASSERT_TRUE(kill.has_value());
  EXPECT_EQ(kill->pid, large.pid());
  EXPECT_TRUE(kill->delivered);
  // Waiting on the process shows that the signal really arrived, whereas the returned record only
  // says that it was sent.
  EXPECT_EQ(large.end_signal(), SIGKILL);
  EXPECT_TRUE(small.alive());
  EXPECT_EQ(logs.count(fmt::format("[WARN] [Watchdog] Memory pressure 97.0% > 95%. Sending SIGKILL to EI child "
                                   "pid={} (RSS=1536 MiB)",
                                   large.pid())),
            1u);
  EXPECT_TRUE(pressure().active);
  EXPECT_EQ(pressure().cooldown_until, t0_ + 15s);
  EXPECT_EQ(kills_of("/logs/large.zevtc"), 1u);
  EXPECT_EQ(kills_of("/logs/small.zevtc"), 0u);
}

TEST_F(Watchdog, KillsOnlyStrictlyAboveNinetyFivePercent) {
  struct Case {
    uint64_t used_permille;
    bool kills;
  };
  // The values are used memory in thousandths. With a total of 1000 MiB they convert to whole MiB,
  // so 950 is exactly 95% with no rounding, and it must not kill, while 951 must.
  const Case cases[] = {{940, false}, {950, false}, {951, true}, {960, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used_permille);
    // A fresh state for each case, so that the pressure set by an earlier kill cannot be mistaken
    // for the result of this one.
    EngineState state;
    HangingParser parser;
    state.tracked_children->with([&](auto& map) { map[parser.pid()] = "/logs/a.zevtc"; });
    memory_.set_rss(parser.pid(), 100 * kMiB);
    const uint64_t total = 1000 * kMiB;
    memory_.set_system(SystemMemory{total, total - c.used_permille * kMiB});
    auto kill = watchdog_tick(state, memory_, t0_);
    EXPECT_EQ(kill.has_value(), c.kills);
    EXPECT_EQ(state.memory_pressure->copy().active, c.kills);
    // end_signal() is called only where a kill is expected, since it would wait for ever on a
    // parser left hanging.
    if (c.kills) EXPECT_EQ(parser.end_signal(), SIGKILL);
    else EXPECT_TRUE(parser.alive());
  }
}

TEST_F(Watchdog, EachKillMovesTheCooldownFifteenSecondsPastIt) {
  HangingParser first, second;
  track(first, "/logs/a.zevtc", 2 * kGiB);
  memory_.set_used(8 * kGiB, 0.99);
  ASSERT_TRUE(watchdog_tick(state_, memory_, t0_));
  EXPECT_EQ(first.end_signal(), SIGKILL);
  // The entry is removed by hand because no runner does it here. The dead parser's 2 GiB figure is
  // still set, so a later tick could choose its pid instead of the next parser's.
  state_.tracked_children->with([&](auto& map) { map.erase(first.pid()); });

  track(second, "/logs/a.zevtc", 2 * kGiB);
  // This tick falls within the first cool-down, which lasts until 15 s, yet it still kills: the
  // cool-down does not hold back the watchdog itself. The end then moves to 5 + 15 = 20 s.
  ASSERT_TRUE(watchdog_tick(state_, memory_, t0_ + 5s));
  EXPECT_EQ(second.end_signal(), SIGKILL);
  EXPECT_EQ(pressure().cooldown_until, t0_ + 20s);
  // The same log killed twice: the job sees the count grow.
  EXPECT_EQ(kills_of("/logs/a.zevtc"), 2u);
  state_.tracked_children->with([&](auto& map) { map.erase(second.pid()); });

  // A cool-down already further out is never pulled back.
  state_.memory_pressure->with([&](MemoryPressure& p) { p.cooldown_until = t0_ + 60s; });
  HangingParser third;
  track(third, "/logs/b.zevtc", kGiB);
  // 6 + 15 = 21 s is earlier than the 60 s already set, so the later time has to stand.
  ASSERT_TRUE(watchdog_tick(state_, memory_, t0_ + 6s));
  EXPECT_EQ(third.end_signal(), SIGKILL);
  EXPECT_EQ(pressure().cooldown_until, t0_ + 60s);
}

TEST_F(Watchdog, LeavesEverythingAloneWithoutALiveTrackedParser) {
  memory_.set_used(8 * kGiB, 0.99);
  // Nothing tracked: the figures are not even read.
  EXPECT_FALSE(watchdog_tick(state_, memory_, t0_));
  EXPECT_EQ(memory_.system_reads(), 0);

  // Tracked, but the process list no longer has it.
  state_.tracked_children->with([](auto& map) { map[999999] = "/logs/gone.zevtc"; });
  // No figure is set for this pid, so there is nothing to choose even though memory use is above
  // the limit.
  EXPECT_FALSE(watchdog_tick(state_, memory_, t0_));
  // Figures unknown (a total of 0).
  memory_.set_system(SystemMemory{0, 0});
  EXPECT_FALSE(watchdog_tick(state_, memory_, t0_));
  // Ticks that kill nothing must leave no trace: no pressure, no cool-down and no kill counted
  // against a log.
  EXPECT_FALSE(pressure().active);
  EXPECT_FALSE(pressure().cooldown_until.has_value());
  EXPECT_TRUE(state_.memory_kills->copy().empty());
}

TEST_F(Watchdog, NeverSignalsANumberThatLeftTheMapBeforeTheKill) {
  // The figures name a process that is alive but not ours any more: its
  // entry is dropped between the choice and the signal (as the runner does
  // before reaping), so the kill must not reach it.
  HangingParser parser;
  track(parser, "/logs/a.zevtc", kGiB);
  memory_.set_used(8 * kGiB, 0.99);
  class DroppingSource final : public MemorySource {
   public:
    DroppingSource(MemorySource& inner, EngineState& state) : inner_(inner), state_(state) {}
    SystemMemory system_memory() override { return inner_.system_memory(); }
    std::optional<uint64_t> resident_bytes(uint32_t pid) override {
      // The entry goes first and the figure is still returned, so the parser is chosen as the
      // largest although it is no longer tracked by the time the signal is due.
      state_.tracked_children->with([&](auto& map) { map.erase(pid); });
      return inner_.resident_bytes(pid);
    }

   private:
    MemorySource& inner_;
    EngineState& state_;
  } dropping(memory_, state_);
  auto kill = watchdog_tick(state_, dropping, t0_);
  // The choice is still reported, but as not delivered. No kill is counted for the log, because
  // its parser was never signalled.
  ASSERT_TRUE(kill.has_value());
  EXPECT_FALSE(kill->delivered);
  EXPECT_TRUE(parser.alive());
  EXPECT_EQ(kills_of("/logs/a.zevtc"), 0u);
}

TEST(WatchdogTask, RunsWithTheEngineAndEndsWithItsRun) {
  PipelineApp p;
  testing::LogCapture logs(p.app());
  testing::install_ei_standin(p.data_dir() / "EliteInsights");
  auto memory = std::make_shared<FixedMemory>();
  // The memory figures, the source and the tracked parser are all in place before the engine
  // starts, so the watchdog finds the pressure as soon as it looks. Nothing in this test calls a
  // tick itself: the kill has to come from the running engine.
  memory->set_used(8 * kGiB, 0.99);
  p.engine().memory_source = memory;
  HangingParser parser;
  memory->set_rss(parser.pid(), kGiB);
  p.engine().tracked_children->with([&](auto& map) { map[parser.pid()] = "/logs/a.zevtc"; });

  ASSERT_TRUE(p.call("engine_start").has_value());
  EXPECT_EQ(parser.end_signal(), SIGKILL);  // within one period
  ASSERT_TRUE(p.call("engine_stop").has_value());
  // The watchdog may write its last line some time after engine_stop has answered, so this polls
  // for up to 500 × 10 ms, or five seconds. The check after the loop also fails if the line
  // appears twice.
  for (int i = 0; i < 500 && logs.count("[INFO] [Watchdog] memory_watchdog exited") == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(logs.count("[INFO] [Watchdog] memory_watchdog exited"), 1u);
}

TEST(MemoryFigures, ReadMeminfoAndStatm) {
  struct Case {
    const char* text;
    uint64_t total_kib;
    uint64_t available_kib;
  };
  // Lines are matched by their full key, so "MemTotalX" is not taken for the total. A missing or
  // unreadable number gives 0, MemFree does not stand in for MemAvailable, and the last line may
  // lack its newline.
  const Case cases[] = {
      {"MemTotal:       16384 kB\nMemFree:  1 kB\nMemAvailable:    4096 kB\n", 16384, 4096},
      {"MemTotal: 16384 kB\nMemAvailable: 4096 kB", 16384, 4096},
      {"MemTotal: 16384 kB\nMemFree: 4096 kB\n", 16384, 0},
      {"MemTotalX: 1 kB\nMemAvailable: 1 kB\n", 0, 1},
      {"MemTotal: x kB\nMemAvailable: 1 kB\n", 0, 1},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SystemMemory m = parse_meminfo(c.text);
    EXPECT_EQ(m.total_bytes, c.total_kib * 1024);
    EXPECT_EQ(m.available_bytes, c.available_kib * 1024);
  }
  // The resident size is the second field and is counted in pages, so 250 pages of 4096 bytes give
  // 1,024,000 bytes. Text without a second field gives no value rather than 0.
  EXPECT_EQ(parse_statm_resident("1000 250 30 1 0 100 0\n", 4096), 250u * 4096);
  EXPECT_FALSE(parse_statm_resident("1000", 4096));
  EXPECT_FALSE(parse_statm_resident("", 4096));

  // From here on the real figures of this machine are read, so only relations that hold on any
  // machine are checked.
  auto proc = proc_memory_source();
  const SystemMemory system = proc->system_memory();
  EXPECT_GT(system.total_bytes, system.available_bytes);
  EXPECT_GT(proc->resident_bytes(static_cast<uint32_t>(::getpid())).value_or(0), 0u);
  EXPECT_FALSE(proc->resident_bytes(0));
}

TEST(MemoryReport, FiguresOfTheAppAndItsLiveParsers) {
  EngineState state;
  FixedMemory memory;
  memory.set_system(SystemMemory{17179869184, 17179869184 - 8 * kGiB});
  memory.set_rss(100, 300 * kMiB);
  memory.set_rss(7, 200);
  memory.set_rss(8, 50);
  // Pids 9 and 0 have no memory figure, so they are left out of the count, the sum and the list.
  // That leaves two children with 200 + 50 = 250 bytes.
  state.tracked_children->with([](auto& map) {
    map[7] = "/l/a.zevtc";
    map[8] = "/l/b.zevtc";
    map[9] = "/l/gone.zevtc";
    map[0] = "/l/zero.zevtc";
  });
  const Json report = serialize_memory_report(build_memory_report(state, memory, 100));
  // The budget is 95% of the 17179869184 bytes in total, cut to 16320875724. Taking off the
  // 8589934592 in use leaves 7730941132 as headroom. The tracked total is the app's 314572800
  // bytes plus the children's 250.
  EXPECT_EQ(report.dump(),
            "{\"appRssBytes\":314572800,\"systemUsedBytes\":8589934592,\"activeChildCount\":2,"
            "\"activeChildRssBytes\":250,\"totalTrackedBytes\":314573050,\"budgetBytes\":16320875724,"
            "\"budgetUsedPct\":" + Json(8589934592.0 / 16320875724.0 * 100.0).dump() +
                ",\"headroomBytes\":7730941132,\"activeChildren\":["
                "{\"pid\":7,\"jobPath\":\"/l/a.zevtc\",\"currentRssBytes\":200,\"peakRssBytes\":200},"
                "{\"pid\":8,\"jobPath\":\"/l/b.zevtc\",\"currentRssBytes\":50,\"peakRssBytes\":50}]}");

  // Used beyond the budget: no headroom. No figures at all: zeros.
  memory.set_system(SystemMemory{1000, 10});
  // Here 990 of 1000 bytes are in use against a budget of 950. The figure is unsigned, so a plain
  // subtraction would wrap round to a huge number; it has to stop at 0.
  EXPECT_EQ(build_memory_report(state, memory, 100).headroom_bytes, 0u);
  memory.set_system(SystemMemory{});
  // With a total of 0 the budget is 0 as well, and the percentage must be 0 rather than the result
  // of dividing by it. Pid 1 has no figure, so the app's own size is reported as 0.
  const EngineMemoryReport empty = build_memory_report(state, memory, 1);
  EXPECT_EQ(empty.budget_bytes, 0u);
  EXPECT_EQ(empty.budget_used_pct, 0.0);
  EXPECT_EQ(empty.app_rss_bytes, 0u);
}

TEST(MemoryReport, CommandsAnswerWithTheMachinesFigures) {
  PipelineApp p;
  auto report = p.call("engine_get_memory_report");
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ((*report)["activeChildCount"], 0);
  EXPECT_EQ((*report)["activeChildren"], Json::array());
  EXPECT_GT((*report)["appRssBytes"].get<uint64_t>(), 0u);
  // With no parser running, the tracked total is the app's own memory and nothing else.
  EXPECT_EQ((*report)["totalTrackedBytes"], (*report)["appRssBytes"]);
  auto total = p.call("engine_get_total_memory_bytes");
  ASSERT_TRUE(total.has_value());
  // The total stays the same between two readings, so it can be compared exactly. Used memory
  // changes all the time and is left unchecked.
  EXPECT_EQ(total->get<uint64_t>(), proc_memory_source()->system_memory().total_bytes);
  EXPECT_EQ((*report)["budgetBytes"].get<uint64_t>(), memory_budget_bytes(total->get<uint64_t>()));
}

}  // namespace
}  // namespace brenk::engine
