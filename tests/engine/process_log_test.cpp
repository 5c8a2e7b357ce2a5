// tests/engine/process_log_test.cpp
// Processing one log end to end: a real log, the stand-in parser as a real
// child process writing a full-size JSON report, a real brenk.db.
#include <signal.h>
#include <sys/stat.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fstream>

#include <gtest/gtest.h>

#include "ei_json_gen/ei_json_gen.h"
#include "ei_process/ei_process.h"
#include "engine/detail/work.h"
#include "engine/detail/file_hash.h"
#include "testing/ei_standin.h"
#include "testing/pipeline_app.h"
#include "testing/real_logs.h"

namespace brenk::engine {
namespace {

namespace fs = std::filesystem;
using testing::PipelineApp;
using testing::ScopedEnv;

constexpr const char* kRowUpdated = "local_logs:row_updated";

// Keeps everything a test makes under p_.dir(): scanned logs in logs/, parser output in cache/,
// and one record for each parser run in runs.jsonl.
class ProcessEvtc : public ::testing::Test {
 protected:
  void SetUp() override {
    BRENK_SKIP_WITHOUT_REAL_LOGS();
    exe_ = testing::install_ei_standin(p_.dir() / "EliteInsights");
    cache_ = p_.dir() / "cache";
    p_.set_setting("logDataCacheDirectory", cache_.string());
    // A report of ten players, the size a real one has.
    ei_json_gen::Options options;
    options.duration_s = 20;
    // The stored start time is checked against this value: 22:52:38 at +02:00 is 20:52:38 UTC,
    // which is 1587502358 in Unix seconds.
    options.time_start_std = "2020-04-21 22:52:38 +02:00";
    report_ = p_.dir() / "report.json";
    testing::write_file(report_, ei_json_gen::generate(options));
    env_.set("EI_STANDIN_JSON", report_.string());
    env_.set("EI_STANDIN_RECORD", (p_.dir() / "runs.jsonl").string());
    // This row is entered but not processed here, so no hash is stored yet and a test that uses
    // other copies of the fixture does not run into a duplicate.
    log_ = add_log("vg-20200421.zevtc");
  }

  // Copies a real log into the scan folder under `name` and enters it as a
  // claimed row; returns its path.
  std::string add_log(const std::string& name, const std::string& fixture = "vg-20200421.zevtc") {
    const fs::path path = p_.dir() / "logs" / name;
    // A name may contain subfolders, and the copy would fail if its parent folder did not exist.
    fs::create_directories(path.parent_path());
    fs::copy_file(testing::real_fixtures_dir() / fixture, path, fs::copy_options::overwrite_existing);
    // The copy can take over the mode of the fixture. Some tests append to it or change its
    // modification time, so the owner must be able to write.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
    // The row starts in 'processing' because process() is called directly, without a claim. Hash,
    // counts and output paths are left out, so they read as NULL until a processing stores them.
    p_.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES ('" + path.string() + "', 'processing', 1)");
    return path.string();
  }

  // Uses EXPECT because the fatal ASSERT macros work only in functions that return void. A failed
  // write is recorded and gives an empty path.
  fs::path config(ei_process::EiConfigKind kind) {
    auto written = ei_process::write_ei_parse_config(p_.app(), kind);
    EXPECT_TRUE(written) << written.error().message;
    return written ? *written : fs::path();
  }

  Status process(const std::string& path, ei_process::EiConfigKind kind = ei_process::EiConfigKind::Json,
                 bool keep_outputs = false, std::optional<fs::path> exe = std::nullopt) {
    return p_.app().runtime().block_on(process_evtc(p_.app(), path, exe.value_or(exe_), config(kind),
                                                    p_.engine().tracked_children, keep_outputs));
  }

