// tests/workers/full_scan_test.cpp
// The full scan, engine_rescan and files_scan_zevtc on real folders and a
// real brenk.db.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/pipeline_app.h"
#include "workers/detail/scan_db.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

namespace fs = std::filesystem;
using testing::PipelineApp;

// The tests rely on missing parent folders being created along with the file.
void touch(const fs::path& path, std::string_view contents = "") { testing::write_file(path, contents); }

// Makes empty logs whose names start with a date and time. The number at the end keeps names apart
// if the time part repeats; the eighth file is "20200101-000007_7.zevtc".
void make_logs(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) std::ofstream(dir / fmt::format("20200101-{:06}_{}.zevtc", i % 235959, i));
}

std::vector<std::string> names(const std::vector<testing::RecordedEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

TEST(FullScan, InsertsNewLogsReportsProgressPer500AndTagsThem) {
  PipelineApp p;
  const fs::path dir = p.dir() / "logs";
  // 734 and 500 files make 1,234: two full chunks of 500 and a rest of 234. The text file beside
  // them must not be counted.
  make_logs(dir / "a", 734);
  make_logs(dir / "b" / "deeper", 500);
  touch(dir / "notes.txt");
  p.exec("INSERT INTO tags (tag_id, name) VALUES ('open', 'Open'), ('later', 'Later'), ('over', 'Over')");
  p.exec("INSERT INTO active_tags (tag_id, ends_at) VALUES ('open', NULL), ('later', '2999-01-01 00:00:00'), "
         "('over', '2000-01-01 00:00:00')");

  const uint64_t added = p.app().runtime().block_on(run_full_scan(p.app(), dir.string()));
  EXPECT_EQ(added, 1234u);
  // Progress is reported after 500 and after 1,000 logs; the last 234 add no event of their own.
  // The refresh request comes before "scanner:complete", and the scanning flag is lowered after
  // it.
  EXPECT_EQ(names(p.sink().events()),
            (std::vector<std::string>{"engine:scanning", "engine:status", "scanner:progress", "engine:status",
                                      "scanner:progress", "engine:status", "local_logs:refresh_requested",
                                      "scanner:complete", "engine:scanning", "engine:status"}));
  auto progress = p.sink().payloads("scanner:progress");
  EXPECT_EQ(progress[0], nlohmann::json({{"discovered", 500}}));
  EXPECT_EQ(progress[1], nlohmann::json({{"discovered", 1000}}));
  EXPECT_EQ(p.sink().payloads("scanner:complete")[0], nlohmann::json({{"total", 1234}, {"newFiles", 1234}}));
  auto status = p.sink().payloads("engine:status");
  EXPECT_EQ(status[0]["isScanning"], true);
  EXPECT_EQ(status[0]["scanProgress"], 0);
  EXPECT_EQ(status[1]["scanProgress"], 500);
  EXPECT_EQ(status.back()["isScanning"], false);
  // Outside a scan the progress is null, not 0, which stands for a scan that has just begun.
  EXPECT_EQ(status.back()["scanProgress"], nullptr);
  EXPECT_EQ(status.back()["pending"], 1234);
  EXPECT_EQ(p.sink().payloads("engine:scanning"), (std::vector<nlohmann::json>{true, false}));

  // The size is 0 and not NULL because the files exist and are empty.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE status = 'discovered' AND file_size_bytes = 0"), 1234);
  // An active tag applies without an end or with one in the future; the one that ended in 2000 is
  // left out.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags WHERE tag_id = 'open'"), 1234);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags WHERE tag_id = 'later'"), 1234);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags WHERE tag_id = 'over'"), 0);

  // A second scan of the same tree adds nothing and says little.
  p.exec("DELETE FROM evtc_tags");
  // The sink keeps the first scan's events, so the second scan's are cut off from this position.
  const size_t before = p.sink().events().size();
  EXPECT_EQ(p.app().runtime().block_on(run_full_scan(p.app(), dir.string())), 0u);
  auto events = p.sink().events();
  std::vector<testing::RecordedEvent> second(events.begin() + static_cast<long>(before), events.end());
  EXPECT_EQ(names(second), (std::vector<std::string>{"engine:scanning", "engine:status", "scanner:complete",
                                                     "engine:scanning", "engine:status"}));
  // The total counts the logs found in the folders, not the rows added, so it stays at 1,234. With
  // nothing new there is also no refresh request in the list above.
  EXPECT_EQ(second[2].payload, nlohmann::json({{"total", 1234}, {"newFiles", 0}}));
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags"), 0);  // known rows are not tagged again
}

TEST(FullScan, RowsCarryTheNameStartTimeAndTheSize) {
  PipelineApp p;
  const fs::path dir = p.dir() / "logs";
  touch(dir / "20200131-235959.zevtc", "12345");
  touch(dir / "sub" / "vg-20200421.ZEVTC", "1");
  fs::create_directories(p.dir() / "elsewhere");
  touch(p.dir() / "elsewhere" / "20200229-120000.evtc", "123");
  // The link's name has no date, while its target's name has one. The row below shows which of the
  // two is used.
  fs::create_symlink(p.dir() / "elsewhere" / "20200229-120000.evtc", dir / "link.evtc");
  EXPECT_EQ(p.app().runtime().block_on(run_full_scan(p.app(), dir.string())), 3u);
  // COALESCE is needed because joining text with a NULL in SQL makes the whole result NULL.
  auto row = [&](const fs::path& path) {
    return p.text(fmt::format("SELECT status || ' ' || COALESCE(start_time_unix, 'null') || ' ' || "
                              "COALESCE(file_size_bytes, 'null') FROM evtcs WHERE path = '{}'",
                              path.string()));
  };
  // 1580515199 is 2020-01-31 23:59:59 UTC, so the time in the name is taken as UTC. A name with a
  // date but no time, as in the next row, gives no start time, and the extension is accepted in
  // capitals.
  EXPECT_EQ(row(dir / "20200131-235959.zevtc"), "discovered 1580515199 5");
  EXPECT_EQ(row(dir / "sub" / "vg-20200421.ZEVTC"), "discovered null 1");
  // The size is the target's, but the start time comes from the link's own name and is therefore
  // missing.
  EXPECT_EQ(row(dir / "link.evtc"), "discovered null 3");  // listed under the link's path
}

TEST(FullScan, BadEntriesAreLoggedAndSkippedWithoutLosingTheRest) {
  PipelineApp p;
  testing::LogCapture logs(p.app());
  const fs::path dir = p.dir() / "logs";
  make_logs(dir / "good", 3);
  // A link to nothing, then a link back to the folder being scanned, which would never end if it
  // were followed.
  fs::create_symlink(dir / "nowhere.zevtc", dir / "dangling.zevtc");
  fs::create_directory_symlink(dir, dir / "good" / "loop");
  // The bytes 0xff and 0xfe do not occur in UTF-8. One is in a file's name and the other in a
  // folder's, which also keeps the valid name inside it out of the scan. That gives the two
  // warnings counted below.
  touch(dir / "bad\xff name.zevtc");
  touch(dir / "dir\xfe" / "inside.zevtc");
  EXPECT_EQ(p.app().runtime().block_on(run_full_scan(p.app(), dir.string())), 3u);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs"), 3);
  EXPECT_EQ(logs.count("[WARN] [Scanner] Skipping unreadable entry"), 1u);
  EXPECT_EQ(logs.count("[WARN] [Scanner] Skipping link loop at"), 1u);
  EXPECT_EQ(logs.count("the name is not valid UTF-8"), 2u);
  EXPECT_EQ(logs.count(fmt::format("[INFO] [Scanner] Initial scan found 3 files in '{}'", dir.string())), 1u);
}

TEST(FullScan, MissingDirectoryAndMissingDatabaseEndNormally) {
  PipelineApp p;
  // A missing folder is no failure for the caller: the scan finds nothing and still sends its
  // closing event.
  EXPECT_EQ(p.app().runtime().block_on(run_full_scan(p.app(), (p.dir() / "missing").string())), 0u);
  EXPECT_EQ(p.sink().payloads("scanner:complete").back(), nlohmann::json({{"total", 0}, {"newFiles", 0}}));

  // An app without the database that PipelineApp brings, so the engine's state is registered by
  // hand. The scan finds both files but can add neither.
  testing::TestApp bare;
  engine::register_engine_state(bare.app());
  make_logs(bare.dir() / "logs", 2);
  EXPECT_EQ(bare.app().runtime().block_on(run_full_scan(bare.app(), (bare.dir() / "logs").string())), 0u);
  EXPECT_EQ(bare.sink().payloads("scanner:complete").back(), nlohmann::json({{"total", 2}, {"newFiles", 0}}));
}

TEST(FullScan, AFailingChunkKeepsTheCommittedOnesAndSkipsTagging) {
  PipelineApp p;
  testing::LogCapture logs(p.app());
  const fs::path dir = p.dir() / "logs";
  make_logs(dir, 600);
  p.exec("INSERT INTO tags (tag_id, name) VALUES ('open', 'Open')");
  p.exec("INSERT INTO active_tags (tag_id) VALUES ('open')");
  // The 551st insert fails: the second chunk is rolled back after 50 rows.
  p.exec("CREATE TRIGGER fail_late BEFORE INSERT ON evtcs WHEN (SELECT COUNT(*) FROM evtcs) >= 550 "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  // The first chunk adds 500 and the second gets to 50 before the trigger stops it, and the answer
  // counts both. The table keeps only the 500 committed rows, as the next line shows.
  EXPECT_EQ(p.app().runtime().block_on(run_full_scan(p.app(), dir.string())), 550u);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs"), 500);
  // Tagging is skipped for the committed rows as well, and no refresh is requested.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtc_tags"), 0);
  EXPECT_EQ(p.sink().count("local_logs:refresh_requested"), 0u);
  EXPECT_EQ(p.sink().payloads("scanner:complete").back(), nlohmann::json({{"total", 600}, {"newFiles", 550}}));
  EXPECT_EQ(logs.count("[ERROR] [Scanner] Bulk insert failed: disk full"), 1u);
  // The flag has to be lowered after a failure too, since the engine's status is built from it.
  EXPECT_FALSE(p.engine().scanning.load());
}

TEST(FullScan, ACandidateThatVanishedAfterTheWalkIsStoredWithoutSize) {
  PipelineApp p;
  const fs::path dir = p.dir() / "logs";
  touch(dir / "20200101-000000.zevtc", "abc");
  // The second path is never created. Calling insert_chunk directly skips the walk, which would
  // not have listed it, and so stands in for a file deleted between the walk and the insert.
  const std::vector<std::string> candidates = {(dir / "20200101-000000.zevtc").string(),
                                               (dir / "20200102-000000.zevtc").string()};
  auto outcome = detail::insert_chunk(p.db(), candidates, 0, 2, {});
  EXPECT_FALSE(outcome.error.has_value());
  EXPECT_EQ(outcome.added, 2u);
  // An unknown size is stored as NULL, which keeps it apart from the 0 of an empty file.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE file_size_bytes IS NULL"), 1);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE file_size_bytes = 3"), 1);
}

TEST(EngineRescan, ScansEveryConfiguredDirectoryInTurn) {
  PipelineApp p;
  make_logs(p.dir() / "one", 3);
  make_logs(p.dir() / "two", 2);
  // An empty list, a list with only an empty text, a value that is no list and a list without
  // texts: all four count as nothing configured.
  for (const auto& value : {nlohmann::json::array(), nlohmann::json::array({""}), nlohmann::json("x"),
                            nlohmann::json::array({1, 2})}) {
    SCOPED_TRACE(value.dump());
    p.set_setting("scanDirectories", value);
    auto answer = p.call("engine_rescan");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().message, "No scan directories configured");
  }
  p.set_setting("scanDirectories", {(p.dir() / "one").string(), "", (p.dir() / "two").string(),
                                    (p.dir() / "missing").string()});
  auto answer = p.call("engine_rescan");
  ASSERT_TRUE(answer.has_value());
  // 3 and 2 new logs; the missing folder adds none.
  EXPECT_EQ(*answer, app::Json(5));
  // The empty text is skipped without a scan, but the missing folder gets one and its own closing
  // event, hence three for four entries.
  EXPECT_EQ(p.sink().count("scanner:complete"), 3u);
}

TEST(EngineRescan, ConcurrentRescansRunOneScanAtATime) {
  PipelineApp p;
  make_logs(p.dir() / "one", 1200);
  p.set_setting("scanDirectories", {(p.dir() / "one").string()});
  // std::launch::async puts each call on its own thread. With the default policy a call might run
  // only at get(), one after the other.
  auto first = std::async(std::launch::async, [&] { return p.call("engine_rescan"); });
  auto second = std::async(std::launch::async, [&] { return p.call("engine_rescan"); });
  auto a = first.get(), b = second.get();
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  // Whichever scan goes first adds all 1,200 logs and the other finds them already known, so one
  // answer is 1,200 and the other 0. Which is which is left open.
  EXPECT_EQ(a->get<uint64_t>() + b->get<uint64_t>(), 1200u);
  EXPECT_TRUE(*a == app::Json(0) || *b == app::Json(0));
  // Never two scans at once: "engine:scanning" alternates.
  auto scanning = p.sink().payloads("engine:scanning");
  EXPECT_EQ(scanning, (std::vector<nlohmann::json>{true, false, true, false}));
}

TEST(FilesScanZevtc, ListsLogFilesOrSaysWhyNot) {
  PipelineApp p;
  const fs::path dir = p.dir() / "logs";
  fs::create_directories(dir / "empty");
  touch(dir / "full" / "a.zevtc");
  touch(dir / "full" / "sub" / "b.EVTC");
  touch(dir / "full" / "c.txt");
  touch(dir / "file.zevtc");
  // A folder that cannot be listed is reported inside a successful answer, with "success" false
  // and an error text, so the command itself has to succeed here. The empty value keeps the test
  // going after a failed expectation.
  auto scan = [&](const fs::path& path) {
    auto answer = p.call("files_scan_zevtc", {{"scanDir", path.string()}});
    EXPECT_TRUE(answer.has_value());
    return answer ? *answer : app::Json();
  };
  EXPECT_EQ(scan(dir / "empty").dump(), R"({"success":true,"files":[],"count":0,"error":null})");
  EXPECT_EQ(scan(dir / "file.zevtc").dump(),
            fmt::format(R"({{"success":false,"files":[],"count":0,"error":"Path is not a directory: {}"}})",
                        (dir / "file.zevtc").string()));
  EXPECT_EQ(scan(dir / "missing")["error"], "Directory does not exist: " + (dir / "missing").string());
  auto full = scan(dir / "full");
  // a.zevtc and sub/b.EVTC: subfolders are searched and the extension's case does not matter,
  // while c.txt is left out.
  EXPECT_EQ(full["count"], 2);
  EXPECT_EQ(full["files"].size(), 2u);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs"), 0);  // the database is not touched

  // Unlike a bad folder, a missing argument fails the command itself.
  auto missing = p.call("files_scan_zevtc", nlohmann::json::object());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "invalid args `scanDir` for command `files_scan_zevtc`: command files_scan_zevtc missing required key "
            "scanDir");
}

}  // namespace
}  // namespace brenk::workers
