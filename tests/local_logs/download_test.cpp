// tests/local_logs/download_test.cpp
// A log's source file: downloading it back from a download host on
// 127.0.0.1, telling whether it is on disk, queueing it for a parse.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fake_services.h"
#include "app/services.h"
#include "local_logs/download/download.h"
#include "support/http.h"
#include "testing/pipeline_app.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

namespace fs = std::filesystem;
using fake::Reply;

// Sixteen digits written four times make 64, all in lower case, which is the form the command's
// error text asks for. The refusal test below departs from it in one way per case.
const std::string kHash = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// A local file header and a little of an entry: what the server stores.
const std::string kZip = std::string("PK\x03\x04", 4) + std::string(2048, 'z');

// The body is a parameter so that a test can vary the bytes and keep the content type, as the
// second download does with a shorter body.
Reply zip_reply(std::string body = kZip) {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = "application/zip";
  return reply;
}

// Opened in binary mode so that the comparison is byte for byte. A file that can't be opened gives
// an empty string, so a missing download shows up as a failed comparison with kZip and not as an
// exception.
std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test starts from one server_only row whose path has no file behind it, with two tags
// attached. A successful download has to move that row and both tags to the new path; a failed one
// has to leave all three as they were, which row() and tag_paths() make visible as plain text.
class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest() {
    // Time limits capped so that a stalled answer fails within a second.
    app::set_http(p_.app(), std::make_shared<http::Client>(
                                http::ClientOptions{.loopback_only = true, .timeout_cap = std::chrono::seconds(1)}));
    library_ = p_.dir() / "library";
    fs::create_directories(library_);
    // Two unusable entries, an empty string and a number, come before the real folder. The tests
    // expect their file below library_, so both must be passed over without spoiling the rest of
    // the list.
    p_.set_setting("scanDirectories", nlohmann::json::array({"", 7, library_.string()}));
    p_.exec("INSERT INTO tags (tag_id, name) VALUES ('t1', 'raid'), ('t2', 'keep')");
    // The URL is stored so that a test can see it survive the change of path and status.
    p_.exec("INSERT INTO evtcs (path, hash, status, dps_report_url) VALUES ('/gone/old.zevtc', '" + kHash +
            "', 'server_only', 'https://dps.report/x')");
    p_.exec("INSERT INTO evtc_tags (path, tag_id) VALUES ('/gone/old.zevtc', 't1'), ('/gone/old.zevtc', 't2')");
  }

  // The constructor makes library_ but not this subfolder. That lets a test tell a refused
  // download, which leaves the subfolder out, from one that got as far as writing.
  fs::path download_dir() const { return library_ / "downloaded-zevtc"; }
  Result<app::Json> download(const std::string& hash, const std::string& cdn) {
    return p_.call("local_logs_download_evtc", {{"hash", hash}, {"cdnUrl", cdn}});
  }
  // "path status" of the row with the hash.
  std::string row() { return p_.text("SELECT path || ' ' || status FROM evtcs WHERE hash = '" + kHash + "'"); }
  // The inner select sorts by tag_id, so the joined text has a fixed order and can be compared
  // whole, for example "/gone/old.zevtc:t1,/gone/old.zevtc:t2".
  std::string tag_paths() {
    return p_.text("SELECT group_concat(path || ':' || tag_id, ',') FROM (SELECT * FROM evtc_tags ORDER BY tag_id)");
  }
  // The error code overload gives an empty range when the folder does not exist, where the other
  // one would throw. Failure tests can therefore expect an empty list whether or not the folder
  // was made, and a leftover partial file would appear in the list by name.
  std::vector<std::string> files_in_download_dir() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(download_dir(), ec)) names.push_back(entry.path().filename());
    return names;
  }

  testing::PipelineApp p_;
  fake::FakeServices host_;
  fs::path library_;
};

TEST_F(DownloadTest, ServerOnlyLogLandsInTheLibraryAndTakesItsTagsAlong) {
  // The file is named after the hash, not after the old path, so "/gone/old.zevtc" leaves no trace
  // in the new name.
  const std::string target = (download_dir() / (kHash + ".zevtc")).string();
  host_.set("/evtc/" + kHash + ".zevtc", zip_reply());

  auto answer = download(kHash, host_.base() + "//");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, app::Json(target));
  EXPECT_EQ(read_file(target), kZip);
  // Comparing the whole listing, not just looking for the target, also proves that no partial file
  // stays beside it.
  EXPECT_EQ(files_in_download_dir(), std::vector<std::string>{kHash + ".zevtc"});
  // The row is looked up by its hash, which does not change, so this one text shows the new path
  // and the step from server_only to uploaded together.
  EXPECT_EQ(row(), target + " uploaded");
  EXPECT_EQ(p_.text("SELECT dps_report_url FROM evtcs"), "https://dps.report/x");
  EXPECT_EQ(tag_paths(), target + ":t1," + target + ":t2");
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 1u);
  EXPECT_EQ(p_.sink().payloads("local_logs:refresh_requested")[0], nullptr);
  // Both trailing slashes of the address went.
  ASSERT_EQ(host_.seen().size(), 1u);
  EXPECT_EQ(host_.seen()[0].target, "/evtc/" + kHash + ".zevtc");

  // A second download replaces the file in place.
  host_.set("/evtc/" + kHash + ".zevtc", zip_reply(std::string("PK\x03\x04", 4) + "second"));
  // By now the row already holds the target path, so this relink moves it onto itself. It must
  // succeed and must not collide with its own key.
  ASSERT_TRUE(download(kHash, host_.base()));
  EXPECT_EQ(read_file(target), std::string("PK\x03\x04", 4) + "second");
  EXPECT_EQ(row(), target + " uploaded");
}

