// tests/workers/uploader_test.cpp
// The upload worker and the immediate upload against the stand-in parser
// and a real brenk.db. Time is a clock that moves only when slept on, so
// the 2.5 s spacing, the 65 s back-off and the 3 s retry delay are checked
// as asked-for sleeps without waiting for them.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/ei_standin.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

using testing::eventually;
using testing::FakeClock;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The sleeps between three attempts: 2.5 s each, and perhaps one more
// before the worker found the queue empty.
::testing::AssertionResult only_spacing(const std::vector<Clock::duration>& sleeps) {
  // Three attempts have two gaps between them. A third sleep is allowed because the worker may
  // already be waiting out the spacing when the test looks.
  if (sleeps.size() < 2 || sleeps.size() > 3) return ::testing::AssertionFailure() << sleeps.size() << " sleeps";
  for (auto d : sleeps) {
    // Each sleep must be exactly the spacing, so a 65 s back-off or a 3 s retry delay fails here
    // too.
    if (d != 2500ms) return ::testing::AssertionFailure() << "a sleep of " << d.count();
  }
  return ::testing::AssertionSuccess();
}

class Uploads : public ::testing::Test {
 protected:
  Uploads() {
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    fs::create_directories(p_.dir() / "cache");
    p_.set_setting("logDataCacheDirectory", (p_.dir() / "cache").string());
    // Manual upload is on and no automatic one is, so a worker test that wants uploads must turn
    // on an automatic setting itself.
    p_.set_setting("manualUploadDpsReport", true);
    clock_ = std::make_shared<FakeClock>();
    // The options share the clock with the fixture, which lets a test read the sleeps that the
    // code under test asked for.
    options_.clock = clock_;
  }

  // A real log file (the parser reads it) queued for upload.
  std::string queue_log(const std::string& name, std::optional<int64_t> start_time,
                        std::string_view status = "upload_queued") {
    const fs::path path = p_.dir() / "logs" / name;
    testing::write_file(path, "EVTC");
    // A direct insert tells nobody. A test that queues a log after the worker has started must
    // also call wake_upload, while rows queued before the start are found by the worker itself.
    auto stmt = p_.db().prepare_uncached("INSERT INTO evtcs (path, status, start_time_unix) VALUES (?, ?, ?)");
    EXPECT_TRUE(stmt.has_value());
    // An empty start time is stored as NULL, which is how an undated log is made.
    stmt->bind(1, path.string()).bind(2, status).bind(3, start_time);
    EXPECT_TRUE(stmt->run().has_value());
    return path.string();
  }
  std::string status_of(const std::string& path) { return column(path, "status"); }
  std::string column(const std::string& path, std::string_view name) {
    // A column name cannot be bound as a parameter, so it is formatted into the SQL and must be a
    // plain name from the test. COALESCE makes NULL visible as "<null>", distinct from "<no row>"
    // for a missing row. Numbers come back as text, such as "61000".
    auto stmt = p_.db().prepare_uncached(fmt::format("SELECT COALESCE({}, '<null>') FROM evtcs WHERE path = ?", name));
    stmt->bind(1, path);
    auto row = stmt->step();
    return row && *row ? stmt->column_text(0) : std::string("<no row>");
  }
  void start_worker() { p_.app().runtime().spawn(run_uploader(p_.app(), options_), "uploader"); }
  // The log paths the parser was started on, in order.
  std::vector<std::string> parsed_paths() {
    std::vector<std::string> paths;
    // The log is the last argument on the parser's command line.
    for (const auto& run : testing::read_ei_standin_records(record_)) paths.push_back(run["argv"].back());
    return paths;
  }
  size_t runs() { return testing::read_ei_standin_records(record_).size(); }
  size_t row_events_for(const std::string& path) {
    size_t n = 0;
    for (const auto& row : p_.sink().payloads("local_logs:row_updated")) n += row["path"] == path ? 1 : 0;
    return n;
  }
  // A second installation whose start script makes every upload rate limited.
  fs::path install_rate_limited_parser() {
    const fs::path dir = p_.dir() / "ratelimited";
    fs::create_directories(dir);
    const fs::path script = dir / testing::kEiExecutableName;
    testing::write_file(script, fmt::format("#!/bin/sh\nEI_STANDIN_DPS_REPORT=429 exec '{}' \"$@\"\n",
                                            testing::ei_standin_binary().string()));
    ::chmod(script.c_str(), 0755);
    return dir;
  }

