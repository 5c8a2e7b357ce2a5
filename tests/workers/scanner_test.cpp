// tests/workers/scanner_test.cpp
// The scanner task with real inotify watches, real folders and brenk.db.
// Periods are shortened except in the one test of the production settle.
// The scanner runs on a clock that also waits the real time, so inotify sees
// real writes, while a test can tell how far the scanner's loop has come:
// a check that something did not happen waits for the ticks that would have
// done it, not for a guessed time.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "local_logs/local_logs.h"
#include "testing/eventually.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"
#include "workers/workers.h"
#include "testing/real_logs.h"

namespace brenk::workers {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Scanner : public ::testing::Test {
 protected:
  void start(ScannerOptions options = fast()) {
    options.clock = clock_;
    p_.app().runtime().spawn(run_scanner(p_.app(), options), "scanner");
  }
  static ScannerOptions fast() {
    ScannerOptions o;
    o.poll_period = 100ms;
    o.flush_period = 20ms;
    o.settle_time = 300ms;
    return o;
  }
  int64_t rows() { return p_.number("SELECT COUNT(*) FROM evtcs"); }
  int64_t rows_at(const fs::path& path) {
    return p_.number(fmt::format("SELECT COUNT(*) FROM evtcs WHERE path = '{}'", path.string()));
  }
  size_t scans() { return p_.sink().count("scanner:complete"); }
  // Waits until the loop has gone to sleep past `span` of its time from
  // now: every poll and flush due by then has run.
  [[nodiscard]] bool ran_for(TimeSource::Duration span) {
    const auto until = clock_->now() + span;
    return eventually([&] { return clock_->now() > until; });
  }
  // Long enough for a file written now to have settled and been flushed.
  static TimeSource::Duration settled(const ScannerOptions& o) { return o.settle_time + 2 * o.flush_period; }
  const std::shared_ptr<testing::FakeClock> clock_ =
      std::make_shared<testing::FakeClock>(testing::FakeClock::Sleeps::Real);
  testing::PipelineApp p_;
};

TEST_F(Scanner, WatchesTheExistingDirectoriesOnceEachAndScansThem) {
  testing::LogCapture logs(p_.app());
  const fs::path logs_dir = p_.dir() / "logs", a = p_.dir() / "a";
  fs::create_directories(logs_dir / "sub");
  fs::create_directories(a);
  testing::write_file(logs_dir / "old.zevtc", "x");
  p_.set_setting("scanDirectories", {logs_dir.string(), logs_dir.string(), "", (p_.dir() / "missing").string(),
                                     a.string()});
  start();
  ASSERT_TRUE(eventually([&] { return scans() == 2; }));
  EXPECT_EQ(rows_at(logs_dir / "old.zevtc"), 1);
  EXPECT_EQ(logs.count(fmt::format("[INFO] [Scanner] Directories set to [\"{}\", \"{}\"], rescanning", a.string(),
                                   logs_dir.string())),
            1u);

  // The same directories in another order change nothing.
  p_.set_setting("scanDirectories", {a.string(), logs_dir.string()});
  ASSERT_TRUE(ran_for(fast().poll_period));
  EXPECT_EQ(scans(), 2u);
  EXPECT_EQ(logs.count("rescanning"), 1u);

  // Both trees are watched, sub-folders too.
  testing::write_file(logs_dir / "sub" / "new.zevtc", "12");
  testing::write_file(a / "other.evtc", "1");
  ASSERT_TRUE(eventually([&] { return rows() == 3; }));

  // Emptying the setting stops the watchers, once.
  p_.set_setting("scanDirectories", nlohmann::json::array());
  ASSERT_TRUE(eventually([&] { return logs.count("[INFO] [Scanner] Scan directories cleared, watchers stopped") == 1; }));
  testing::write_file(a / "unseen.zevtc", "1");
  ASSERT_TRUE(ran_for(settled(fast())));
  EXPECT_EQ(rows_at(a / "unseen.zevtc"), 0);
  EXPECT_EQ(logs.count("Scan directories cleared"), 1u);
}

TEST_F(Scanner, InsertsASettledLogOnceWithItsTagsAndOneRowEvent) {
  const fs::path dir = p_.dir() / "logs";
  fs::create_directories(dir);
  p_.exec("INSERT INTO tags (tag_id, name) VALUES ('open', 'Open'), ('over', 'Over')");
  p_.exec("INSERT INTO active_tags (tag_id, ends_at) VALUES ('open', NULL), ('over', '2000-01-01 00:00:00')");
  p_.set_setting("scanDirectories", {dir.string()});
  start();
  ASSERT_TRUE(eventually([&] { return scans() == 1; }));

  const fs::path log = dir / "new" / "20200131-235959.zevtc";
  fs::create_directories(log.parent_path());
  testing::write_file(dir / "notes.txt", "x");
  testing::write_file(dir / "x.evtc.bak", "x");
  testing::write_file(dir / "X.EVTC", "x");
  {
    std::ofstream out(log, std::ios::binary);
    for (int i = 0; i < 5; ++i) {
      out << "chunk" << std::flush;
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(rows_at(log), 0) << "inserted while still being written";
    }
  }
  ASSERT_TRUE(eventually([&] { return rows_at(log) == 1; }));
  ASSERT_TRUE(eventually([&] { return rows_at(dir / "X.EVTC") == 1; }));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(p_.text(fmt::format("SELECT status || ' ' || start_time_unix || ' ' || file_size_bytes FROM evtcs "
                                "WHERE path = '{}'", log.string())),
            "discovered 1580515199 25");
  EXPECT_EQ(p_.text(fmt::format("SELECT group_concat(tag_id) FROM evtc_tags WHERE path = '{}'", log.string())),
            "open");
  ASSERT_TRUE(eventually([&] { return p_.sink().count("local_logs:row_updated") == 2; }));
  auto updated = p_.sink().payloads("local_logs:row_updated");
  const bool first_is_log = updated[0]["path"] == log.string();
  const auto& row = first_is_log ? updated[0] : updated[1];
  EXPECT_EQ(row["status"], "discovered");
  EXPECT_EQ(row["tagIds"], "open");

  // Touching a known file adds nothing and announces nothing.
  const uint64_t generation = p_.engine().queue.generation();
  testing::write_file(log, "rewritten");
  ASSERT_TRUE(ran_for(settled(fast())));
  EXPECT_EQ(rows(), 2);
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 2u);
  EXPECT_EQ(p_.engine().queue.generation(), generation);
}

