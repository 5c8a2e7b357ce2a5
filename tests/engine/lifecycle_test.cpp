// tests/engine/lifecycle_test.cpp
// Starting and stopping the engine, the thread-count rules and the engine
// commands.
#include <gtest/gtest.h>

#include "engine/detail/work.h"
#include "testing/ei_standin.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

using testing::PipelineApp;

TEST(ThreadCount, PhysicalCoresAreDistinctCoreIdentities) {
  // Two sockets, two cores each, two hardware threads per core.
  std::string two_sockets;
  // Processor numbers run from 0 to 7: socket 1, core 0, second thread gives 1 * 4 + 0 * 2 + 1 =
  // 5.
  for (int socket = 0; socket < 2; ++socket) {
    for (int core = 0; core < 2; ++core) {
      for (int ht = 0; ht < 2; ++ht) {
        two_sockets += fmt::format("processor\t: {}\nphysical id\t: {}\ncore id\t\t: {}\n\n", socket * 4 + core * 2 + ht,
                                   socket, core);
      }
    }
  }
  // Core ids repeat on both sockets, so a core is identified by the pair of physical id and core
  // id. Eight entries give the four pairs (0,0), (0,1), (1,0) and (1,1).
  EXPECT_EQ(count_physical_cores(two_sockets), 4u);
  // Without any core id the answer is "unknown", not zero, so a caller can tell missing data from
  // a count.
  EXPECT_EQ(count_physical_cores("processor\t: 0\nmodel name\t: x\n\nprocessor\t: 1\n"), std::nullopt);
  EXPECT_EQ(count_physical_cores(""), std::nullopt);
  // A core id without a physical id still counts, and the second processor, which has no core id,
  // adds nothing.
  EXPECT_EQ(count_physical_cores("processor : 0\ncore id : 0\nprocessor : 1\n"), 1u);
  EXPECT_GE(get_max_threads(), 2u);
  // Holds on whatever machine runs the tests, so just the lower bound and evenness are checked,
  // not a fixed number.
  EXPECT_EQ(get_max_threads() % 2, 0u);
}

class EngineLifecycle : public ::testing::Test {
 protected:
  void install_parser() { testing::install_ei_standin(p_.data_dir() / "EliteInsights"); }
  // Two claimed rows in processing and one finished row without a claim. The finished one shows
  // whether a reset touches rows it should leave alone.
  void add_processing_rows() {
    p_.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('/l/a.zevtc', 'processing', 10), "
            "('/l/b.zevtc', 'processing', 20), ('/l/c.zevtc', 'parsed', NULL)");
  }
  int64_t processing() { return p_.number("SELECT COUNT(*) FROM evtcs WHERE status = 'processing'"); }
  int64_t claimed() { return p_.number("SELECT COUNT(*) FROM evtcs WHERE claimed_at IS NOT NULL"); }
  PipelineApp p_;
};

TEST_F(EngineLifecycle, StartWithoutAParserCancelsAndResetsButStartsNothing) {
  add_processing_rows();
  // Taken before the call, because the test needs the difference: two rows are reset but the queue
  // is woken once.
  const uint64_t woken = p_.engine().queue.generation();
  auto started = p_.call("engine_start");
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "Elite Insights is not installed. Please install it from Settings.");
  EXPECT_EQ(processing(), 0);
  EXPECT_EQ(claimed(), 0);
  // Both rows return to discovered and lose their claim time, while the parsed row keeps its
  // status.
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE status = 'discovered'"), 2);
  EXPECT_EQ(p_.engine().queue.generation(), woken + 1);
  EXPECT_FALSE(p_.engine().current_run().has_value());
  // The setting must stay unwritten when the start fails, or it would record automatic processing
  // as switched on.
  EXPECT_EQ(p_.setting("autoProcess"), std::nullopt);
}

// A run cancelled by a start that then fails is not reported as running.
TEST_F(EngineLifecycle, FailedRestartLeavesNoCancelledRunBehind) {
  install_parser();
  ASSERT_TRUE(p_.call("engine_start").has_value());
  auto first = p_.engine().current_run();
  // Takes the parser away while a run is active, so the second start cancels that run and then
  // fails to replace it.
  std::filesystem::remove_all(p_.data_dir() / "EliteInsights");
  ASSERT_FALSE(p_.call("engine_start").has_value());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->token.is_cancelled());
  EXPECT_FALSE(p_.engine().current_run().has_value());
  // Looks at the last status event, since the first, successful start announced one too.
  EXPECT_EQ(p_.sink().payloads("engine:status").back()["isRunning"], false);
}

TEST_F(EngineLifecycle, StartRunsWithTheStoredThreadsAndRestartCancelsTheOldRun) {
  install_parser();
  p_.set_setting("threads", 1);
  p_.set_setting("autoProcessBacklog", true);
  // Values other than zero, so the checks below prove that starting clears both counters.
  p_.engine().processed_count = 5;
  p_.engine().failed_count = 3;
  ASSERT_TRUE(p_.call("engine_start").has_value());
  // Kept across the restart: the token in this saved run still shows a cancellation that happens
  // later.
  auto first = p_.engine().current_run();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->threads, 1);
  EXPECT_FALSE(first->token.is_cancelled());
  EXPECT_EQ(p_.engine().processed_count, 0u);
  EXPECT_EQ(p_.engine().failed_count, 0u);
  EXPECT_TRUE(p_.engine().process_backlog->read());
  EXPECT_EQ(p_.setting("autoProcess"), nlohmann::json(true));
  auto status = p_.sink().payloads("engine:status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["isRunning"], true);
  EXPECT_EQ(status[0]["threads"], 1);

  // A second start while running: the first run's token is cancelled, the
  // counters start again from 0, the processing rows go back. Without the
  // backlog switch the new run's queue cannot claim them again (no start
  // time), so what the reset left stays visible.
  p_.set_setting("autoProcessBacklog", false);
  // Added after the first start, so that it is the second one that finds rows in processing.
  add_processing_rows();
  p_.engine().processed_count = 7;
  ASSERT_TRUE(p_.call("engine_start").has_value());
  EXPECT_TRUE(first->token.is_cancelled());
  auto second = p_.engine().current_run();
  ASSERT_TRUE(second.has_value());
  EXPECT_FALSE(second->token.is_cancelled());
  EXPECT_EQ(p_.engine().processed_count, 0u);
  EXPECT_EQ(processing(), 0);

  // Stopping cancels and empties `running` before it returns.
  ASSERT_TRUE(p_.call("engine_stop").has_value());
  EXPECT_TRUE(second->token.is_cancelled());
  EXPECT_FALSE(p_.engine().current_run().has_value());
  EXPECT_EQ(p_.setting("autoProcess"), nlohmann::json(false));
}

