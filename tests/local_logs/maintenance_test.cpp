// tests/local_logs/maintenance_test.cpp
// Deleting logs, resetting failed ones and the cache figures, through the
// commands on a real brenk.db with real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "app/prewritten.h"
#include "engine/detail/work.h"
#include "local_logs/maintenance.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::PipelineApp;
using brenk::testing::write_file;
namespace fs = std::filesystem;

// Drives the delete, reset and cache-figure commands by name through a PipelineApp and then checks
// what they left in the database, on disk and among the sent events. A test first puts rows and
// files in place with file and store, clears the event sink where earlier events would get in the
// way, and then compares the text that call returns. The app is a member, so a test starts with
// its own database, folder and sink. Within one test the steps build on each other: later calls
// rely on the statuses and files the earlier ones left.
class Maintenance : public ::testing::Test {
 protected:
  PipelineApp t;

  // Success and failure both become one string, so a single comparison covers either: a command
  // without a result gives "null", a count gives "3", and a failure gives "error: " followed by
  // its message.
  std::string call(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = t.call(name, std::move(args));
    return answer ? answer->dump() : "error: " + answer.error().message;
  }
  // Parent folders are made on the way, so a name such as "logs/a.zevtc" needs no setup. The
  // length of text is the file's size in bytes, which the cache figures count on.
  std::string file(const std::string& name, const std::string& text = "x") {
    const fs::path path = t.dir() / name;
    fs::create_directories(path.parent_path());
    write_file(path, text);
    return path.string();
  }
  //! A stored log with both outputs on disk and one tag.
  void store(const std::string& path, const std::string& status, const std::string& stem,
             std::optional<int64_t> start = std::nullopt) {
    // The outputs are real files, so a test can tell a cleared column from a removed file.
    const std::string html = file("cache/" + stem + ".html"), json = file("cache/" + stem + ".json.gz");
    auto stmt = t.db().prepare(
        "INSERT INTO evtcs (path, hash, status, html_path, json_path, start_time_unix, dps_report_url) "
        "VALUES (?, ?, ?, ?, ?, ?, 'https://dps.report/x')");
    // An ASSERT here ends only this helper, not the test that called it; the test goes on with the
    // failure recorded.
    ASSERT_TRUE(stmt);
    stmt->bind_all(path, stem + "-hash", status, html, json, start);
    ASSERT_TRUE(stmt->run());
    ASSERT_TRUE(t.db().execute("INSERT INTO evtc_tags (path, tag_id) VALUES (?, 't')", path));
    ASSERT_TRUE(t.db().execute("INSERT INTO evtc_group_matches (path, group_id, label, group_type) VALUES (?, 1, 'G', "
                               "'roster')", path));
    // Player rows hang on the log's hash, while tags and group matches hang on its path. That is
    // why the tests count players with a statement of their own and not with rows().
    ASSERT_TRUE(t.db().execute("INSERT INTO evtc_players (evtc_hash, account) VALUES (?, 'a.1')", stem + "-hash"));
  }
  // Table and path are pasted into the statement, so a path with a single quote in it would break
  // the SQL.
  int64_t rows(const std::string& table, const std::string& path) {
    return t.number("SELECT COUNT(*) FROM " + table + " WHERE path = '" + path + "'");
  }
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& e : t.sink().events()) names.push_back(e.name);
    return names;
  }
};