  // Declared first because members are built in order of declaration: logs_ needs the app, record_
  // needs its folder and env_ needs record_.
  testing::PipelineApp p_;
  testing::LogCapture logs_{p_.app()};
  std::shared_ptr<FakeClock> clock_;
  UploaderOptions options_;
  const fs::path record_ = p_.dir() / "runs.jsonl";
  // The parser inherits this variable from the test process and appends its runs to the named
  // file.
  testing::ScopedEnv env_{"EI_STANDIN_RECORD", record_.string()};
};

TEST_F(Uploads, WorkerUploadsNewestFirstAndStoresTheLink) {
  p_.set_setting("automaticUploadDpsReport", true);
  const std::string older = queue_log("older.zevtc", 100);
  const std::string newer = queue_log("newer.zevtc", 300);
  const std::string undated = queue_log("undated.zevtc", std::nullopt);
  start_worker();
  // The undated log comes last, so once it is uploaded the other two are finished as well.
  ASSERT_TRUE(eventually([&] { return status_of(undated) == "uploaded"; }));
  // Start times 300, 100 and none: newest first, with NULL after every dated log. The insertion
  // order is different, so it cannot produce this result by chance.
  EXPECT_EQ(parsed_paths(), (std::vector<std::string>{newer, older, undated}));
  for (const auto& path : {older, newer, undated}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(status_of(path), "uploaded");
    EXPECT_EQ(column(path, "dps_report_url"), "https://dps.report/sTnd-" + fs::path(path).stem().string());
    EXPECT_EQ(column(path, "last_error"), "<null>");
  }
  // The upload-only configuration asked for dps.report alone.
  const auto first = testing::read_ei_standin_records(record_).front();
  EXPECT_EQ(first["config"]["UploadToDPSReports"], "True");
  EXPECT_EQ(first["config"]["UploadToWingman"], "False");
  EXPECT_EQ(first["config"]["SaveOutHTML"], "False");
  // Spacing between the three attempts; nothing else was waited for.
  EXPECT_TRUE(only_spacing(clock_->sleeps()));
  EXPECT_EQ(logs_.count("[INFO] [Uploader] Started"), 1u);
  // Announced when taken, and after the upload (once by the upload itself).
  EXPECT_GE(row_events_for(newer), 3u);
  ASSERT_TRUE(p_.sink().wait_for("local_logs:row_updated"));
}

TEST_F(Uploads, WorkerWakesForALogQueuedLaterAndKeepsAStoredLinkWithoutANewOne) {
  p_.set_setting("automaticUploadToWingman", true);
  start_worker();
  // Waits for the start so that the log is queued behind a running worker and not simply found by
  // its first look at the queue.
  ASSERT_TRUE(eventually([&] { return logs_.count("[Uploader] Started") == 1; }));
  const std::string path = queue_log("wingman.zevtc", 50);
  // Gives the row a link and an error from an earlier upload. There is one row in the table, so no
  // WHERE is needed.
  p_.exec("UPDATE evtcs SET dps_report_url = 'https://dps.report/old', last_error = 'x'");
  p_.engine().wake_upload();
  ASSERT_TRUE(eventually([&] { return status_of(path) == "uploaded"; }));
  // The worker goes by the automatic settings, where Wingman alone is on, although the manual
  // dps.report setting is on too. With no new dps.report link, the stored one must stay while the
  // old error is cleared.
  EXPECT_EQ(column(path, "dps_report_url"), "https://dps.report/old");
  EXPECT_EQ(column(path, "last_error"), "<null>");
  EXPECT_EQ(testing::read_ei_standin_records(record_).front()["config"]["UploadToWingman"], "True");
}

TEST_F(Uploads, ThirdFailedAttemptMarksTheLogFailedAndA429InItsNameIsNoRateLimit) {
  // Set in the test process and inherited by each parser run, so every attempt fails the same way.
  testing::ScopedEnv fail("EI_STANDIN_DPS_REPORT", "fail");
  p_.set_setting("automaticUploadDpsReport", true);
  const std::string path = queue_log("429.zevtc", 100);
  start_worker();
  ASSERT_TRUE(eventually([&] { return status_of(path) == "failed"; }));
  EXPECT_EQ(runs(), 3u);
  const std::string error = column(path, "last_error");
  EXPECT_EQ(error, "Upload failed: DPS Reports: upload failed - 500 Internal Server Error");
  // The first two failures are warnings that announce a retry. The third is an error and ends the
  // log as failed.
  EXPECT_EQ(logs_.count(fmt::format("[WARN] [Uploader] Attempt 1/3 failed for '{}', will retry: {}", path, error)), 1u);
  EXPECT_EQ(logs_.count(fmt::format("[WARN] [Uploader] Attempt 2/3 failed for '{}', will retry: ", path)), 1u);
  EXPECT_EQ(logs_.count(fmt::format("[ERROR] [Uploader] Upload failed for '{}': {}", path, error)), 1u);
  // The log's name holds "429", which is no rate limit.
  EXPECT_EQ(logs_.count("Rate-limited"), 0u);
  // Retries of one log keep the same 2.5 s distance as uploads of different logs.
  EXPECT_TRUE(only_spacing(clock_->sleeps()));
}