TEST_F(EngineLifecycle, StopWhileStoppedStillResetsWritesAndAnnounces) {
  // The rows are stuck in processing although no run exists, so stop must do its cleanup without
  // relying on an active run.
  add_processing_rows();
  ASSERT_TRUE(p_.call("engine_stop").has_value());
  EXPECT_EQ(processing(), 0);
  EXPECT_EQ(p_.setting("autoProcess"), nlohmann::json(false));
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 1u);
  auto status = p_.sink().payloads("engine:status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["isRunning"], false);
  // The refresh request comes before the status.
  auto events = p_.sink().events();
  // Order matters to a listener: the rows have been reset and a refresh asked for by the time the
  // engine is reported as stopped.
  EXPECT_EQ(events.front().name, "local_logs:refresh_requested");
}

TEST_F(EngineLifecycle, SetThreadsRestartsOnlyARunningEngine) {
  install_parser();
  // With no run to restart, the command succeeds quietly: it starts nothing and emits no event.
  ASSERT_TRUE(p_.call("engine_set_threads").has_value());
  EXPECT_FALSE(p_.engine().current_run().has_value());
  EXPECT_TRUE(p_.sink().events().empty());

  p_.set_setting("threads", 1);
  ASSERT_TRUE(p_.call("engine_start").has_value());
  auto first = p_.engine().current_run();
  p_.set_setting("threads", 2);
  ASSERT_TRUE(p_.call("engine_set_threads").has_value());
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->token.is_cancelled());
  // The stored number is limited by the machine's cap, so the expectation applies the same limit.
  EXPECT_EQ(p_.engine().current_run()->threads, std::min(2u, get_max_threads()));
}

TEST_F(EngineLifecycle, BacklogSwitchChangesTheRunningValueOnly) {
  const uint64_t woken = p_.engine().queue.generation();
  ASSERT_TRUE(p_.call("engine_set_auto_process_backlog", {{"processBacklog", true}}).has_value());
  EXPECT_TRUE(p_.engine().process_backlog->read());
  // The queue must be woken to notice the switch; a waiting queue would otherwise go on with the
  // old value.
  EXPECT_EQ(p_.engine().queue.generation(), woken + 1);
  auto status = p_.sink().payloads("engine:status");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["processBacklog"], true);
  // The stored setting stays absent, so the change lasts until the next start, which replaces it.
  EXPECT_EQ(p_.setting("autoProcessBacklog"), std::nullopt);

  // The next start reads the stored setting again (missing: false).
  install_parser();
  ASSERT_TRUE(p_.call("engine_start").has_value());
  // The running value was true just before, so false here shows that start overwrote it from the
  // missing setting.
  EXPECT_FALSE(p_.engine().process_backlog->read());

  // A missing key and a value of the wrong type are both refused with a message naming the
  // argument and the command; the string "yes" is not converted to a boolean.
  auto missing = p_.call("engine_set_auto_process_backlog", nlohmann::json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "invalid args `processBacklog` for command `engine_set_auto_process_backlog`: command "
            "engine_set_auto_process_backlog missing required key processBacklog");
  auto mistyped = p_.call("engine_set_auto_process_backlog", {{"processBacklog", "yes"}});
  ASSERT_FALSE(mistyped.has_value());
  EXPECT_EQ(mistyped.error().message,
            "invalid args `processBacklog` for command `engine_set_auto_process_backlog`: invalid type: string "
            "\"yes\", expected a boolean");
}

TEST_F(EngineLifecycle, ResetWakesTheQueueOnlyWhenRowsChanged) {
  const uint64_t before = p_.engine().queue.generation();
  // Called directly instead of through a command, so no start or stop adds a wake-up of its own.
  // block_on waits for the coroutine, which makes the generation stable to read.
  p_.app().runtime().block_on(reset_stale_processing_rows(p_.app()));
  EXPECT_EQ(p_.engine().queue.generation(), before);
  add_processing_rows();
  p_.app().runtime().block_on(reset_stale_processing_rows(p_.app()));
  // Two rows changed but the number rises by one: the wake-up is per reset, not per row.
  EXPECT_EQ(p_.engine().queue.generation(), before + 1);
  EXPECT_EQ(processing(), 0);
}

TEST(EngineCommands, GetMaxThreadsAnswersTheCap) {
  PipelineApp p;
  auto answer = p.call("get_max_threads");
  ASSERT_TRUE(answer.has_value());
  // Compared with the function itself, because the number depends on the machine.
  EXPECT_EQ(*answer, app::Json(get_max_threads()));
}

}  // namespace
}  // namespace brenk::engine