TEST_F(Maintenance, DeletingOneLog) {
  const std::string plain = file("logs/plain.zevtc"), uploaded = file("logs/up.evtc"),
                    kept = file("logs/kept.zevtc"), queued = file("logs/queued.zevtc");
  // Four statuses, because the status decides what becomes of the row: "parsed" and
  // "upload_queued" rows are deleted, "uploaded" rows stay behind under another status.
  store(plain, "parsed", "plain");
  store(uploaded, "uploaded", "up");
  store(kept, "uploaded", "kept");
  store(queued, "upload_queued", "queued");
  const std::string cache = (t.dir() / "cache").string();

  // An ordinary log loses rows, tags, outputs and (asked) its source; its
  // players and group matches stay.
  EXPECT_EQ(call("local_logs_delete", {{"path", plain}, {"deleteFile", true}}), "null");
  EXPECT_FALSE(fs::exists(plain));
  // Counts cannot be negative, so a sum of 0 proves both are 0.
  EXPECT_EQ(rows("evtcs", plain) + rows("evtc_tags", plain), 0);
  EXPECT_EQ(rows("evtc_group_matches", plain), 1);
  EXPECT_EQ(t.number("SELECT COUNT(*) FROM evtc_players WHERE evtc_hash = 'plain-hash'"), 1);
  EXPECT_FALSE(fs::exists(cache + "/plain.html") || fs::exists(cache + "/plain.json.gz"));
  // Comparing the whole list also proves the event was sent exactly once, with the bare path as
  // its payload.
  EXPECT_EQ(t.sink().payloads("local_logs:row_deleted"), std::vector<nlohmann::json>{plain});

  // An uploaded log keeps its row as server_only, source kept unless asked.
  t.sink().clear();
  EXPECT_EQ(call("local_logs_delete", {{"path", kept}, {"deleteFile", false}}), "null");
  EXPECT_TRUE(fs::exists(kept));
  // In SQLite, joining a NULL with || makes the whole text NULL, so COALESCE writes the cleared
  // columns as the word NULL. The hash and the report address must survive, the two output paths
  // must not.
  EXPECT_EQ(t.text("SELECT status || '|' || COALESCE(html_path, 'NULL') || '|' || COALESCE(json_path, 'NULL') || "
                   "'|' || hash || '|' || dps_report_url FROM evtcs WHERE path = '" + kept + "'"),
            "server_only|NULL|NULL|kept-hash|https://dps.report/x");
  EXPECT_EQ(rows("evtc_tags", kept), 1);
  EXPECT_FALSE(fs::exists(cache + "/kept.html"));
  // The row still exists, so the page is told to refresh and no row_deleted event is sent.
  EXPECT_EQ(event_names(), std::vector<std::string>{"local_logs:refresh_requested"});
  EXPECT_EQ(call("local_logs_delete", {{"path", uploaded}, {"deleteFile", true}}), "null");
  EXPECT_FALSE(fs::exists(uploaded));
  EXPECT_EQ(t.text("SELECT status FROM evtcs WHERE path = '" + uploaded + "'"), "server_only");

  // Only 'uploaded' keeps a row; a server-only log deleted again goes.
  EXPECT_EQ(call("local_logs_delete", {{"path", queued}, {"deleteFile", false}}), "null");
  // This is the second delete of the same log. The first one turned its status into "server_only",
  // which no longer protects the row.
  EXPECT_EQ(call("local_logs_delete", {{"path", kept}, {"deleteFile", false}}), "null");
  EXPECT_EQ(rows("evtcs", queued) + rows("evtcs", kept), 0);

  // A log path without a row: only the file goes, and the row event names it.
  const std::string loose = file("logs/loose.zevtc");
  t.sink().clear();
  EXPECT_EQ(call("local_logs_delete", {{"path", loose}, {"deleteFile", true}}), "null");
  EXPECT_FALSE(fs::exists(loose));
  EXPECT_EQ(t.sink().payloads("local_logs:row_deleted"), std::vector<nlohmann::json>{loose});
  // Already missing: no failure.
  EXPECT_EQ(call("local_logs_delete", {{"path", loose}, {"deleteFile", true}}), "null");

  // A missing argument is an error and is not taken as false, so a caller has to state whether the
  // source file goes.
  EXPECT_EQ(call("local_logs_delete", {{"path", loose}}),
            "error: invalid args `deleteFile` for command `local_logs_delete`: command local_logs_delete missing "
            "required key deleteFile");
}

TEST_F(Maintenance, OnlyLogFilesAreDeleted) {
  // Things the page might name that are not logs: each refused, each kept.
  const std::string key = file("home/.ssh/id_ed25519", "secret");
  const std::string text = file("notes.txt");
  // The name ends like a log but belongs to a folder, so a check of the extension alone would let
  // it through. The relative path below has a log's name too and is refused as well.
  const std::string folder = (t.dir() / "folder.zevtc").string();
  fs::create_directories(folder + "/inner");
  const std::string relative = "logs/rel.zevtc";
  // With a row of its own, the folder also shows that a refusal leaves the database untouched, not
  // just the disk.
  t.exec("INSERT INTO evtcs (path, status) VALUES ('" + folder + "', 'failed')");
  for (const std::string& path : {key, text, folder, relative}) {
    SCOPED_TRACE(path);
    t.sink().clear();
    EXPECT_EQ(call("local_logs_delete", {{"path", path}, {"deleteFile", true}}),
              "error: Failed to delete log file '" + path + "': not a log file");
    EXPECT_TRUE(t.sink().events().empty());
  }
  EXPECT_TRUE(fs::exists(key) && fs::exists(text) && fs::exists(folder + "/inner"));
  EXPECT_EQ(rows("evtcs", folder), 1);

  // A link named as a log goes itself; what it points at stays.
  const std::string link = (t.dir() / "link.zevtc").string();
  fs::create_symlink(key, link);
  EXPECT_EQ(call("local_logs_delete", {{"path", link}, {"deleteFile", true}}), "null");
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(key));

  // Outputs go only as the parser's regular files.
  const std::string log = file("logs/a.zevtc");
  // The row names a text file and a folder as its outputs. Neither may be removed, yet the command
  // still succeeds.
  t.exec("INSERT INTO evtcs (path, html_path, json_path) VALUES ('" + log + "', '" + text + "', '" +
         (t.dir() / "outdir.json").string() + "')");
  fs::create_directory(t.dir() / "outdir.json");
  EXPECT_EQ(call("local_logs_delete", {{"path", log}, {"deleteFile", false}}), "null");
  EXPECT_TRUE(fs::exists(text));
  EXPECT_TRUE(fs::is_directory(t.dir() / "outdir.json"));
}

