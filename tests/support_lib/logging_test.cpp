// tests/support_lib/logging_test.cpp
#include "support/logging.h"

#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace brenk {
namespace {

namespace fs = std::filesystem;
using brenk::testing::read_file;
using brenk::testing::TempDir;
using brenk::testing::write_file;

// Covers the line format, rotation by size and the whole path from logger() to the log file and
// the front-end target. The rotation tests pass in a fixed clock, which makes the names of rotated
// files predictable. The init_logging tests work on state shared by the process, so they follow
// one order: initialise, attach the target, log, detach, shut down, and only then read the file.
// The limit here is 5 MiB, 5 * 1024 * 1024 bytes.
constexpr std::uint64_t kMax = 5'242'880;

// The base number is midnight of that day, so at(7, 3, 9) adds 25,389 seconds and gives the stamp
// 2026-01-05_07-03-09.
std::chrono::system_clock::time_point at(int hour, int minute, int second) {
  // 2026-01-05 in UTC.
  return std::chrono::system_clock::time_point(std::chrono::seconds(1767571200 + hour * 3600 + minute * 60 + second));
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// list.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LogLineTest, LevelNameInBracketsThenMessage) {
  EXPECT_EQ(format_log_line(spdlog::level::info, "Version: 0.4.3"), "[INFO] Version: 0.4.3");
  // The names are the log's own: spdlog itself calls these two levels "error" and "warning".
  EXPECT_EQ(format_log_line(spdlog::level::err, "x"), "[ERROR] x");
  EXPECT_EQ(format_log_line(spdlog::level::warn, "x"), "[WARN] x");
  EXPECT_EQ(format_log_line(spdlog::level::debug, "x"), "[DEBUG] x");
  EXPECT_EQ(format_log_line(spdlog::level::trace, "x"), "[TRACE] x");
}

TEST(RotatingLogFileTest, FullFileAtStartIsRotatedBeforeTheFirstLine) {
  TempDir dir;
  // The file left by an earlier run is already at the limit, so even the short first line no
  // longer fits.
  write_file(dir / "brenk.log", std::string(kMax, 'x'));
  detail::RotatingLogFile file(dir / "brenk.log", kMax, [] { return at(7, 3, 9); });
  ASSERT_TRUE(file.open());
  ASSERT_TRUE(file.write("[INFO] first\n"));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"brenk.log", "brenk_2026-01-05_07-03-09.log"}));
  EXPECT_EQ(read_file(dir / "brenk.log"), "[INFO] first\n");
  EXPECT_EQ(fs::file_size(dir / "brenk_2026-01-05_07-03-09.log"), kMax);
}

TEST(RotatingLogFileTest, RecordThatWouldOverflowStartsTheNewFile) {
  TempDir dir;
  // 80 bytes short of the limit: 5,242,800 + 80 = 5,242,880.
  write_file(dir / "brenk.log", std::string(5'242'800, 'x'));
  detail::RotatingLogFile file(dir / "brenk.log", kMax, [] { return at(7, 3, 9); });
  ASSERT_TRUE(file.open());
  ASSERT_TRUE(file.write(std::string(80, 'y')));  // exactly fills it: no rotation
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"brenk.log"});
  const std::string record(100, 'z');
  ASSERT_TRUE(file.write(record));
  // The record that did not fit goes whole into the new file; none of it is split off into the old
  // one.
  EXPECT_EQ(read_file(dir / "brenk.log"), record);
  EXPECT_EQ(fs::file_size(dir / "brenk_2026-01-05_07-03-09.log"), kMax);
}

TEST(RotatingLogFileTest, RotationsWithinOneSecondNeverOverwrite) {
  TempDir dir;
  // Each line is 9 bytes with its newline, so a second one would make 18 against a limit of 10 and
  // every write after the first rotates. The clock stands still, so three rotations want the same
  // name and the later two get _1 and _2.
  detail::RotatingLogFile file(dir / "brenk.log", 10, [] { return at(23, 59, 59); });
  ASSERT_TRUE(file.open());
  for (const char* line : {"aaaaaaaa\n", "bbbbbbbb\n", "cccccccc\n", "dddddddd\n"}) ASSERT_TRUE(file.write(line));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"brenk.log", "brenk_2026-01-05_23-59-59.log", "brenk_2026-01-05_23-59-59_1.log",
                                      "brenk_2026-01-05_23-59-59_2.log"}));
  EXPECT_EQ(read_file(dir / "brenk_2026-01-05_23-59-59.log"), "aaaaaaaa\n");
  EXPECT_EQ(read_file(dir / "brenk_2026-01-05_23-59-59_1.log"), "bbbbbbbb\n");
  EXPECT_EQ(read_file(dir / "brenk_2026-01-05_23-59-59_2.log"), "cccccccc\n");
  EXPECT_EQ(read_file(dir / "brenk.log"), "dddddddd\n");
}