// All cases run against the same row without a reset between them. That works only because each
// failure leaves row, tags and folder as they were, which the end of the loop checks each time.
TEST_F(DownloadTest, FailedDownloadsWriteNothingAndLeaveTheRowAlone) {
  const std::string path = "/evtc/" + kHash + ".zevtc";
  const std::string url = host_.base() + path;
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // the whole text, or a prefix when it ends in the client's words
    bool prefix_only;
  };
  Reply stalled = zip_reply(kZip + std::string(64 * 1024, 'z'));
  // The five-second stall is longer than the one-second cap set in the fixture, so the client has
  // to give up by itself and the loop does not wait out the full stall.
  stalled.stall_after = 8;
  stalled.stall = std::chrono::seconds(5);
  // Two cases check the exact text because the message is fully determined by the status or by the
  // content check. The stalled and the cut-off answers end in wording that comes from the HTTP
  // client, so just their start is compared. The cut-off one stops at 100 of kZip's 2052 bytes.
  const Case cases[] = {
      {"missing", Reply::status_only(404), "Server returned 404 Not Found for " + url, false},
      {"not a zip", Reply::html(), "Failed to read download response: the answer is not a zipped log", false},
      {"stalled", stalled, "Failed to read download response: ", true},
      {"cut off", [] { auto r = zip_reply(); r.truncate_at = 100; return r; }(), "Failed to read download response: ",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.set(path, c.reply);
    auto answer = download(kHash, host_.base());
    ASSERT_FALSE(answer);
    if (c.prefix_only) {
      // Searching backwards from position 0 can match at position 0 alone, so a result of 0 means
      // the message starts with the expected text.
      EXPECT_EQ(answer.error().message.rfind(c.error, 0), 0u) << answer.error().message;
    } else {
      EXPECT_EQ(answer.error().message, c.error);
    }
    // Neither a finished file nor a partial one may remain, even where the answer broke off after
    // some bytes had arrived.
    EXPECT_EQ(files_in_download_dir(), std::vector<std::string>{});
    EXPECT_EQ(row(), "/gone/old.zevtc server_only");
    EXPECT_EQ(tag_paths(), "/gone/old.zevtc:t1,/gone/old.zevtc:t2");
    EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 0u);
  }
}

TEST_F(DownloadTest, ABadHashOrNoLibraryIsRefusedBeforeAnyRequestOrWrite) {
  // A valid answer waits at the address the first bad hash would lead to. If the hash check let it
  // through, the download could succeed, so the refusal can't be confused with a 404.
  host_.set("/evtc/../x.zevtc", zip_reply());
  // The cases are a path that climbs, one digit too few, upper-case letters in a text of the right
  // length, and nothing at all. The third has all 64 digits, so letter case alone is what gets it
  // refused.
  const std::pair<std::string, std::string> hashes[] = {
      {"../x", "Invalid log hash '../x': expected 64 lower-case hexadecimal digits"},
      {std::string(63, 'a'), "Invalid log hash '" + std::string(63, 'a') + "': expected 64 lower-case hexadecimal digits"},
      {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
       "Invalid log hash '0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef': expected 64 lower-case "
       "hexadecimal digits"},
      {"", "Invalid log hash '': expected 64 lower-case hexadecimal digits"},
  };
  for (const auto& [hash, error] : hashes) {
    SCOPED_TRACE(hash);
    auto answer = download(hash, host_.base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, error);
  }
  // An empty list, a list of empty strings and a value that isn't a list all count as no library
  // and share one message.
  const nlohmann::json no_library[] = {nlohmann::json::array(), nlohmann::json::array({"", ""}), "not a list"};
  for (const auto& dirs : no_library) {
    SCOPED_TRACE(dirs.dump());
    p_.set_setting("scanDirectories", dirs);
    auto answer = download(kHash, host_.base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              "No library directory configured. Please select at least one scan directory in Settings.");
  }
  // Checked once after both loops: the host records what it is asked, so an empty record covers
  // all the refused calls above.
  EXPECT_TRUE(host_.seen().empty());
  EXPECT_FALSE(fs::exists(download_dir()));
  EXPECT_FALSE(fs::exists(p_.dir() / "x.zevtc"));
  EXPECT_EQ(row(), "/gone/old.zevtc server_only");
}

