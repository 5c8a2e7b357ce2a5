// tests/local_logs/html_commands_test.cpp
// local_logs_get_html and local_logs_open_html over a real brenk.db, the
// stand-in parser and a download host on 127.0.0.1: a report found, made
// again or fetched back; a log without its source kept whole.
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "app/services.h"
#include "fake_services.h"
#include "local_logs/html_report.h"
#include "testing/ei_standin.h"
#include "support/http.h"
#include "testing/log_capture.h"
#include "support/opener.h"
#include "testing/pipeline_app.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Has the length and case a download requires; a shorter hash such as the "c" used further down is
// enough for a row that never gets as far as a download.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kZip = std::string("PK\x03\x04", 4) + std::string(2048, 'z');
// Written out in full here, so that a change to the style element put into reports has to be made
// on purpose in the tests as well.
const std::string kOverride =
    "<style>body{background-color:#141a16!important;padding-top:3rem!important;}</style>";
// Both texts share the prefix LOG_SOURCE_MISSING with the "source zevtc not found" answer and
// differ in what is lacking: first the hash, then the address to download from.
const std::string kNoHash = "LOG_SOURCE_MISSING: no local source file and no server hash available";
const std::string kNoCdn = "LOG_SOURCE_MISSING: no local source file and no CDN URL provided";

class HtmlReportCommands : public ::testing::Test {
 protected:
  HtmlReportCommands() : env_("EI_STANDIN_RECORD", (p_.dir() / "runs.jsonl").string()) {
    app::set_http(p_.app(), std::make_shared<http::Client>(http::ClientOptions{.loopback_only = true}));
    testing::install_ei_standin(p_.data_dir() / "EliteInsights");
    library_ = p_.dir() / "library";
    cache_ = p_.dir() / "cache";
    fs::create_directories(library_);
    fs::create_directories(cache_);
    p_.set_setting("scanDirectories", json::array({library_.string()}));
    p_.set_setting("logDataCacheDirectory", cache_.string());
    p_.exec("INSERT INTO tags (tag_id, name) VALUES ('t1', 'raid')");
  }

  std::string make_file(const fs::path& path, std::string_view text) {
    testing::write_file(path, text);
    return path.string();
  }
  // A null status or an empty optional is stored as NULL, which the tests need for rows that never
  // had a hash or a report. The row always gets tag t1, so a lost or moved tag can be noticed. A
  // failed assertion in here leaves this helper but not the calling test.
  void insert(const std::string& path, const char* status, std::optional<std::string> hash,
              std::optional<std::string> html, std::optional<std::string> json_path) {
    auto stmt = p_.db().prepare_uncached(
        "INSERT INTO evtcs (path, status, hash, html_path, json_path, dps_report_url) VALUES (?, ?, ?, ?, ?, "
        "'https://dps.report/x')");
    stmt->bind_all(path, status ? std::optional<std::string>(status) : std::nullopt, hash, html, json_path);
    ASSERT_TRUE(stmt->run().has_value());
    p_.exec("INSERT INTO evtc_tags (path, tag_id) VALUES ('" + path + "', 't1')");
  }
  // Without an address the key is left out of the arguments altogether and not sent as null. That
  // is how the "no CDN URL provided" case is reached.
  Result<app::Json> get_html(const std::string& path, std::optional<std::string> cdn = std::nullopt) {
    json args = {{"path", path}};
    if (cdn) args["cdnUrl"] = *cdn;
    return p_.call("local_logs_get_html", args);
  }
  // One record is read per parser run, so the number of records is the number of parses so far in
  // this test.
  size_t parser_runs() { return testing::read_ei_standin_records(p_.dir() / "runs.jsonl").size(); }
  // Every row of both tables, for "nothing changed".
  std::string library_rows() {
    // Each nullable column goes through COALESCE because joining NULL with || gives NULL, and
    // group_concat skips NULL values. Without it a row with a single empty column would vanish
    // from the snapshot and a change to it would go unseen. The inner ORDER BY keeps two snapshots
    // comparable.
    return p_.text(
               "SELECT group_concat(path || '|' || COALESCE(status, '-') || '|' || COALESCE(hash, '-') || '|' || "
               "COALESCE(html_path, '-') || '|' || COALESCE(json_path, '-') || '|' || COALESCE(dps_report_url, '-'), "
               "';') FROM (SELECT * FROM evtcs ORDER BY path)") +
           " tags " + p_.text("SELECT group_concat(path || ':' || tag_id, ',') FROM (SELECT * FROM evtc_tags ORDER BY path)");
  }
  std::string stored_html(const std::string& path) {
    return p_.text("SELECT html_path FROM evtcs WHERE path = '" + path + "'");
  }