// Keeps the lines the front end receives. The mutex is there because several threads log at once;
// the tests read the lines without it after logging has shut down.
struct Collected : FrontendLogTarget {
  std::mutex mutex;
  std::vector<std::string> lines;
  void forward(spdlog::level::level_enum, std::string_view line) override {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  }
};

TEST(InitLoggingTest, FileAndFrontEndGetInfoAndAboveWithoutTargetsOrTimes) {
  TempDir dir;
  LoggingOptions options;
  options.console = ConsoleLog::None;
  // The nested folders do not exist yet, so init_logging has to create them.
  ASSERT_TRUE(init_logging(dir / "data/com.vostel.brenk/logs", options));
  auto frontend = std::make_shared<Collected>();
  set_frontend_log_target(frontend);

  logger("app_lib").info("Version: {}", "0.4.3");
  logger("app_lib::rss").debug("skipped refresh");
  // Dropped although it is at info level: this target passes only warnings and above, as the next
  // line shows.
  logger("single_instance").info("second instance noise");
  logger("single_instance").warn("bus trouble");
  logger("app_lib::engine::queue").error("[Queue] failed");

  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 200; ++i) logger("app_lib::workers::scanner").info("[Scanner] writer {} line {}", w, i);
    });
  }
  // The writers have to finish before the target is detached and logging shut down, or some of
  // their lines could be missing.
  for (auto& writer : writers) writer.join();
  set_frontend_log_target(nullptr);
  shutdown_logging();

  std::istringstream file(read_file(dir / "data/com.vostel.brenk/logs/brenk.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // Three single lines remain of the five logged above, plus 4 writers times 200 lines.
  ASSERT_EQ(lines.size(), 3u + 800u);
  EXPECT_EQ(lines[0], "[INFO] Version: 0.4.3");
  EXPECT_EQ(lines[1], "[WARN] bus trouble");
  EXPECT_EQ(lines[2], "[ERROR] [Queue] failed");
  for (std::size_t i = 3; i < lines.size(); ++i) {
    // A line that does not begin with the full prefix would mean two threads' output had mixed.
    // The order between the writers is left open.
    ASSERT_EQ(lines[i].rfind("[INFO] [Scanner] writer ", 0), 0u) << "interleaved: " << lines[i];
  }
  EXPECT_EQ(frontend->lines.size(), lines.size());
  EXPECT_EQ(frontend->lines.front(), "[INFO] Version: 0.4.3");
}

TEST(InitLoggingTest, OutsideTextCannotSplitALineOrReachTheTerminalRaw) {
  TempDir dir;
  LoggingOptions options;
  options.console = ConsoleLog::None;
  ASSERT_TRUE(init_logging(dir / "data/com.vostel.brenk/logs", options));
  auto frontend = std::make_shared<Collected>();
  set_frontend_log_target(frontend);
  // File names as a hostile folder could hold them.
  const std::string names[] = {
      "a.zevtc\n[ERROR] forged line",
      "b.zevtc\r[INFO] overwritten",
      "\x1b]0;title\x07\x1b[2J.zevtc",
      std::string("c\0d.zevtc", 9),
      "e\xc2\x9b" "31m\xff.zevtc",
  };
  for (const auto& name : names) logger("app_lib::workers::scanner").warn("[Scanner] Skipping '{}'", name);
  set_frontend_log_target(nullptr);
  shutdown_logging();

  const std::vector<std::string> expected = {
      R"([WARN] [Scanner] Skipping 'a.zevtc\n[ERROR] forged line')",
      R"([WARN] [Scanner] Skipping 'b.zevtc\r[INFO] overwritten')",
      R"([WARN] [Scanner] Skipping '\u{1b}]0;title\u{7}\u{1b}[2J.zevtc')",
      R"([WARN] [Scanner] Skipping 'c\0d.zevtc')",
      R"([WARN] [Scanner] Skipping 'e\u{9b}31m\xff.zevtc')",
  };
  std::istringstream file(read_file(dir / "data/com.vostel.brenk/logs/brenk.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // A raw newline in a name would have given more than five lines here.
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(frontend->lines, expected);
  // The escaping is also done by the formatting function on its own, without a running logger.
  EXPECT_EQ(format_log_line(spdlog::level::info, "x\ny"), R"([INFO] x\ny)");
}

TEST(InitLoggingTest, FailsWhenTheLogFolderCannotBeMade) {
  TempDir dir;
  // A plain file named data blocks the creation of any folder beneath it.
  write_file(dir / "data", "a file where the folder should be");
  auto started = init_logging(dir / "data/com.vostel.brenk/logs", {ConsoleLog::None});
  ASSERT_FALSE(started);
  // Only the start is compared, so further detail may follow.
  EXPECT_EQ(started.error().message.rfind("Cannot create log directory", 0), 0u) << started.error().message;
}

}  // namespace
}  // namespace brenk