TEST_F(Maintenance, SourceThatCannotBeRemovedChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes files from read-only folders";
  testing::LogCapture logs(t.app());
  const std::string log = file("ro/a.zevtc");
  store(log, "parsed", "ro");
  // Removing a file needs write permission on its folder, not on the file. Read and execute stay
  // on, so the file can still be found and the removal itself is what fails.
  fs::permissions(t.dir() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(call("local_logs_delete", {{"path", log}, {"deleteFile", true}}),
            "error: Failed to delete log file '" + log + "': Permission denied");
  // Permissions come back before the checks, so the folder can be emptied again even when one of
  // them fails.
  fs::permissions(t.dir() / "ro", fs::perms::owner_all);
  EXPECT_EQ(logs.count("[WARN] [delete] Could not delete file " + log + ": Permission denied"), 1u);
  // One row and one tag make 2. A source that stays on disk must keep its row, or the log would
  // vanish from the list while its file remained.
  EXPECT_EQ(rows("evtcs", log) + rows("evtc_tags", log), 2);
  EXPECT_TRUE(fs::exists(t.dir() / "cache/ro.html"));
  EXPECT_TRUE(t.sink().events().empty());
}

TEST_F(Maintenance, RowsChangeInOneTransaction) {
  const std::string log = file("logs/a.zevtc");
  store(log, "parsed", "a");
  // The row's own delete fails after its tags were deleted: both must stay.
  t.exec("CREATE TRIGGER keep_rows BEFORE DELETE ON evtcs BEGIN SELECT RAISE(ABORT, 'kept'); END");
  // RAISE(ABORT) undoes only the statement that failed, so the tag deletion before it is undone
  // only if the code rolls the transaction back. The trigger's text comes through as the command's
  // error.
  EXPECT_EQ(call("local_logs_delete", {{"path", log}, {"deleteFile", false}}), "error: kept");
  EXPECT_EQ(rows("evtcs", log) + rows("evtc_tags", log), 2);
  // The outputs must outlive a failed row deletion, or the surviving row would point at files that
  // are gone.
  EXPECT_TRUE(fs::exists(t.dir() / "cache/a.html"));
  t.exec("DROP TRIGGER keep_rows");

  // Only while failed: a log queued again keeps everything.
  t.exec("UPDATE evtcs SET status = 'discovered' WHERE path = '" + log + "'");
  // Called directly, because a log that leaves the failed state between being listed and being
  // deleted is hard to time through the command. The last argument asks for the deletion only
  // while the status is still failed.
  auto removed = remove_log_rows(t.db(), log, true);
  ASSERT_TRUE(removed) << removed.error().message;
  EXPECT_EQ(removed->first, RowsRemoved::Skipped);
  EXPECT_EQ(rows("evtcs", log) + rows("evtc_tags", log), 2);
}

TEST_F(Maintenance, DeletingFailedLogs) {
  EXPECT_EQ(call("local_logs_delete_failed"), "0");
  EXPECT_TRUE(t.sink().events().empty());

  // Newest first: first, second (its source a folder, refused), third.
  const std::string first = file("logs/1.zevtc"), third = file("logs/3.zevtc");
  const std::string second = (t.dir() / "logs/2.zevtc").string();
  // The logs folder already exists, made by the file() calls above; create_directory makes just
  // the last level.
  fs::create_directory(second);
  store(first, "failed", "one", 300);
  store(second, "failed", "two", 200);
  store(third, "failed", "three", 100);
  const std::string parsed = file("logs/p.zevtc");
  store(parsed, "parsed", "p", 400);
  // The run stops at the first refusal, but what it already deleted stays deleted: the log at 300
  // is gone, the one at 200 is refused and the one at 100 is never reached.
  EXPECT_EQ(call("local_logs_delete_failed"), "error: Failed to delete log file '" + second + "': not a log file");
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(rows("evtcs", first), 0);
  EXPECT_EQ(rows("evtcs", second) + rows("evtcs", third) + rows("evtcs", parsed), 3);
  EXPECT_TRUE(fs::exists(third));
  EXPECT_EQ(event_names(), std::vector<std::string>{"local_logs:row_deleted"});

  // A source that is already missing is no failure, so taking the folder away lets the second log
  // go, and the next run counts 2.
  fs::remove(second);
  t.sink().clear();
  EXPECT_EQ(call("local_logs_delete_failed"), "2");
  EXPECT_FALSE(fs::exists(third));
  EXPECT_TRUE(fs::exists(parsed));
  // The order matters: a row event for each log, then the status, then one refresh, so a page that
  // reloads already has the new counts.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"local_logs:row_deleted", "local_logs:row_deleted",
                                                     "engine:status", "local_logs:refresh_requested"}));
  EXPECT_EQ(t.sink().payloads("engine:status").back()["failed"], 0);
}