TEST_F(Scanner, AFileRemovedBeforeItSettledIsStillInsertedWithoutSize) {
  const fs::path dir = p_.dir() / "logs";
  fs::create_directories(dir);
  p_.set_setting("scanDirectories", {dir.string()});
  start();
  ASSERT_TRUE(eventually([&] { return scans() == 1; }));
  testing::write_file(dir / "short.zevtc", "x");
  fs::remove(dir / "short.zevtc");
  ASSERT_TRUE(eventually([&] { return rows() == 1; }));
  EXPECT_EQ(p_.number("SELECT COUNT(*) FROM evtcs WHERE file_size_bytes IS NULL"), 1);
}

// A name that is not UTF-8 could only be stored as a text that names no
// file: it is logged and left out, and the logs around it still go in.
TEST_F(Scanner, ANameThatIsNotUtf8IsLoggedAndSkipped) {
  testing::LogCapture logs(p_.app());
  const fs::path dir = p_.dir() / "logs";
  fs::create_directories(dir);
  p_.set_setting("scanDirectories", {dir.string()});
  start();
  ASSERT_TRUE(eventually([&] { return scans() == 1; }));
  // Written first, so it settles no later than the good one.
  testing::write_file(dir / "bad\xff name.zevtc", "x");
  testing::write_file(dir / "good.zevtc", "x");
  ASSERT_TRUE(eventually([&] { return p_.sink().count("local_logs:row_updated") == 1; }));
  EXPECT_TRUE(eventually([&] { return logs.count("the name is not valid UTF-8") == 1; }));
  EXPECT_EQ(logs.count("[WARN] [Scanner] Skipping '"), 1u);
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(rows_at(dir / "good.zevtc"), 1);
}

TEST_F(Scanner, RowEventForAMissingRowOnlyWakesTheQueue) {
  const uint64_t generation = p_.engine().queue.generation();
  p_.engine().sizes_unknown.store(false);
  p_.app().runtime().block_on(local_logs::emit_log_row_updated(p_.app(), "/no/such.zevtc"));
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 0u);
  EXPECT_EQ(p_.engine().queue.generation(), generation + 1);
  EXPECT_FALSE(p_.engine().sizes_unknown) << "a row event asks for no size backfill";

  p_.exec("INSERT INTO evtcs (path) VALUES ('/l/a.zevtc')");
  p_.app().runtime().block_on(local_logs::emit_log_row_updated(p_.app(), "/l/a.zevtc"));
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 1u);
}

// The one test on production periods: a log written in a watched sub-folder
// for a while is inserted once, about 5 s after its last write.
TEST_F(Scanner, ProductionSettleInsertsAbout5sAfterTheLastWrite) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const fs::path dir = p_.dir() / "logs";
  fs::create_directories(dir / "Vale Guardian");
  p_.set_setting("scanDirectories", {dir.string()});
  ScannerOptions production;
  production.poll_period = 200ms;  // only to start watching sooner
  start(production);
  ASSERT_TRUE(eventually([&] { return scans() == 1; }));

  const std::string real = testing::read_file(testing::real_fixtures_dir() / "vg-20200421.zevtc");
  ASSERT_FALSE(real.empty());
  const fs::path log = dir / "Vale Guardian" / "20200421-225626.zevtc";
  // Times are the scanner's own, so a loaded machine cannot stretch them.
  TimeSource::TimePoint last_write;
  {
    std::ofstream out(log, std::ios::binary);
    const size_t part = real.size() / 6 + 1;
    for (size_t offset = 0; offset < real.size(); offset += part) {
      out.write(real.data() + offset, static_cast<std::streamsize>(std::min(part, real.size() - offset)));
      out.flush();
      std::this_thread::sleep_for(500ms);  // written slowly, as arcdps does
      EXPECT_EQ(rows_at(log), 0);
    }
  }
  last_write = clock_->now();  // the close is the last event
  ASSERT_TRUE(eventually([&] { return rows_at(log) == 1; }, 10s));
  const auto after = clock_->now() - last_write;
  EXPECT_GE(after, 5s);
  EXPECT_LE(after, 9s);  // loose: the check itself may come a few ticks late
  ASSERT_TRUE(ran_for(2 * production.flush_period));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(p_.sink().count("local_logs:row_updated"), 1u);
  EXPECT_EQ(p_.number(fmt::format("SELECT file_size_bytes FROM evtcs WHERE path = '{}'", log.string())),
            static_cast<int64_t>(real.size()));
}

}  // namespace
}  // namespace brenk::workers