  // Turns SQL NULL into the text 'NULL', so a test can compare an unset column like any other
  // value. Numbers are compared as text too, such as "10" for the player count.
  std::string column(const std::string& name, const std::string& path) {
    return p_.text("SELECT COALESCE(" + name + ", 'NULL') FROM evtcs WHERE path = '" + path + "'");
  }
  size_t parser_runs() { return testing::read_ei_standin_records(p_.dir() / "runs.jsonl").size(); }
  // Counts the row events whose JSON text contains the path. The count covers everything the sink
  // has recorded so far, so a test interested in one step takes the difference of two calls.
  size_t row_events(const std::string& path) {
    size_t n = 0;
    for (const auto& payload : p_.sink().payloads(kRowUpdated)) n += payload.dump().find(path) != std::string::npos;
    return n;
  }
  std::vector<fs::path> cache_files() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(cache_)) {
      const std::string name = entry.path().filename().string();
      if (name.find("_standin_kill") != std::string::npos) files.push_back(entry.path());
    }
    return files;
  }

  // Declared first and therefore destroyed last: the environment is put back while the application
  // and its folder still exist.
  PipelineApp p_;
  ScopedEnv env_;
  fs::path exe_;
  fs::path cache_;
  fs::path report_;
  std::string log_;
};

TEST_F(ProcessEvtc, StoresTheReportOfARealLogAndRefusesARenamedCopy) {
  // A group with a member who is not in the report is enough for the log to get its row in
  // evtc_group_match_state, which is counted below.
  p_.exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'Everyone', 1)");
  p_.exec("INSERT INTO group_members (group_id, account_name) SELECT 1, 'nobody.0000'");
  auto done = process(log_);
  ASSERT_TRUE(done) << done.error().message;

  auto hash = hash_file_blake3(log_);
  ASSERT_TRUE(hash);
  EXPECT_EQ(column("status", log_), "parsed");
  EXPECT_EQ(column("hash", log_), *hash);
  // The two bound columns hold the hash cut in two, so joining lower and upper in this order must
  // give the whole text again.
  EXPECT_EQ(column("hash_lower_bound", log_) + column("hash_upper_bound", log_), *hash);
  EXPECT_EQ(column("player_count", log_), "10");
  EXPECT_EQ(column("log_id", log_), "15438");
  EXPECT_EQ(column("start_time_unix", log_), "1587502358");
  EXPECT_EQ(column("gw2_build", log_), "158986");
  EXPECT_EQ(column("success", log_), "1");
  EXPECT_EQ(column("last_error", log_), "NULL");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtc_players WHERE evtc_hash = '" + *hash + "'"), 10);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtc_players WHERE evtc_hash = '" + *hash +
                      "' AND profession_id IS NOT NULL AND dps IS NOT NULL"),
            10);
  // The report's guilds are entered as pending work, which is why the guild worker is expected to
  // have been woken once further down.
  EXPECT_GT(p_.number("SELECT COUNT(*) FROM guilds WHERE status = 'pending'"), 0);
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtc_group_match_state WHERE path = '" + log_ + "'"), 1);
  // Neither output kept: the JSON was read and then removed, no HTML asked for.
  EXPECT_EQ(column("html_path", log_), "NULL");
  EXPECT_EQ(column("json_path", log_), "NULL");
  EXPECT_TRUE(cache_files().empty());
  // The row was announced as processing began, and not again for paths.
  EXPECT_EQ(row_events(log_), 1u);
  EXPECT_EQ(p_.engine().guild.generation(), 1u);
  EXPECT_EQ(p_.engine().upload.generation(), 0u);
  EXPECT_TRUE(p_.engine().tracked_children->copy().empty());

  // The same content under another name is a duplicate; the parser is not run.
  const std::string copy = add_log("renamed.zevtc");
  // The duplicate is found by comparing hashes, before the parser starts: the run count stays at 1
  // from the first log. The refusal is returned to the caller and not written to the row, so the
  // copy is still 'processing'.
  auto duplicate = process(copy);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "Duplicate log: same content already exists at '" + log_ + "'");
  EXPECT_EQ(parser_runs(), 1u);
  EXPECT_EQ(column("status", copy), "processing");

  // Processing the same path again is no duplicate.
  p_.exec("UPDATE evtcs SET status = 'processing' WHERE path = '" + log_ + "'");
  // The stored hash now belongs to this very path. The duplicate check must leave the row's own
  // path out, or no log could be parsed twice.
  auto again = process(log_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(column("status", log_), "parsed");
}