TEST_F(Maintenance, ResetFailedLogs) {
  EXPECT_EQ(call("local_logs_reset_failed"), "0");
  EXPECT_TRUE(t.sink().events().empty());
  // Three failed rows with different columns left NULL, and a parsed row whose claim, retry count
  // and error must come through unchanged.
  t.exec("INSERT INTO evtcs (path, hash, status, claimed_at, retry_count, last_error, json_path) VALUES "
         "('/a', 'ha', 'failed', 5, 3, 'boom', '/o.json'), ('/b', NULL, 'failed', NULL, 1, 'x', NULL), "
         "('/c', NULL, 'failed', 9, 2, NULL, NULL), ('/d', NULL, 'parsed', 1, 1, 'old', NULL)");
  EXPECT_EQ(call("local_logs_reset_failed"), "3");
  // Packs each row into one word as path, status, claim, retries and error, with N for NULL, so
  // one comparison covers the whole table.
  EXPECT_EQ(t.text("SELECT group_concat(row, ' ') FROM (SELECT path || ':' || status || ':' || "
                   "COALESCE(claimed_at, 'N') || ':' || retry_count || ':' || COALESCE(last_error, 'N') AS row "
                   "FROM evtcs ORDER BY path)"),
            "/a:discovered:N:0:N /b:discovered:N:0:N /c:discovered:N:0:N /d:parsed:1:1:old");
  EXPECT_EQ(t.text("SELECT hash || json_path FROM evtcs WHERE path = '/a'"), "ha/o.json");
  EXPECT_EQ(event_names(), (std::vector<std::string>{"engine:status", "local_logs:refresh_requested"}));
  EXPECT_EQ(t.sink().payloads("engine:status")[0]["failed"], 0);
  EXPECT_EQ(t.sink().payloads("engine:status")[0]["pending"], 3);
}

TEST_F(Maintenance, RefreshFollowsAStatusShowingTheChangeWhileOthersAskForStatus) {
  // Other tasks keep asking for the status, so the reset's own request is
  // often folded into a snapshot already being built (from before the
  // change); the refresh must still come after a snapshot showing it.
  std::atomic<bool> stop{false};
  // Three threads ask without pause, so a snapshot is likely under construction whenever the reset
  // sends its own request.
  std::vector<std::thread> askers;
  for (int i = 0; i < 3; ++i) {
    askers.emplace_back([this, &stop] {
      while (!stop) t.app().runtime().block_on(engine::emit_engine_status(t.app()));
    });
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    t.exec("INSERT INTO evtcs (path, status) VALUES ('/r" + std::to_string(round) + "', 'failed')");
    t.sink().clear();
    EXPECT_EQ(call("local_logs_reset_failed"), "1");
    const auto events = t.sink().events();
    // Holds the newest status seen before the refresh, which is what a page would be showing when
    // it reloads.
    std::optional<nlohmann::json> last_status;
    bool refreshed = false;
    for (const auto& e : events) {
      if (e.name == "engine:status") last_status = e.payload;
      if (e.name != "local_logs:refresh_requested") continue;
      refreshed = true;
      ASSERT_TRUE(last_status.has_value());
      EXPECT_EQ((*last_status)["failed"], 0);
      // Earlier rounds leave their rows discovered, so in round 4 the count must be 5. A snapshot
      // from before this round's insert would show no failures either, but only 4 pending.
      EXPECT_EQ((*last_status)["pending"], round + 1);
      break;
    }
    // Without this, a round that sent no refresh would pass with nothing checked.
    EXPECT_TRUE(refreshed);
  }
  // The threads leave their loop only once stop is set, so joining them first would wait forever.
  stop = true;
  for (auto& a : askers) a.join();
}