TEST_F(Uploads, RateLimitPausesTheWorkerWithoutCountingTheAttempt) {
  p_.set_setting("automaticUploadDpsReport", true);
  p_.set_setting("eliteInsightsPath", install_rate_limited_parser().string());
  const std::string path = queue_log("boss.zevtc", 100);
  // Four rate limits in a row (more than the three attempts), then the
  // service answers again: the plain installation takes over.
  int backoffs = 0;
  // Must be set before the worker starts. The change is made from inside the fourth back-off,
  // after the fourth limited run and before the fifth, so the number of runs does not depend on
  // the timing of the test thread.
  clock_->on_sleep([&](Clock::duration d) {
    // The count goes up for 65 s sleeps alone, because && skips the increment for any other
    // length.
    if (d == 65s && ++backoffs == 4) {
      p_.app().settings().set("eliteInsightsPath", "");
      (void)p_.app().settings().save();
    }
  });
  start_worker();
  ASSERT_TRUE(eventually([&] { return status_of(path) == "uploaded"; }));
  // Four limited runs and the one that succeeds. If a rate limit counted as an attempt, the log
  // would have failed after the third.
  EXPECT_EQ(runs(), 5u);
  EXPECT_EQ(logs_.count("[WARN] [Uploader] Rate-limited by DPS.Report: EI completed"), 4u);
  EXPECT_EQ(logs_.count("[WARN] [Uploader] Backing off 65s due to rate limit"), 4u);
  EXPECT_EQ(logs_.count("Attempt"), 0u);
  EXPECT_EQ(logs_.count("[ERROR]"), 0u);
  // Each back-off is followed by the spacing check, which finds it passed
  // (a last 2.5 s may follow the upload before the queue is found empty).
  auto sleeps = clock_->sleeps();
  ASSERT_GE(sleeps.size(), 4u);
  // Drops the possible last 2.5 s. A 2.5 s sleep between two back-offs would still be among the
  // first four and fail the comparison.
  sleeps.resize(4);
  EXPECT_EQ(sleeps, (std::vector<Clock::duration>(4, 65s)));
}

TEST_F(Uploads, HeldBackLogsReturnToParsedWithoutAParserRun) {
  p_.set_setting("automaticUploadDpsReport", true);
  const std::string tagged = queue_log("tagged.zevtc", 400);
  const std::string excluded = queue_log("excluded.zevtc", 300);
  // It has the oldest start time, so when it is uploaded the worker has already dealt with the two
  // held-back logs.
  const std::string other_boss = queue_log("other-boss.zevtc", 200);
  // One tag holds uploads back and the other has NULL in no_auto_upload, which must count as not
  // holding.
  p_.exec("INSERT INTO tags (tag_id, name, no_auto_upload) VALUES ('hold', 'Hold', 1), ('free', 'Free', NULL)");
  p_.exec(fmt::format("INSERT INTO evtc_tags (path, tag_id) VALUES ('{}', 'hold'), ('{}', 'free')", tagged, other_boss));
  // A roster group of one member that excludes boss 15438.
  p_.exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'Static', 1)");
  p_.exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'Member.1234')");
  p_.exec("INSERT INTO group_boss_exclusions (group_id, boss_id) VALUES (1, 15438)");
  // Each row gets a hash of its own, since players are linked to logs by hash. Boss 15438 goes to
  // the excluded log and 17154 to the others.
  p_.exec(fmt::format("UPDATE evtcs SET hash = 'h-' || path, log_id = CASE WHEN path = '{}' THEN 15438 ELSE 17154 END",
                      excluded));
  // The same member plays in all three logs, which leaves the boss as what separates the excluded
  // log from the uploaded one.
  p_.exec("INSERT INTO evtc_players (evtc_hash, account) SELECT hash, 'Member.1234' FROM evtcs");
  start_worker();
  ASSERT_TRUE(eventually([&] { return status_of(other_boss) == "uploaded"; }));
  EXPECT_EQ(status_of(tagged), "parsed");
  EXPECT_EQ(status_of(excluded), "parsed");
  EXPECT_EQ(parsed_paths(), std::vector<std::string>{other_boss});
  EXPECT_GE(row_events_for(tagged), 1u);
  EXPECT_GE(row_events_for(excluded), 1u);
}