TEST_F(ProcessEvtc, RecentLogWithAutomaticUploadIsQueuedAndWakesTheUploader) {
  p_.set_setting("automaticUploadDpsReport", true);
  // Unsetting the variable matters: the report from SetUp is dated 2020, far too old to count as
  // recent.
  env_.set("EI_STANDIN_JSON", std::nullopt);  // the built-in report ends at the log's modification time
  fs::last_write_time(log_, fs::file_time_type::clock::now());
  auto done = process(log_);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(column("status", log_), "upload_queued");
  EXPECT_EQ(p_.engine().upload.generation(), 1u);
}

TEST_F(ProcessEvtc, FailuresBeforeTheParserRunsLeaveTheRowAndStartNoParser) {
  const std::string missing = (p_.dir() / "logs" / "missing.zevtc").string();
  auto failed = process(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Cannot read file for hashing: No such file or directory");

  const fs::path fifo = p_.dir() / "logs" / "pipe.zevtc";
  // Opening a pipe for reading blocks until a writer appears. The file type has to be checked
  // before the open, or this test would hang instead of getting an error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  failed = process(fifo.string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Cannot read file for hashing: not a regular file");

  EXPECT_EQ(parser_runs(), 0u);
}

TEST_F(ProcessEvtc, ParserFailuresArePassedOnUnchanged) {
  ScopedEnv env("EI_STANDIN_EXIT_CODE", "4");
  auto failed = process(log_);
  ASSERT_FALSE(failed);
  // rfind with position 0 tests for a prefix: the message must begin with this text and may go on
  // with further detail.
  EXPECT_EQ(failed.error().message.rfind("EI exited with exit status: 4 for '" + log_ + "'", 0), 0u)
      << failed.error().message;
  EXPECT_EQ(column("status", log_), "processing");
  // The hash is computed before the parser runs, for the duplicate check, but it is stored only
  // with a successful result. A failed log therefore does not block a later copy of itself.
  EXPECT_EQ(column("hash", log_), "NULL");
  EXPECT_TRUE(p_.engine().tracked_children->copy().empty());
}

TEST_F(ProcessEvtc, KeepsOutputsAsTheSettingsAndTheCallerSay) {
  struct Case {
    const char* name;
    ei_process::EiConfigKind kind;
    bool keep_outputs;
    bool keep_html;
    bool keep_json;
    bool html_recorded;
    bool json_recorded;
  };
  // The first case has both settings off and still keeps both files, because keep_outputs
  // overrules them. In the other two cases one setting is on and the other output must be gone.
  const Case cases[] = {
      {"manual processing keeps both", ei_process::EiConfigKind::Html, true, false, false, true, true},
      {"keepJson", ei_process::EiConfigKind::Json, false, false, true, false, true},
      {"keepHtml", ei_process::EiConfigKind::Json, false, true, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    p_.set_setting("keepHtml", c.keep_html);
    p_.set_setting("keepJson", c.keep_json);
    const std::string path = add_log("case" + std::to_string(n++) + ".zevtc");
    // All cases copy the same fixture, so without an added byte the second would be refused as a
    // duplicate. n has already been raised: case0 gets "1", case1 gets "2".
    std::ofstream(path, std::ios::app) << n;  // content of its own
    const size_t events_before = row_events(path);
    auto done = process(path, c.kind, c.keep_outputs);
    ASSERT_TRUE(done) << done.error().message;
    const std::string stem = fs::path(path).stem().string();
    const fs::path html = cache_ / (stem + "_standin_kill.html");
    const fs::path json = cache_ / (stem + "_standin_kill.json.gz");
    EXPECT_EQ(column("html_path", path), c.html_recorded ? html.string() : "NULL");
    EXPECT_EQ(column("json_path", path), c.json_recorded ? json.string() : "NULL");
    EXPECT_EQ(fs::exists(html), c.html_recorded);
    EXPECT_EQ(fs::exists(json), c.json_recorded);
    // A second announcement once the kept paths are recorded.
    EXPECT_EQ(row_events(path) - events_before, 2u);
    EXPECT_EQ(column("status", path), "parsed");
  }
}

TEST_F(ProcessEvtc, AReportThatCannotBeReadFollowsTheSameKeepRule) {
  // A truncated report: the parser writes it, the reader refuses it.
  const std::string whole = testing::read_file(report_);
  const fs::path truncated = p_.dir() / "truncated.json";
  // Half of the text can never be valid JSON, as its outermost object is not closed.
  testing::write_file(truncated, whole.substr(0, whole.size() / 2));
  ScopedEnv env("EI_STANDIN_JSON", truncated.string());
  struct Case {
    bool keep_html;
    bool keep_json;
  };
  const Case cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("keepHtml={} keepJson={}", c.keep_html, c.keep_json));
    p_.set_setting("keepHtml", c.keep_html);
    p_.set_setting("keepJson", c.keep_json);
    const std::string path = add_log("unreadable" + std::to_string(n++) + ".zevtc");
    std::ofstream(path, std::ios::app) << n;  // content of its own
    auto failed = process(path);
    ASSERT_FALSE(failed);
    const std::string stem = fs::path(path).stem().string();
    // A file can stay on disk although the processing failed, but its path is not recorded: both
    // path columns stay NULL in all four combinations.
    EXPECT_EQ(fs::exists(cache_ / (stem + "_standin_kill.html")), c.keep_html);
    EXPECT_EQ(fs::exists(cache_ / (stem + "_standin_kill.json.gz")), c.keep_json);
    EXPECT_EQ(column("html_path", path), "NULL");
    EXPECT_EQ(column("json_path", path), "NULL");
    EXPECT_EQ(column("status", path), "processing");
  }
}

