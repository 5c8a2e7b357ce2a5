// tests/e2e/parse_e2e_test.cpp
//
// `brenk parse <path>` in the real program, with the stand-in parser
// installed in the data folder (the test runs inside xvfb-run and
// dbus-run-session, like every end-to-end test).
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "ei_process/runner.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace brenk::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class ParseE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("HOME", (dir_ / "home").string())
        .set("XDG_DATA_HOME", (dir_ / "data").string())
        .set("XDG_CONFIG_HOME", (dir_ / "config").string())
        .set("NO_AT_BRIDGE", "1");
    fs::create_directories(dir_ / "home");
    // Must be the folder the program looks up below XDG_DATA_HOME, or it finds neither the
    // settings nor the parser.
    fs::path app_data = dir_ / "data" / "com.vostel.brenk";
    testing::write_file(app_data / "settings.json",
                        nlohmann::json{{"logDataCacheDirectory", (dir_ / "cache").string()}}.dump());
    testing::install_ei_standin(app_data / "EliteInsights");
    testing::write_file(log_, "EVTC stand-in input");
  }

  // Blocks until the child ends, so a parser told to hang can't be run through here.
  ei_process::CapturedRun parse() {
    auto child = ei_process::spawn_child(BRENK_EXECUTABLE, {"parse", log_.string()}, {}, ei_process::ChildStdio::Pipe);
    EXPECT_TRUE(child) << (child ? "" : child.error().message);
    auto run = child->wait_capture();
    EXPECT_TRUE(run);
    return *run;
  }

  // Stays ahead of `log_`, whose initializer reads it: members are initialized in declaration
  // order.
  testing::TempDir dir_;
  ScopedEnv env_;
  fs::path log_ = dir_ / "20240612-201530.zevtc";
};

TEST_F(ParseE2eTest, ParsesWithTheInstalledParserAndExitsZero) {
  auto run = parse();
  EXPECT_EQ(run.status.text(), "exit status: 0") << run.stderr_text;
  // Searching backwards from position 0 can match only at the start, so 0 means the output begins
  // with this line.
  EXPECT_EQ(run.stdout_text.rfind("Parsing: " + log_.string() + "\n", 0), 0u) << run.stdout_text;
  EXPECT_TRUE(run.stdout_text.ends_with("Done.\n")) << run.stdout_text;
  EXPECT_TRUE(fs::exists(dir_ / "cache" / "20240612-201530_standin_kill.json.gz"));
}

TEST_F(ParseE2eTest, ParserExitCodeTwoExitsOneWithTheStatusText) {
  // The parser's 2 shows up only in the error text; the program itself exits with 1.
  ScopedEnv exit_code("EI_STANDIN_EXIT_CODE", "2");
  auto run = parse();
  EXPECT_EQ(run.status.text(), "exit status: 1");
  EXPECT_NE(run.stderr_text.find("error: Elite Insights exited with status: exit status: 2\n"), std::string::npos)
      << run.stderr_text;
  EXPECT_EQ(run.stdout_text.find("Done."), std::string::npos);
}

TEST_F(ParseE2eTest, RunsWithoutADisplay) {
  ScopedEnv no_display;
  no_display.set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
  auto run = parse();
  EXPECT_EQ(run.status.text(), "exit status: 0") << run.stderr_text;
  EXPECT_TRUE(run.stdout_text.ends_with("Done.\n")) << run.stdout_text;
  EXPECT_EQ(run.stderr_text, "");
}

TEST_F(ParseE2eTest, ARunningParseIsNoInstanceToHandOverTo) {
  // A parser that runs until its parent ends keeps the parse mode busy.
  const fs::path record = dir_ / "parser-runs.jsonl";
  ScopedEnv parser_env;
  parser_env.set("EI_STANDIN_HANG", "1").set("EI_STANDIN_RECORD", record.string());
  auto parsing = Process::start(BRENK_EXECUTABLE, {"parse", log_.string()}, environment_with({}), dir_ / "parse.out",
                                dir_ / "parse.err");
  ASSERT_TRUE(parsing) << parsing.error().message;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The record file appears once the parser runs, which proves the first parse is under way before
  // the next launch.
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(record)) << testing::read_file(dir_ / "parse.err");

  // Another launch is not handed over to the parse: it runs itself (here
  // into its rejected command line), and so does another parse.
  auto other = Process::start(BRENK_EXECUTABLE, {"--no-such-option"}, environment_with({}), dir_ / "other.out",
                              dir_ / "other.err");
  ASSERT_TRUE(other) << other.error().message;
  // This code and the message below come from the launch's own failed setup, so it was not handed
  // over.
  EXPECT_EQ(other->wait(std::chrono::seconds(30)), 101);
  EXPECT_NE(testing::read_file(dir_ / "other.err").find("Failed to setup app: "), std::string::npos);
  // Affects only later children; the hanging parser keeps the environment it started with.
  ScopedEnv quick("EI_STANDIN_HANG", std::nullopt);
  auto second_parse = parse();
  EXPECT_EQ(second_parse.status.text(), "exit status: 0") << second_parse.stderr_text;
  // One record from the hanging parser and one from the second parse, which therefore ran a parser
  // of its own.
  EXPECT_EQ(testing::read_ei_standin_records(record).size(), 2u);
}

}  // namespace
}  // namespace brenk::e2e