TEST_F(Uploads, AutomaticUploadOffReturnsTheLogToParsed) {
  const std::string path = queue_log("queued.zevtc", 100);
  start_worker();
  ASSERT_TRUE(eventually([&] { return status_of(path) == "parsed"; }));
  // The status is visible before the row event has to be, so the event gets a wait of its own.
  ASSERT_TRUE(eventually([&] { return row_events_for(path) >= 1; }));
  EXPECT_EQ(runs(), 0u);
}

TEST_F(Uploads, WithoutAnInstalledParserEachAttemptFailsAndTheLogEndsFailed) {
  p_.set_setting("automaticUploadDpsReport", true);
  // Takes away the executable but leaves its folder, so every attempt fails before a parser can
  // start.
  fs::remove(p_.data_dir() / "EliteInsights" / testing::kEiExecutableName);
  const std::string path = queue_log("a.zevtc", 100);
  start_worker();
  ASSERT_TRUE(eventually([&] { return status_of(path) == "failed"; }));
  EXPECT_EQ(column(path, "last_error"), "Elite Insights executable not found");
  // Two, not three: the third failure is logged as "Upload failed for", which does not contain the
  // word.
  EXPECT_EQ(logs_.count("Attempt"), 2u);
}

TEST_F(Uploads, UploadFileNowFollowsTheManualSettings) {
  const std::string path = queue_log("manual.zevtc", 100);
  p_.set_setting("manualUploadDpsReport", false);
  p_.set_setting("manualUploadToWingman", false);
  // With both manual targets off, the call is refused before the parser is started.
  auto refused = p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Manual uploads are disabled for DPS.Report and GW2 Wingman");
  EXPECT_EQ(runs(), 0u);

  // A held-back log goes back to parsed and counts as done.
  p_.set_setting("manualUploadDpsReport", true);
  p_.exec("INSERT INTO tags (tag_id, name, no_auto_upload) VALUES ('hold', 'Hold', 1)");
  p_.exec(fmt::format("INSERT INTO evtc_tags (path, tag_id) VALUES ('{}', 'hold')", path));
  ASSERT_TRUE(p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_)).has_value());
  EXPECT_EQ(status_of(path), "parsed");
  EXPECT_EQ(runs(), 0u);

  // With the tag link gone, the same call on the same row, now parsed, goes through to an upload.
  p_.exec("DELETE FROM evtc_tags");
  ASSERT_TRUE(p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_)).has_value());
  EXPECT_EQ(status_of(path), "uploaded");
  EXPECT_EQ(column(path, "dps_report_url"), "https://dps.report/sTnd-manual");
  // A first attempt that succeeds waits for nothing; the worker's 2.5 s spacing does not apply
  // here.
  EXPECT_TRUE(clock_->sleeps().empty());
}

TEST_F(Uploads, UploadFileNowRetriesThreeSecondsApartThenFails) {
  testing::ScopedEnv fail("EI_STANDIN_DPS_REPORT", "fail");
  // The row is not queued: an immediate upload also takes a log that is merely parsed.
  const std::string path = queue_log("manual.zevtc", 100, "parsed");
  auto result = p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(status_of(path), "failed");
  EXPECT_EQ(column(path, "last_error"), result.error().message);
  EXPECT_EQ(runs(), 3u);
  // Three attempts have two gaps, and there is no sleep after the last failure.
  EXPECT_EQ(clock_->sleeps(), (std::vector<Clock::duration>{3s, 3s}));
  EXPECT_EQ(logs_.count(fmt::format("[WARN] [Uploader] Upload attempt 1/3 failed for '{}': ", path)), 1u);
  EXPECT_EQ(logs_.count(fmt::format("[WARN] [Uploader] Upload attempt 2/3 failed for '{}': ", path)), 1u);
  EXPECT_EQ(logs_.count(fmt::format("[ERROR] [Uploader] Upload failed for '{}': ", path)), 1u);
}

