// tests/shell/manual_test.cpp
// engine_queue_file and engine_process_file against a real brenk.db and the
// stand-in parser.
#include <filesystem>

#include <gtest/gtest.h>

#include "local_logs/local_logs.h"
#include "shell/manual.h"
#include "testing/ei_standin.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"

namespace brenk::shell {
namespace {

using local_logs::enqueue_log_file;
using local_logs::upsert_discovered_evtc;

namespace fs = std::filesystem;
using testing::PipelineApp;

// gtest builds a new fixture for each test, so each test gets its own p_ and starts without the
// rows, settings and recorded events of the tests before it.
class ManualCommands : public ::testing::Test {
 protected:
  // The default contents are nine bytes long. The returned string is both the argument for the
  // commands and the key by which row() finds the log again.
  std::string make_log(const std::string& name, std::string_view contents = "EVTC-1234") {
    const fs::path path = p_.dir() / "logs" / name;
    testing::write_file(path, contents);
    return path.string();
  }
  // "status size retry_count last_error" of the row, or "<no row>".
  std::string row(const std::string& path) {
    // In SQL, NULL joined with || makes the whole text NULL, so each nullable column goes through
    // COALESCE first. A fifth part, start_time_unix, ends the text: a new nine-byte log reads
    // "discovered 9 0 null null".
    auto stmt = p_.db().prepare_uncached(
        "SELECT status || ' ' || COALESCE(file_size_bytes, 'null') || ' ' || retry_count || ' ' || "
        "COALESCE(last_error, 'null') || ' ' || COALESCE(start_time_unix, 'null') FROM evtcs WHERE path = ?");
    stmt->bind(1, path);
    auto found = stmt->step();
    // step() can fail, or succeed without finding a row; both cases give "<no row>", so a failed
    // query shows up as a mismatch and not as a crash.
    return found && *found ? stmt->column_text(0) : std::string("<no row>");
  }
  size_t row_events_for(const std::string& path) {
    size_t n = 0;
    // The sink keeps what it recorded earlier in the test, so the count covers all events for this
    // path so far. A caller that expects exactly one must use a path of its own.
    for (const auto& event : p_.sink().payloads("local_logs:row_updated")) n += event["path"] == path ? 1 : 0;
    return n;
  }
  // As a base class member this is built before anything in a derived fixture, which lets derived
  // members take their paths from it.
  PipelineApp p_;
};

TEST_F(ManualCommands, QueueFileMovesEachStatusAsTheTableSays) {
  struct Case {
    const char* before;  // nullptr: no row
    // When true, the row starts with size 7 while the file on disk has 9 bytes, so the size in the
    // expected text shows whether the stored value was kept or the file was measured.
    bool known_size;
    bool upload;
    const char* after;
  };
  // Only "parsed", "failed" and "discovered" rows are affected: they end as "discovered", except
  // that "parsed" with upload becomes "upload_queued". Rows in the other statuses keep theirs.
  // Retry count 2, error "e" and start time 100 survive in each case, even on the way back to
  // "discovered". A missing size is filled with 9, a known 7 stays.
  const Case cases[] = {
      {nullptr, false, false, "discovered 9 0 null null"},
      {nullptr, false, true, "discovered 9 0 null null"},
      {"parsed", false, false, "discovered 9 2 e 100"},
      {"parsed", true, true, "upload_queued 7 2 e 100"},
      {"failed", true, false, "discovered 7 2 e 100"},
      {"failed", false, true, "discovered 9 2 e 100"},
      {"discovered", true, true, "discovered 7 2 e 100"},
      {"processing", false, false, "processing 9 2 e 100"},
      {"upload_queued", true, false, "upload_queued 7 2 e 100"},
      {"uploaded", true, false, "uploaded 7 2 e 100"},
      {"uploaded", true, true, "uploaded 7 2 e 100"},
      {"server_only", false, true, "server_only 9 2 e 100"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A separate file for each case keeps the rows apart and lets the event count below start from
    // zero.
    const std::string path = make_log(fmt::format("case{}.zevtc", n++), "123456789");
    SCOPED_TRACE(fmt::format("{} upload={}", c.before ? c.before : "(none)", c.upload));
    if (c.before) {
      auto stmt = p_.db().prepare_uncached(
          "INSERT INTO evtcs (path, status, file_size_bytes, retry_count, last_error, start_time_unix) "
          "VALUES (?, ?, ?, 2, 'e', 100)");
      // nullopt is stored as NULL, the state in which the command has to fill in the size from the
      // file.
      stmt->bind(1, path).bind(2, c.before).bind(3, c.known_size ? std::optional<int64_t>(7) : std::nullopt);
      ASSERT_TRUE(stmt->run().has_value());
    }
    // Both generations are read just before the call, since they keep growing over the cases and
    // only the difference says what this call signalled.
    const uint64_t queue_before = p_.engine().queue.generation();
    const uint64_t upload_before = p_.engine().upload.generation();
    auto answer = p_.call("engine_queue_file", {{"path", path}, {"upload", c.upload}});
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(*answer, nullptr);
    EXPECT_EQ(row(path), c.after);
    // One event is expected even where the status stays as it was, as for "processing" or
    // "uploaded".
    EXPECT_EQ(row_events_for(path), 1u);
    EXPECT_GT(p_.engine().queue.generation(), queue_before);
    // The upload signal follows the request and not the outcome: a "failed" log queued with upload
    // ends as "discovered", yet the upload generation still rises by one.
    EXPECT_EQ(p_.engine().upload.generation() - upload_before, c.upload ? 1u : 0u);
  }
}

TEST_F(ManualCommands, OnlyAnExistingRegularFileIsAccepted) {
  const std::string missing = (p_.dir() / "logs" / "missing.zevtc").string();
  // The folder carries the log extension, so a check of the name alone would let it through.
  fs::create_directories(p_.dir() / "logs" / "folder.zevtc");
  const std::string folder = (p_.dir() / "logs" / "folder.zevtc").string();
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  // The same table serves both commands. The first three texts are complete, while the last two
  // keep {0} for the command name, which the loop below fills in. The paths in the finished texts
  // therefore must not contain braces, as they go through the formatter a second time.
  const Case cases[] = {
      {{{"path", missing}, {"upload", false}}, fmt::format("File not found: '{}'", missing)},
      {{{"path", folder}, {"upload", false}}, fmt::format("Not a regular file: '{}'", folder)},
      {{{"path", ""}, {"upload", false}}, "File not found: ''"},
      {{{"path", missing}}, "invalid args `upload` for command `{0}`: command {0} missing required key upload"},
      {{{"path", 5}, {"upload", false}},
       "invalid args `path` for command `{0}`: invalid type: integer `5`, expected a string"},
  };
  for (const char* command : {"engine_queue_file", "engine_process_file"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{} {}", command, c.args.dump()));
      auto answer = p_.call(command, c.args);
      ASSERT_FALSE(answer.has_value());
      // fmt::runtime is needed because the pattern comes from the table and cannot be checked at
      // compile time.
      EXPECT_EQ(answer.error().message, fmt::format(fmt::runtime(c.error), command));
    }
  }
  // A refused path must not leave a row behind, whichever of the two commands refused it.
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs"), 0);
}

TEST_F(ManualCommands, APathHoldingANulIsRefusedBeforeAnythingRuns) {
  // The part before the NUL names a real log and a real folder: a check
  // that stops at the NUL would pass.
  const std::string log = make_log("real.zevtc");
  const std::string folder = (p_.dir() / "logs").string();
  // The explicit length matters: built from the literal alone, the string would end at the NUL and
  // be empty, and the cases below would pass perfectly good paths.
  const std::string nul("\0", 1);
  struct Case {
    const char* command;
    nlohmann::json args;
  };
  const Case cases[] = {
      {"engine_queue_file", {{"path", log + nul + ".txt"}, {"upload", false}}},
      {"engine_process_file", {{"path", log + nul + ".txt"}, {"upload", true}}},
      {"files_scan_zevtc", {{"scanDir", folder + nul + "/elsewhere"}}},
      {"files_directory_exists", {{"path", folder + nul + "x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = p_.call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error().message, "Invalid path: contains a NUL character");
  }
  // No row and no event show that the refusal came before the database was touched.
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs"), 0);
  EXPECT_TRUE(p_.sink().payloads("local_logs:row_updated").empty());
}

TEST_F(ManualCommands, ARelativeNameIsStoredAndParsedAsAnAbsolutePath) {
  // A name that a parser would read as an option if it got it as it is.
  const fs::path here = fs::current_path() / "-h-queue.zevtc";
  // A relative name is resolved against the working directory of the test process, so the file has
  // to be there and not under p_.dir().
  testing::write_file(here, "EVTC");
  auto answer = p_.call("engine_queue_file", {{"path", "-h-queue.zevtc"}, {"upload", false}});
  // Removed before the assertions, because a failing ASSERT leaves the test at once and the file
  // would stay in the working directory.
  fs::remove(here);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // The row is found under the absolute path, with the four bytes of "EVTC" as its size. The count
  // below shows that no second row exists under the relative name.
  EXPECT_EQ(row(here.string()), "discovered 4 0 null null");
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs"), 1);
}

}  // namespace
}  // namespace brenk::shell

namespace brenk::shell {
namespace {

class ProcessFile : public ManualCommands {
 protected:
  ProcessFile() {
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    fs::create_directories(p_.dir() / "cache");
    p_.set_setting("logDataCacheDirectory", (p_.dir() / "cache").string());
    // One manual target is on and the other off, so a call with upload set is accepted and leads
    // to a single upload run, the one with ei-dps-report.conf.
    p_.set_setting("manualUploadDpsReport", true);
    p_.set_setting("manualUploadToWingman", false);
  }
  // A column name cannot be bound as a parameter, so it is formatted into the SQL; pass only fixed
  // names. A NULL value gives "<null>", which stays distinct from "<no row>".
  std::string text(const std::string& path, std::string_view column) {
    auto stmt =
        p_.db().prepare_uncached(fmt::format("SELECT COALESCE({}, '<null>') FROM evtcs WHERE path = ?", column));
    stmt->bind(1, path);
    auto found = stmt->step();
    return found && *found ? stmt->column_text(0) : std::string("<no row>");
  }
  // The configuration file name of each parser run, in order.
  std::vector<std::string> runs() {
    std::vector<std::string> names;
    // The record file is never cleared within a test, so the list covers all runs since the
    // fixture was built. Only the file name is kept, as the folder differs from test to test.
    for (const auto& run : testing::read_ei_standin_records(record_)) {
      names.push_back(fs::path(run["configPath"].get<std::string>()).filename().string());
    }
    return names;
  }
  Result<app::Json> process(const std::string& path, bool upload) {
    return p_.call("engine_process_file", {{"path", path}, {"upload", upload}});
  }
  // Must stay above env_: members are initialised in the order of their declaration, and env_
  // reads this path.
  const fs::path record_ = p_.dir() / "runs.jsonl";
  testing::ScopedEnv env_{"EI_STANDIN_RECORD", record_.string()};
};

TEST_F(ProcessFile, ANewFileIsParsedAtOnceWithTheHtmlConfiguration) {
  const std::string path = make_log("20240101-120000.zevtc");
  auto answer = process(path, false);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(*answer, nullptr);
  EXPECT_EQ(text(path, "status"), "parsed");
  EXPECT_NE(text(path, "html_path"), "<null>");
  // A stored path is not enough; the report it names has to exist on disk.
  EXPECT_TRUE(fs::exists(text(path, "html_path")));
  // A single run also shows that nothing was uploaded, since an upload would add a run with
  // ei-dps-report.conf.
  EXPECT_EQ(runs(), std::vector<std::string>{"ei-html.conf"});
}

TEST_F(ProcessFile, ARelativeNameReachesTheParserAsAnAbsolutePath) {
  // "-h" first on a parser's command line would be read as an option.
  const fs::path here = fs::current_path() / "-h-process.zevtc";
  testing::write_file(here, "EVTC-relative");
  auto answer = process("-h-process.zevtc", false);
  fs::remove(here);
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto records = testing::read_ei_standin_records(record_);
  ASSERT_EQ(records.size(), 1u);
  // The log is the last argument on the parser's command line, and it must be the absolute path.
  // The loop below makes sure that the name as typed is not passed in another position as well.
  EXPECT_EQ(records[0]["argv"].back(), here.string());
  for (const auto& arg : records[0]["argv"]) EXPECT_NE(arg, "-h-process.zevtc");
  EXPECT_EQ(text(here.string(), "status"), "parsed");
}

TEST_F(ProcessFile, UploadOfAParsedOrQueuedLogSkipsTheParse) {
  for (const char* before : {"parsed", "upload_queued"}) {
    SCOPED_TRACE(before);
    const std::string path = make_log(fmt::format("{}.zevtc", before));
    p_.exec(fmt::format("INSERT INTO evtcs (path, status) VALUES ('{}', '{}')", path, before));
    auto answer = process(path, true);
    ASSERT_TRUE(answer.has_value()) << answer.error().message;
    EXPECT_EQ(text(path, "status"), "uploaded");
    EXPECT_EQ(text(path, "dps_report_url"), "https://dps.report/sTnd-" + std::string(before));
  }
  // One upload run for each round and no ei-html.conf among them: neither log was parsed again.
  EXPECT_EQ(runs(), (std::vector<std::string>{"ei-dps-report.conf", "ei-dps-report.conf"}));
}

TEST_F(ProcessFile, ALogTheProcessingQueuesForUploadIsUploadedBeforeTheAnswer) {
  // The call below asks for no upload, so the upload run can only come from this setting.
  p_.set_setting("automaticUploadDpsReport", true);
  const std::string path = make_log("fresh.zevtc");
  ASSERT_TRUE(process(path, false).has_value());
  EXPECT_EQ(text(path, "status"), "uploaded");
  EXPECT_EQ(runs(), (std::vector<std::string>{"ei-html.conf", "ei-dps-report.conf"}));
}

TEST_F(ProcessFile, UploadAskedOnAFailedLogParsesThenUploads) {
  const std::string path = make_log("failed.zevtc");
  p_.exec(fmt::format("INSERT INTO evtcs (path, status, last_error) VALUES ('{}', 'failed', 'old')", path));
  ASSERT_TRUE(process(path, true).has_value());
  EXPECT_EQ(text(path, "status"), "uploaded");
  EXPECT_EQ(runs(), (std::vector<std::string>{"ei-html.conf", "ei-dps-report.conf"}));
}

TEST_F(ProcessFile, FailuresAnswerWithTheirTextAndLeaveTheRowQueued) {
  // Has to exist before the failing call, so that the error line is caught.
  testing::LogCapture logs(p_.app());
  const std::string path = make_log("a.zevtc");
  // Uploads asked while both manual settings are off: nothing happens.
  p_.set_setting("manualUploadDpsReport", false);
  // The constructor already switched Wingman off, so with DPS.Report off too there is no target
  // left. The refusal comes before the log is queued, hence no row.
  auto refused = process(path, true);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "Manual uploads are disabled for DPS.Report and GW2 Wingman");
  EXPECT_EQ(text(path, "status"), "<no row>");

  // The parser reports the fight unparsed.
  {
    // The inner block limits the forced failure to this one call.
    testing::ScopedEnv parse_fail("EI_STANDIN_PARSE_FAIL", "1");
    auto failed = process(path, false);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("Fight is too short"), std::string::npos) << failed.error().message;
    EXPECT_EQ(text(path, "status"), "discovered");
    // The log line carries the same text as the answer, and it is written exactly once.
    EXPECT_EQ(logs.count(fmt::format("[ERROR] [engine_process_file] Failed for '{}': {}", path,
                                     failed.error().message)),
              1u);
  }

  // No parser installed: the row is there all the same.
  fs::remove(p_.data_dir() / "EliteInsights" / testing::kEiExecutableName);
  const std::string other = make_log("b.zevtc");
  auto missing = process(other, false);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Elite Insights is not installed. Please install it from Settings.");
  EXPECT_EQ(text(other, "status"), "discovered");
  // Only the forced failure reached the parser; neither the refused upload nor the call without a
  // parser started a run.
  EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace brenk::shell