TEST_F(Maintenance, CacheFigures) {
  EXPECT_EQ(call("local_logs_get_cache_stats"),
            "error: No log data cache directory configured. Please select one in Settings.");
  // An empty text, a number and a null all count as no folder chosen and give the same message as
  // a setting that was never written.
  for (const nlohmann::json& unset : {nlohmann::json(""), nlohmann::json(3), nlohmann::json(nullptr)}) {
    t.set_setting("logDataCacheDirectory", unset);
    EXPECT_EQ(call("local_logs_get_cache_stats"),
              "error: No log data cache directory configured. Please select one in Settings.");
  }
  const fs::path cache = t.dir() / "cache";
  t.set_setting("logDataCacheDirectory", cache.string());
  // Read after the last settings change; from here on the test touches only files, so the size
  // holds for the later comparisons.
  const uint64_t db_bytes = fs::file_size(t.data_dir() / "brenk.db");
  EXPECT_EQ(call("local_logs_get_cache_stats"), R"({"eiJsonBytes":0,"eiJsonCount":0,"htmlBytes":0,"htmlCount":0,)"
                                                R"("dbBytes":)" + std::to_string(db_bytes) + "}");

  // The suffix match ignores case and enters subfolders: 100 + 50 gives 150 bytes in 2 files. The
  // plain .json file and the link e.html add nothing.
  file("cache/a.html", std::string(100, 'h'));
  file("cache/sub/B.HTML", std::string(50, 'h'));
  file("cache/c.json.gz", std::string(10, 'j'));
  file("cache/d.json", std::string(7, 'j'));
  fs::create_symlink(cache / "a.html", cache / "e.html");
  EXPECT_EQ(call("local_logs_get_cache_stats"), R"({"eiJsonBytes":10,"eiJsonCount":1,"htmlBytes":150,"htmlCount":2,)"
                                                R"("dbBytes":)" + std::to_string(db_bytes) + "}");
  file("cache/x.html.bak", "x");
  // Not entered: a link to a folder, and a name that is not UTF-8.
  file("elsewhere/f.html", std::string(1000, 'h'));
  fs::create_symlink(t.dir() / "elsewhere", cache / "linked");
  file(std::string("cache/bad\xff.html"), std::string(1000, 'h'));
  // Adds 5 bytes to the 10 before, hence 15 in 2 files. The files that must be left out hold 1000
  // bytes each, so counting one by mistake shows at once.
  file("cache/deep/er/still/A.Json.GZ", std::string(5, 'j'));
  EXPECT_EQ(call("local_logs_get_cache_stats"), R"({"eiJsonBytes":15,"eiJsonCount":2,"htmlBytes":150,"htmlCount":2,)"
                                                R"("dbBytes":)" + std::to_string(db_bytes) + "}");

  if (::geteuid() != 0) {
    file("cache/locked/g.html", std::string(1000, 'h'));
    fs::permissions(cache / "locked", fs::perms::none);
    // A folder that cannot be read is passed over and does not spoil the rest of the sum.
    EXPECT_EQ(sum_files_with_suffix(cache, ".html"), (FileTotals{150, 2}));
    fs::permissions(cache / "locked", fs::perms::owner_all);
  }
  // One walk and one-suffix walks agree.
  static constexpr std::string_view kBoth[] = {".json.gz", ".html"};
  // Totals come back in the order of the suffixes. The locked folder is open again by now, so
  // outside root its 1000 bytes count here, in both kinds of walk alike.
  auto both = sum_files_with_suffixes(cache, kBoth);
  EXPECT_EQ(both[0], sum_files_with_suffix(cache, ".json.gz"));
  EXPECT_EQ(both[1], sum_files_with_suffix(cache, ".html"));
  // The root may itself be a link to the folder.
  fs::create_symlink(cache, t.dir() / "cache-link");
  EXPECT_EQ(sum_files_with_suffix(t.dir() / "cache-link", ".html"), both[1]);
  // A root that does not exist gives zero totals and no error.
  EXPECT_EQ(sum_files_with_suffix(t.dir() / "nowhere", ".html"), (FileTotals{}));
}

}  // namespace
}  // namespace brenk::local_logs