TEST_F(ProcessEvtc, JsonReportedWhereNothingIsIsReadFromTheCacheFolder) {
  // The parser writes into the cache folder but names a folder that does not exist.
  ScopedEnv env("EI_STANDIN_REPORT_DIR", (p_.dir() / "gone").string());
  auto done = process(log_, ei_process::EiConfigKind::Json, true);
  ASSERT_TRUE(done) << done.error().message;
  // The recorded path is where the file was found, not the folder the parser named. The lookup
  // keeps the file name and replaces the folder.
  EXPECT_EQ(column("json_path", log_), (cache_ / "vg-20200421_standin_kill.json.gz").string());
  EXPECT_EQ(column("player_count", log_), "10");
}

TEST_F(ProcessEvtc, OutputsOutsideTheCacheFolderAreNeitherReadNorDeleted) {
  // The parser names files in a folder of the user's that hold other data.
  const fs::path elsewhere = p_.dir() / "documents";
  // Unlike in the test above, the reported files exist. Their content is no gzip data, so reading
  // one would give a decompression error instead of the "no JSON" message expected below.
  testing::write_file(elsewhere / "vg-20200421_standin_kill.json.gz", "precious");
  testing::write_file(elsewhere / "vg-20200421_standin_kill.html", "precious");
  p_.set_setting("keepHtml", true);
  ScopedEnv env("EI_STANDIN_REPORT_DIR", elsewhere.string());
  auto failed = process(log_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "EI produced no JSON for '" + log_ + "'");
  EXPECT_EQ(testing::read_file(elsewhere / "vg-20200421_standin_kill.json.gz"), "precious");
  EXPECT_EQ(testing::read_file(elsewhere / "vg-20200421_standin_kill.html"), "precious");
  EXPECT_EQ(column("status", log_), "processing");
}