TEST_F(Uploads, AFailedUploadStoresItsOwnCauseAndKeepsTheParsedReport) {
  struct Case {
    const char* dps_report;
    const char* wingman;
    bool manual_wingman;
    const char* last_error;
  };
  // In the first case Wingman is switched off, so dps.report is the sole cause. In the second both
  // fail, and the causes are joined with " | ", dps.report first.
  const Case cases[] = {
      {"fail", "ok", false, "Upload failed: DPS Reports: upload failed - 500 Internal Server Error"},
      {"fail", "refused", true,
       "Upload failed: DPS Reports: upload failed - 500 Internal Server Error | Wingman: upload refused"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_error);
    testing::ScopedEnv dps("EI_STANDIN_DPS_REPORT", c.dps_report);
    testing::ScopedEnv wingman("EI_STANDIN_WINGMAN", c.wingman);
    p_.set_setting("manualUploadToWingman", c.manual_wingman);
    // The log's name mentions an upload error of its own: not the cause.
    const std::string path = queue_log(fmt::format("upload error {}.zevtc", n++), 100, "parsed");
    p_.exec(fmt::format("UPDATE evtcs SET duration_ms = 61000, player_count = 10, hash = 'h{}' WHERE path = '{}'", n,
                        path));
    auto result = p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, c.last_error);
    EXPECT_EQ(status_of(path), "failed");
    EXPECT_EQ(column(path, "last_error"), c.last_error);
    // These were stored before the upload, as a finished parse would leave them. A failed upload
    // changes the status and the error and must not clear them.
    EXPECT_EQ(column(path, "duration_ms"), "61000");
    EXPECT_EQ(column(path, "player_count"), "10");
    EXPECT_EQ(column(path, "hash"), fmt::format("h{}", n));
  }
}

TEST_F(Uploads, RateLimitedUploadFileNowLeavesTheLogToTheWorker) {
  p_.set_setting("eliteInsightsPath", install_rate_limited_parser().string());
  const std::string path = queue_log("manual.zevtc", 100, "parsed");
  // A rate limit is reported as success, because the log is not lost but put back in the queue. No
  // worker runs in this test, so the row stays queued.
  ASSERT_TRUE(p_.app().runtime().block_on(upload_file_now(p_.app(), path, options_)).has_value());
  EXPECT_EQ(status_of(path), "upload_queued");
  // One run: a rate limit ends the immediate upload at once, without the two retries that an
  // ordinary failure gets.
  EXPECT_EQ(runs(), 1u);
}

TEST_F(Uploads, ARowWithARelativePathReachesTheParserAsAnAbsolutePath) {
  // A bare name starting with "-u" could be taken for an option on a command line, whereas an
  // absolute path begins with a slash.
  const fs::path here = fs::current_path() / "-u-upload.zevtc";
  testing::write_file(here, "EVTC");
  // Inserted by hand because queue_log stores absolute paths.
  p_.exec("INSERT INTO evtcs (path, status) VALUES ('-u-upload.zevtc', 'parsed')");
  auto uploaded = p_.app().runtime().block_on(upload_file_now(p_.app(), "-u-upload.zevtc", options_));
  // Removed before the assertion, which would otherwise leave the file in the working directory on
  // failure.
  fs::remove(here);
  ASSERT_TRUE(uploaded.has_value()) << uploaded.error().message;
  EXPECT_EQ(parsed_paths(), std::vector<std::string>{here.string()});
  // The row keeps its relative path as its key; the absolute form is for the parser's command
  // line.
  EXPECT_EQ(status_of("-u-upload.zevtc"), "uploaded");
}

TEST(RateLimitOutput, OnlyTheParsersOwnWordsCount) {
  struct Case {
    const char* output;
    const char* log;
    bool limited;
  };
  // Case is ignored, and 429 has to stand on its own: "status=429;" counts, while "1429", "4290"
  // and "boss-429" do not. The log's own path and file name do not count either, so a log recorded
  // at 20:14:29 is not mistaken for a rate limit.
  const Case cases[] = {
      {"DPS Reports: upload failed - 429 Too Many Requests", "/l/a.zevtc", true},
      {"HTTP 429", "/l/a.zevtc", true},
      {"status=429;", "/l/a.zevtc", true},
      {"too many requests", "/l/a.zevtc", true},
      {"Rate Limit exceeded", "/l/a.zevtc", true},
      {"RATELIMIT", "/l/a.zevtc", true},
      {"Parsing /l/20240101-201429.zevtc\nDPS Reports: upload failed - 500", "/l/20240101-201429.zevtc", false},
      {"Parsing /l/429.zevtc\nfileName: 429.zevtc", "/l/429.zevtc", false},
      {"took 1429 ms, 4290 bytes, boss-429", "/l/a.zevtc", false},
      {"", "/l/a.zevtc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(is_rate_limit_output(c.output, c.log), c.limited);
  }
}

}  // namespace
}  // namespace brenk::workers