  // Must stay ahead of env_, since members are built in order of declaration and env_ needs
  // p_.dir() when it is built.
  testing::PipelineApp p_;
  testing::ScopedEnv env_;
  fake::FakeServices host_;
  fs::path library_;
  fs::path cache_;
};

TEST_F(HtmlReportCommands, AGoneReportIsParsedAgainAndServedSelfContained) {
  const std::string log = make_file(library_ / "20240612-201530.zevtc", "EVTC stand-in input");
  // The row claims to be parsed, but the report it names does not exist. The source file does, so
  // the report can be made again.
  insert(log, "parsed", std::nullopt, "/gone/report.html", std::nullopt);

  // Two rounds show that the path written back by the first parse is treated like the original one
  // once its file is gone again. The round number doubles as the expected number of parser runs.
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    auto answer = get_html(log);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(parser_runs(), static_cast<size_t>(round));
    // Read after the call, because the parse replaces "/gone/report.html" in the row with the path
    // of the new report.
    const std::string html = stored_html(log);
    ASSERT_TRUE(fs::exists(html)) << html;
    const std::string content = (*answer)["content"].get<std::string>();
    EXPECT_EQ(answer->size(), 1u);
    // Both of the parser's assets are inside, and no file URL is left.
    EXPECT_NE(content.find("<style>body{font-family:sans-serif}\n</style>"), std::string::npos) << content;
    EXPECT_NE(content.find("<script >window.eiStandin=true;\n</script>"), std::string::npos) << content;
    EXPECT_EQ(content.find("ei-standin."), std::string::npos) << content;
    // The base element points to the folder of the new report, not to the library or the source.
    // Style override and base stand in this order directly before the end of the head.
    const std::string base = "<base href=\"" + *directory_file_url(fs::path(html).parent_path().string()) + "\">";
    EXPECT_NE(content.find(kOverride + base + "</head>"), std::string::npos) << content;
    // The next round finds the report gone again.
    fs::remove(html);
  }

  // A report that is there is served as it is, with no parse.
  ASSERT_TRUE(get_html(log));
  ASSERT_TRUE(get_html(log));
  // The loop made two runs and ended by removing the report. The first call after it therefore
  // parsed a third time, and the second found the file and added nothing.
  EXPECT_EQ(parser_runs(), 3u);
}

TEST_F(HtmlReportCommands, APresentReportIsServedWithoutLookingAtStatusHashOrSource) {
  const std::string report = make_file(cache_ / "kept.html", "<html><head></head><body>kept</body></html>");
  // With its report missing, this row would end in an error: it is server_only, has no hash, and
  // its source is gone. The present report has to be found before any of that is looked at.
  insert("/gone/a.zevtc", "server_only", std::nullopt, report, std::nullopt);
  auto answer = get_html("/gone/a.zevtc");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)["content"], "<html><head>" + kOverride + "<base href=\"" +
                                      *directory_file_url(cache_.string()) +
                                      "\"></head><body>kept</body></html>");
  EXPECT_EQ(parser_runs(), 0u);
  EXPECT_TRUE(host_.seen().empty());
}