TEST_F(ProcessEvtc, MissingHtmlIsNotRecordedAndForeignHtmlIsLeftAlone) {
  // A parser that reports an HTML output it never wrote, beside a real JSON output.
  const fs::path json = cache_ / "fight.json";
  fs::create_directories(cache_);
  fs::copy_file(report_, json);
  const fs::path html_missing = cache_ / "fight.html";
  const fs::path script = p_.dir() / "reporting-parser";
  // The script prints just the result line that the real parser would print. Its third argument is
  // the log path and goes into fileName; the listed files are taken from generatedFiles.
  testing::write_file(script, "#!/bin/sh\necho 'Processed - {\"fileName\":\"'\"$3\"'\",\"parsed\":true,"
                              "\"generatedFiles\":[\"" + html_missing.string() + "\",\"" + json.string() + "\"]}'\n");
  fs::permissions(script, fs::perms::owner_all);
  auto done = process(log_, ei_process::EiConfigKind::Html, true, script);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(column("html_path", log_), "NULL");
  EXPECT_EQ(column("json_path", log_), json.string());

  // An HTML output outside the cache folder is not deleted when not kept.
  const fs::path foreign_html = p_.dir() / "notes.html";
  testing::write_file(foreign_html, "mine");
  testing::write_file(script, "#!/bin/sh\necho 'Processed - {\"fileName\":\"'\"$3\"'\",\"parsed\":true,"
                              "\"generatedFiles\":[\"" + foreign_html.string() + "\",\"" + json.string() + "\"]}'\n");
  p_.exec("UPDATE evtcs SET status = 'processing' WHERE path = '" + log_ + "'");
  // The second run keeps nothing, so both reported files are candidates for deletion. The JSON
  // inside the cache folder goes and the HTML outside it stays.
  done = process(log_, ei_process::EiConfigKind::Json, false, script);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(testing::read_file(foreign_html), "mine");
  EXPECT_FALSE(fs::exists(json));  // ours, not kept: deleted after reading
}

// The tracked-children map while a parser runs, and a signal sent through it
// the way the memory watchdog does.
TEST_F(ProcessEvtc, TrackedParserCanBeSignalledAndLeavesTheMapWhenItEnds) {
  ScopedEnv env("EI_STANDIN_HANG", "1");
  auto tracked = p_.engine().tracked_children;
  // Polls because the parser appears in the map some time after the run has begun. It gives up
  // after 1000 waits of 10 ms, about ten seconds. The map is a parameter, so the coroutine frame
  // owns its own reference.
  auto kill_when_tracked = [](std::shared_ptr<TrackedChildren> children) -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (int i = 0; i < 1000; ++i) {
      auto seen = children->copy();
      if (!seen.empty()) co_return signal_tracked_child(*children, seen.begin()->first, SIGKILL);
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return false;
  };
  auto both = [&]() -> asio::awaitable<std::tuple<Result<ei_process::EiRunOutput>, bool>> {
    using namespace asio::experimental::awaitable_operators;
    // The && operator runs both coroutines together and waits for both. The hanging parser ends
    // only through the signal, so running them one after the other would never finish.
    co_return co_await (run_elite_insights(log_, tracked, exe_, config(ei_process::EiConfigKind::Json)) &&
                        kill_when_tracked(tracked));
  };
  auto [run, killed] = p_.app().runtime().block_on(both());
  EXPECT_TRUE(killed);
  ASSERT_FALSE(run);
  EXPECT_NE(run.error().message.find("signal: 9 (SIGKILL)"), std::string::npos) << run.error().message;
  EXPECT_TRUE(tracked->copy().empty());
  // Process 1 exists but was never started by the engine, so the call must refuse it without
  // sending anything.
  EXPECT_FALSE(signal_tracked_child(*tracked, 1, SIGKILL));  // only tracked ids are signalled
}

}  // namespace
}  // namespace brenk::engine