TEST_F(DownloadTest, AFailedRelinkRollsBackTheRowAndTheTags) {
  // The scanner registered the new file first: the path key refuses the move.
  const std::string target = (download_dir() / (kHash + ".zevtc")).string();
  // The new row has no hash, so row() still finds the old one alone. The download itself succeeds
  // here; the failure comes later, when the old row is to take a path that is already in use.
  p_.exec("INSERT INTO evtcs (path, status) VALUES ('" + target + "', 'discovered')");
  host_.set("/evtc/" + kHash + ".zevtc", zip_reply());
  auto answer = download(kHash, host_.base());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("Failed to update downloaded log status: ", 0), 0u)
      << answer.error().message;
  // Row and tags are checked together because a relink touches two tables. Tags on the target path
  // with the row still on the old one would be a half-finished move.
  EXPECT_EQ(row(), "/gone/old.zevtc server_only");
  EXPECT_EQ(tag_paths(), "/gone/old.zevtc:t1,/gone/old.zevtc:t2");
  EXPECT_EQ(p_.sink().count("local_logs:refresh_requested"), 0u);
}

TEST_F(DownloadTest, AStalePartFromAnEarlierRunDoesNotBlockTheDownload) {
  fs::create_directories(download_dir());
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before the download starts.
  std::ofstream(download_dir() / (kHash + ".zevtc.part")) << "half";
  host_.set("/evtc/" + kHash + ".zevtc", zip_reply());
  auto answer = download(kHash, host_.base());
  ASSERT_TRUE(answer) << answer.error().message;
  // The stale partial file is gone as well, so it was reused or replaced and not merely stepped
  // around.
  EXPECT_EQ(files_in_download_dir(), std::vector<std::string>{kHash + ".zevtc"});
}

TEST_F(DownloadTest, SourceExistsTrimsAndFollowsLinks) {
  const fs::path file = p_.dir() / "a log.zevtc";
  std::ofstream(file) << "EVTC";
  // The target of this link is never created, so the link itself exists while the file it stands
  // for does not. The check has to follow the link to answer false.
  fs::create_symlink(p_.dir() / "nowhere.zevtc", p_.dir() / "dangling.zevtc");
  fs::create_symlink(file, p_.dir() / "link.zevtc");
  // Trimming covers tabs, line breaks and the ideographic space U+3000, and a path made of nothing
  // else is simply not there. The blank inside "a log.zevtc" must survive, since trimming concerns
  // the two ends.
  const std::pair<std::string, bool> cases[] = {
      {" \t\u3000 ", false},
      {"  " + file.string() + "\n", true},
      {(p_.dir() / "link.zevtc").string(), true},
      {(p_.dir() / "dangling.zevtc").string(), false},
      {(p_.dir() / "missing.zevtc").string(), false},
  };
  for (const auto& [path, exists] : cases) {
    SCOPED_TRACE(path);
    auto answer = p_.call("local_logs_source_exists", {{"path", path}});
    // A path that leads nowhere is a successful answer of false, not an error.
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, app::Json(exists));
  }
}

TEST_F(DownloadTest, ParseNowQueuesThePathAsReceived) {
  const std::string parsed = (p_.dir() / "parsed.zevtc").string();
  p_.exec("INSERT INTO evtcs (path, status) VALUES ('" + parsed + "', 'parsed'), ('/p.zevtc', 'processing')");
  // A parsed row goes back to discovered, a row in processing keeps its status, and an unknown
  // path gets a new row. The last path starts with a blank that must be kept. The first entry
  // spells out its pair type so that the braced ones after it can be converted to it.
  for (const auto& [path, after] : {std::pair<std::string, std::string>{parsed, "discovered"},
                                    {"/p.zevtc", "processing"},
                                    {" /new.zevtc", "discovered"}}) {
    SCOPED_TRACE(path);
    // Emptied in each round, so that the count of one below belongs to this path alone.
    p_.sink().clear();
    auto answer = p_.call("local_logs_parse_now", {{"path", path}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(*answer, app::Json(nullptr));
    // The lookup uses the path exactly as sent, so for " /new.zevtc" it would find nothing if the
    // blank had been trimmed on the way in.
    EXPECT_EQ(p_.text("SELECT status FROM evtcs WHERE path = '" + path + "'"), after);
    ASSERT_EQ(p_.sink().count("local_logs:row_updated"), 1u);
    // The event is sent for the row in processing too, although its status did not change.
    EXPECT_EQ(p_.sink().payloads("local_logs:row_updated")[0]["path"], path);
  }
}

}  // namespace
}  // namespace brenk::local_logs