TEST_F(HtmlReportCommands, ALogWithoutItsSourceAnswersAndKeepsEveryRowAndFile) {
  const std::string json_out = make_file(cache_ / "b.json", "{}");
  // Each row fails at a different point. Row a has no hash, row b has a hash but gets no address,
  // row c is not server_only so its source file is what counts, and row d has no status at all and
  // is treated like c.
  insert("/gone/a.zevtc", "server_only", std::nullopt, "/gone/a.html", std::nullopt);
  insert("/gone/b.zevtc", "server_only", kHash, "/gone/b.html", json_out);
  insert("/gone/c.zevtc", "uploaded", "c", "/gone/c.html", json_out);
  insert("/gone/d.zevtc", nullptr, std::nullopt, std::nullopt, std::nullopt);
  const std::string before = library_rows();
  struct Case {
    std::string path;
    std::optional<std::string> cdn;
    std::string error;
  };
  // Rows a and c are given a working address on purpose. Row a still fails for want of a hash, and
  // row c never tries a download, so the host must not have been asked once by the end.
  const Case cases[] = {
      {"/gone/none.zevtc", std::nullopt, "no rows returned by a query that expected to return at least one row"},
      {"/gone/a.zevtc", host_.base(), kNoHash},
      {"/gone/b.zevtc", std::nullopt, kNoCdn},
      {"/gone/c.zevtc", host_.base(), "LOG_SOURCE_MISSING: source zevtc not found at '/gone/c.zevtc'"},
      {"/gone/d.zevtc", std::nullopt, "LOG_SOURCE_MISSING: source zevtc not found at '/gone/d.zevtc'"},
  };
  // Both commands must give the same answer for the same row, since opening a report first has to
  // obtain it in the same way.
  for (const char* command : {"local_logs_get_html", "local_logs_open_html"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(command) + " " + c.path);
      json args = {{"path", c.path}};
      if (c.cdn) args["cdnUrl"] = *c.cdn;
      auto answer = p_.call(command, args);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, c.error);
      // Compared after every call, so that the first command to alter a row is named by the trace.
      EXPECT_EQ(library_rows(), before);
      EXPECT_TRUE(fs::exists(json_out));
    }
  }
  EXPECT_TRUE(p_.sink().payloads("local_logs:row_deleted").empty());
  EXPECT_TRUE(host_.seen().empty());
  EXPECT_EQ(parser_runs(), 0u);
}

TEST_F(HtmlReportCommands, AServerOnlyLogIsFetchedBackThenParsedAndServed) {
  // The file exists at the row's path, yet the status server_only decides: the log is downloaded
  // and this file is left aside.
  const std::string requested = make_file(library_ / "old.zevtc", "a file at the old path is not used");
  insert(requested, "server_only", kHash, std::nullopt, std::nullopt);
  const std::string address = "/evtc/" + kHash + ".zevtc";

  // A failed download changes nothing.
  host_.set(address, fake::Reply::status_only(404));
  // The download error is passed on word for word, without a prefix from the report command.
  auto missing = get_html(requested, host_.base());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Server returned 404 Not Found for " + host_.base() + address);
  EXPECT_EQ(p_.text("SELECT status FROM evtcs WHERE path = '" + requested + "'"), "server_only");
  EXPECT_EQ(parser_runs(), 0u);

  fake::Reply zip;
  zip.body = kZip;
  host_.set(address, zip);
  auto answer = get_html(requested, host_.base());
  ASSERT_TRUE(answer) << answer.error().message;
  const std::string downloaded = (library_ / "downloaded-zevtc" / (kHash + ".zevtc")).string();
  EXPECT_EQ(testing::read_file(downloaded), kZip);
  auto runs = testing::read_ei_standin_records(p_.dir() / "runs.jsonl");
  ASSERT_EQ(runs.size(), 1u);
  // The log is the last argument the parser gets. It must be the downloaded file, because the row
  // has moved there before the parse begins.
  EXPECT_EQ(runs[0]["argv"].back(), downloaded);
  // The row was moved, not copied, so nothing is left under the path that was asked for. The
  // answer still reaches the caller, who knows only that old path.
  EXPECT_EQ(p_.number("SELECT count(*) FROM evtcs WHERE path = '" + requested + "'"), 0);
  EXPECT_EQ(p_.text("SELECT group_concat(path || ':' || tag_id) FROM evtc_tags"), downloaded + ":t1");
  EXPECT_NE((*answer)["content"].get<std::string>().find("Stand-in report of"), std::string::npos);
  // One request for the 404 and one for the zip: the failed attempt was not repeated behind the
  // scenes.
  EXPECT_EQ(host_.seen(address).size(), 2u);
}

TEST_F(HtmlReportCommands, AReportThatIsNotARegularFileIsRefusedAtOnce) {
  const fs::path fifo = cache_ / "fifo.html";
  // Opening a FIFO for reading normally waits until somebody opens it for writing, and nobody does
  // here. A reader that opened it plainly would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  insert("/logs/f.zevtc", "parsed", std::nullopt, fifo.string(), std::nullopt);
  auto answer = get_html("/logs/f.zevtc");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Not a regular file");
}

