// tests/engine/parallel_parse_test.cpp
// Processings that run at once, with the stand-in parser as real child
// processes: a log parsed by hand while its queue job runs, and logs of
// different names side by side.
#include <signal.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "ei_process/ei_process.h"
#include "engine/detail/work.h"
#include "testing/ei_standin.h"
#include "testing/eventually.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

namespace fs = std::filesystem;
using testing::PipelineApp;
using testing::ScopedEnv;

// The most parser processes alive at once, counted from the tracked-children
// map until stopped.
class ParserCount {
 public:
  explicit ParserCount(std::shared_ptr<TrackedChildren> tracked)
      : thread_([this, tracked] {
          while (!stop_.load()) {
            const size_t now = tracked->copy().size();
            if (now > most_.load()) most_.store(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~ParserCount() { stop(); }
  size_t stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return most_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<size_t> most_{0};
  std::thread thread_;
};

class ParallelParse : public ::testing::Test {
 protected:
  void SetUp() override {
    exe_ = testing::install_ei_standin(p_.dir() / "EliteInsights");
    cache_ = p_.dir() / "cache";
    p_.set_setting("logDataCacheDirectory", cache_.string());
    env_.set("EI_STANDIN_RECORD", (p_.dir() / "runs.jsonl").string());
    json_config_ = config(ei_process::EiConfigKind::Json);
    html_config_ = config(ei_process::EiConfigKind::Html);
  }

  // A log of its own content, entered as a row its queue job has claimed.
  std::string add_claimed_log(const std::string& name) {
    const fs::path path = p_.dir() / "logs" / name;
    testing::write_file(path, "EVTC-" + name);
    p_.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('" + path.string() + "', 'processing', 1)");
    return path.string();
  }

  fs::path config(ei_process::EiConfigKind kind) {
    auto written = ei_process::write_ei_parse_config(p_.app(), kind);
    EXPECT_TRUE(written) << written.error().message;
    return written ? *written : fs::path();
  }

  // The processing of a queue job for `path`.
  asio::awaitable<Status> job(const std::string& path) {
    return process_evtc(p_.app(), path, exe_, json_config_, p_.engine().tracked_children, false);
  }

  std::string column(const std::string& name, const std::string& path) {
    return p_.text("SELECT COALESCE(" + name + ", 'NULL') FROM evtcs WHERE path = '" + path + "'");
  }

  PipelineApp p_;
  ScopedEnv env_;
  fs::path exe_;
  fs::path cache_;
  fs::path json_config_;
  fs::path html_config_;
};

// The user's Parse puts a parsed log back to 'discovered' and wakes the
// queue, so the log's own job can run while the Parse does. Both parsers
// wrote the same output files: the job deleted the JSON that the Parse was
// about to read ("Failed to stat EI JSON"), or rewrote it under the reader
// ("Failed to decompress EI JSON").
TEST_F(ParallelParse, ALogParsedByHandWhileItsJobRunsGetsOneParserAtATime) {
  // Each parser waits before writing, so that runs started together overlap.
  ScopedEnv delay("EI_STANDIN_DELAY_MS", "1500");
  const std::string log = add_claimed_log("20240101-120000.zevtc");
  ParserCount parsers(p_.engine().tracked_children);
  auto both = [&]() -> asio::awaitable<std::tuple<Status, Status>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (job(log) && process_log_by_hand(p_.app(), log, exe_, html_config_));
  };
  auto [by_job, by_hand] = p_.app().runtime().block_on(both());
  EXPECT_EQ(parsers.stop(), 1u);
  ASSERT_TRUE(by_job) << by_job.error().message;
  ASSERT_TRUE(by_hand) << by_hand.error().message;
  EXPECT_EQ(testing::read_ei_standin_records(p_.dir() / "runs.jsonl").size(), 2u);
  EXPECT_EQ(column("status", log), "parsed");
  // The row names the outputs of whichever run stored last, and they exist.
  for (const char* output : {"html_path", "json_path"}) {
    SCOPED_TRACE(output);
    const std::string recorded = column(output, log);
    if (recorded != "NULL") {
      EXPECT_TRUE(fs::exists(recorded)) << recorded;
    }
  }
  EXPECT_EQ(p_.engine().output_names.keys_in_use(), 0u);
}

// Only logs whose outputs would share names wait for each other.
TEST_F(ParallelParse, LogsOfDifferentNamesAreParsedSideBySide) {
  ScopedEnv hang("EI_STANDIN_HANG", "1");
  const std::string first = add_claimed_log("20240101-120000.zevtc");
  const std::string second = add_claimed_log("20240101-130000.zevtc");
  auto tracked = p_.engine().tracked_children;
  auto both = [&]() -> asio::awaitable<std::tuple<Status, Status>> {
    using namespace asio::experimental::awaitable_operators;
    co_return co_await (job(first) && job(second));
  };
  auto runs = std::async(std::launch::async, [&] { return p_.app().runtime().block_on(both()); });
  const bool side_by_side = testing::eventually([&] { return tracked->copy().size() == 2; });
  // Ends every parser, a late one too.
  while (runs.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    for (const auto& [pid, path] : tracked->copy()) signal_tracked_child(*tracked, pid, SIGKILL);
  }
  auto [one, two] = runs.get();
  EXPECT_TRUE(side_by_side);
  for (const Status& run : {one, two}) {
    ASSERT_FALSE(run);
    EXPECT_NE(run.error().message.find("signal: 9 (SIGKILL)"), std::string::npos) << run.error().message;
  }
}

}  // namespace
}  // namespace brenk::engine