// Keeps what it was asked to open, and whether the command had logged its
// line by then.
class RecordingOpener final : public FileOpener {
 public:
  // Only a reference is kept and it is used in each open_file call, so the capture has to live
  // until the last report has been opened.
  explicit RecordingOpener(const testing::LogCapture& logs) : logs_(logs) {}
  Status open_file(const std::string& path) override {
    std::lock_guard lock(mutex_);
    opened.push_back(path);
    // The count must be exactly one at this moment. Zero means the line comes after the opening,
    // and two would mean it was logged twice.
    logged_first.push_back(logs_.count("[open_html] Opening '" + path + "'") == 1);
    if (!failure.empty()) return fail("{}", failure);
    return {};
  }
  std::vector<std::string> opened;
  std::vector<bool> logged_first;
  // Empty means that opening succeeds. A test sets the text to make later calls fail; the path is
  // recorded either way.
  std::string failure;

 private:
  const testing::LogCapture& logs_;
  // Guards the vectors while open_file runs. The tests read them without the lock, after the call
  // has returned.
  std::mutex mutex_;
};

TEST_F(HtmlReportCommands, OpenHandsOnlyARegularHtmlReportToTheDesktop) {
  testing::LogCapture logs(p_.app());
  auto opener = std::make_shared<RecordingOpener>(logs);
  // Registered under the interface type, which is how the command can find it without knowing this
  // class.
  p_.app().manage<FileOpener>(opener);
  const std::string log = make_file(library_ / "20240612-201530.zevtc", "EVTC stand-in input");
  insert(log, "parsed", std::nullopt, std::nullopt, std::nullopt);

  // Produced by a parse, then opened: the line comes first.
  auto opened = p_.call("local_logs_open_html", {{"path", log}});
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(*opened, app::Json(nullptr));
  ASSERT_EQ(opener->opened.size(), 1u);
  // The row had no report path before the call, so this also shows that the path stored by the
  // parse is the one handed on.
  EXPECT_EQ(opener->opened[0], stored_html(log));
  EXPECT_TRUE(opener->logged_first[0]);
  EXPECT_EQ(logs.count("[INFO] [open_html] Opening '" + stored_html(log) + "'"), 1u);

  // Rows that name something else than a report.
  const std::string json_out = make_file(cache_ / "out.json", "{}");
  fs::create_directories(cache_ / "folder.html");
  insert("/logs/j.zevtc", "parsed", std::nullopt, json_out, std::nullopt);
  insert("/logs/d.zevtc", "parsed", std::nullopt, (cache_ / "folder.html").string(), std::nullopt);
  // Each row breaks one half of the rule: out.json is a regular file with the wrong extension, and
  // folder.html has the right extension but is a directory.
  for (const auto& [path, named] : {std::pair<std::string, std::string>{"/logs/j.zevtc", json_out},
                                    {"/logs/d.zevtc", (cache_ / "folder.html").string()}}) {
    SCOPED_TRACE(path);
    auto refused = p_.call("local_logs_open_html", {{"path", path}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Failed to open HTML: '" + named + "' is not a regular .html file");
  }
  // Still the one path from the first opening, so the two refusals were made before the opener was
  // called.
  EXPECT_EQ(opener->opened.size(), 1u);

  opener->failure = "no application for text/html";
  // The report from the first call still exists, so this call gets as far as the opener and its
  // text comes back behind the command's own prefix.
  auto failed = p_.call("local_logs_open_html", {{"path", log}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "Failed to open HTML: no application for text/html");
}

TEST_F(HtmlReportCommands, OpenWithoutADesktopSaysSo) {
  const std::string report = make_file(cache_ / "r.html", "<p>r</p>");
  // Everything about the report is in order, so the missing opener is the only thing left that can
  // fail. No test opener is registered here.
  insert("/logs/r.zevtc", "parsed", std::nullopt, report, std::nullopt);
  auto answer = p_.call("local_logs_open_html", {{"path", "/logs/r.zevtc"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Failed to open HTML: no desktop is available to open files");
}

}  // namespace
}  // namespace brenk::local_logs
