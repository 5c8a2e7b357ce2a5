// tests/cli/parse_mode_test.cpp
//
// `brenk parse` end to end: a driver program runs parse mode as the program
// does, with the stand-in parser installed in the data folder or on PATH.
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ei_process/runner.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"

namespace brenk::cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Compared with the driver's entire stderr, final newline included, so one extra line of output
// fails the not-found cases.
constexpr const char* kNotFound =
    "error: Elite Insights not found. Install brenk and ensure it has been launched at least once.\n";

class ParseMode : public ::testing::Test {
 public:  // the case table's set-up functions reach in
  // Leaves every test in a state where only the parser is missing. PATH is cut down to the system
  // folders, so a parser on the developer's own PATH is not picked up. The settings file is
  // written because parse mode stops with a configuration error when no cache directory is set.
  ParseMode() {
    env.set("HOME", (dir / "home").string());
    env.set("XDG_DATA_HOME", (dir / "xdg-data").string());
    env.set("PATH", "/usr/bin:/bin");
    env.set("EI_STANDIN_RECORD", record_file().string());
    fs::create_directories(dir / "home");
    testing::write_file(log_path(), "EVTC stand-in input");
    write_settings(app_data() / "settings.json");
  }

  fs::path app_data() const { return dir / "xdg-data" / "com.vostel.brenk"; }
  // Where the data folder lies when XDG_DATA_HOME is empty or relative: the same folder name,
  // under HOME.
  fs::path home_app_data() const { return dir / "home" / ".local/share/com.vostel.brenk"; }
  fs::path cache_dir() const { return dir / "cache"; }
  fs::path log_path() const { return dir / "logs" / "20240612-201530.zevtc"; }
  fs::path record_file() const { return dir / "record.jsonl"; }

  void write_settings(const fs::path& file) {
    // Building the text through json escapes any character of the path that would otherwise break
    // the file.
    testing::write_file(file, json{{"logDataCacheDirectory", cache_dir().string()}}.dump());
  }

  // The log is handed over as one argument, so a path with spaces arrives whole. Cases that need
  // another environment or working directory must set it before calling this.
  ei_process::CapturedRun run(const std::string& log) {
    auto child = ei_process::spawn_child(BRENK_PARSE_MODE_DRIVER, {log}, {}, ei_process::ChildStdio::Pipe);
    EXPECT_TRUE(child);
    auto result = child->wait_capture();
    EXPECT_TRUE(result);
    return *result;
  }

  // The programs the stand-in was started as, in order.
  std::vector<std::string> started_programs() const {
    // Keeps only argv[0] of each record, the path the parser was started by. That tells apart two
    // installed copies, and an empty list means that no parser ran.
    std::vector<std::string> programs;
    for (const auto& record : testing::read_ei_standin_records(record_file())) programs.push_back(record["argv"][0]);
    return programs;
  }

  // Declared before env, so it is destroyed after it: the variables are given up first, then the
  // directory they point into.
  TempDir dir;
  ScopedEnv env;
};

TEST_F(ParseMode, RunsInstalledParserWithHtmlJsonConfig) {
  auto installed = testing::install_ei_standin(app_data() / "EliteInsights");
  auto result = run(log_path().string());
  EXPECT_EQ(result.status.text(), "exit status: 0");
  EXPECT_EQ(result.stderr_text, "");
  fs::path config = app_data() / "ei-html-json.conf";
  // These two lines must open the output, in this order. The parser's own output follows, so the
  // middle is only searched and the end is checked separately.
  std::string head = "Parsing: " + log_path().string() + "\nConfig: " + config.string() + "\n";
  EXPECT_EQ(result.stdout_text.substr(0, head.size()), head);
  EXPECT_NE(result.stdout_text.find("Processed - {"), std::string::npos);
  EXPECT_TRUE(result.stdout_text.ends_with("}\nDone.\n")) << result.stdout_text;

  auto records = testing::read_ei_standin_records(record_file());
  ASSERT_EQ(records.size(), 1u);
  // Pins the order of the arguments: program, "-c", configuration, log. The log is therefore
  // argv[3], which LogPathIsHandedOverUnchecked reads.
  EXPECT_EQ(records[0]["argv"], json::array({installed.string(), "-c", config.string(), log_path().string()}));
  EXPECT_EQ(records[0]["env"]["DOTNET_CLI_TELEMETRY_OPTOUT"], "1");
  EXPECT_EQ(records[0]["config"]["SaveOutHTML"], "True");
  EXPECT_EQ(records[0]["config"]["SaveOutJSON"], "True");
  // The names start with the log's own name without its extension: 20240612-201530.zevtc gives
  // 20240612-201530_standin_kill.html. Finding them in the cache folder shows that the directory
  // from settings.json reached the parser.
  EXPECT_TRUE(fs::exists(cache_dir() / "20240612-201530_standin_kill.html"));
  EXPECT_TRUE(fs::exists(cache_dir() / "20240612-201530_standin_kill.json.gz"));
}

TEST_F(ParseMode, ParserFailuresBecomeExitStatusOne) {
  testing::install_ei_standin(app_data() / "EliteInsights");
  struct Case {
    const char* variable;
    const char* value;
    const char* stderr_text;
  };
  // The parser's own code is not passed on: exit code 2 and death by signal 9 both end as status
  // 1, and only the message tells them apart.
  const Case cases[] = {
      {"EI_STANDIN_EXIT_CODE", "2", "error: Elite Insights exited with status: exit status: 2\n"},
      {"EI_STANDIN_SIGKILL", "1", "error: Elite Insights exited with status: signal: 9 (SIGKILL)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    // Hides the fixture's env and lasts for one pass, so the exit code of the first case is no
    // longer set when the signal case runs.
    ScopedEnv env(c.variable, c.value);
    auto result = run(log_path().string());
    EXPECT_EQ(result.status.text(), "exit status: 1");
    EXPECT_EQ(result.stderr_text, c.stderr_text);
    // The progress lines come before the error.
    EXPECT_EQ(result.stdout_text.rfind("Parsing: ", 0), 0u);
    EXPECT_EQ(result.stdout_text.find("Done."), std::string::npos);
  }
}

TEST_F(ParseMode, LogPathIsHandedOverUnchecked) {
  testing::install_ei_standin(app_data() / "EliteInsights");
  // Relative, with spaces, and naming nothing that exists: the parser must get exactly this text,
  // neither made absolute nor split nor refused beforehand.
  auto result = run("missing dir/no such log.zevtc");
  // The stand-in reports the log unparsed and exits 0, which is success here.
  EXPECT_EQ(result.status.text(), "exit status: 0");
  auto records = testing::read_ei_standin_records(record_file());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argv"][3], "missing dir/no such log.zevtc");
}

TEST_F(ParseMode, WhereTheParserIsFound) {
  struct Case {
    const char* name;
    // Gets the ScopedEnv of the current pass rather than the fixture's, so that what it sets ends
    // with that pass.
    std::function<void(ParseMode&, ScopedEnv&)> setup;
    std::function<fs::path(ParseMode&)> expected;  // empty path: not found
  };
  const Case cases[] = {
      {"data folder wins over PATH",
       [](ParseMode& t, ScopedEnv& env) {
         // Both places hold a working parser, so the recorded path alone shows which one was
         // preferred.
         testing::install_ei_standin(t.app_data() / "EliteInsights");
         testing::install_ei_standin(t.dir / "bin");
         env.set("PATH", (t.dir / "bin").string() + ":/usr/bin");
       },
       [](ParseMode& t) { return t.app_data() / "EliteInsights" / testing::kEiExecutableName; }},
      {"first PATH entry holding it",
       [](ParseMode& t, ScopedEnv& env) {
         testing::install_ei_standin(t.dir / "bin2");
         // bin1 is never created, so the search has to pass over a missing folder as well as one
         // without the parser before it reaches bin2.
         env.set("PATH", "/usr/bin:" + (t.dir / "bin1").string() + ":" + (t.dir / "bin2").string());
       },
       [](ParseMode& t) { return t.dir / "bin2" / testing::kEiExecutableName; }},
      {"a folder of that name is no parser",
       [](ParseMode& t, ScopedEnv& env) {
         // Creates a directory with the executable's name. A check for mere existence would stop
         // here, while the search has to go on to PATH.
         fs::create_directories(t.app_data() / "EliteInsights" / testing::kEiExecutableName);
         testing::install_ei_standin(t.dir / "bin");
         env.set("PATH", (t.dir / "bin").string());
       },
       [](ParseMode& t) { return t.dir / "bin" / testing::kEiExecutableName; }},
      // Only absolute PATH entries count: an empty or relative one would run
      // whatever lies in the working directory.
      {"empty and relative PATH entries skipped",
       [](ParseMode& t, ScopedEnv& env) {
         testing::install_ei_standin(t.dir / "cwd");
         ASSERT_EQ(::chdir((t.dir / "cwd").c_str()), 0);
         // Splits into an empty entry, "." and "cwd". The first two would both lead to the parser
         // in the current folder if they were followed.
         env.set("PATH", ":.:cwd");
       },
       [](ParseMode&) { return fs::path(); }},
      {"PATH unset",
       [](ParseMode&, ScopedEnv& env) { env.set("PATH", std::nullopt); },
       [](ParseMode&) { return fs::path(); }},
      {"XDG_DATA_HOME without parser: HOME not tried",
       [](ParseMode& t, ScopedEnv&) {
         // Makes the folder under HOME complete, with settings and parser, so that nothing but the
         // lookup rule keeps it from being used.
         t.write_settings(t.home_app_data() / "settings.json");
         testing::install_ei_standin(t.home_app_data() / "EliteInsights");
       },
       [](ParseMode&) { return fs::path(); }},
      // A relative XDG_DATA_HOME is ignored, as for the data folder itself,
      // so parse mode and the installer agree on the location.
      {"relative XDG_DATA_HOME ignored",
       [](ParseMode& t, ScopedEnv& env) {
         env.set("XDG_DATA_HOME", "relative-data");
         // The settings are looked for in the same data folder as the parser, so they have to be
         // under HOME too. Without them the run would end in the configuration error.
         t.write_settings(t.home_app_data() / "settings.json");
         testing::install_ei_standin(t.home_app_data() / "EliteInsights");
         ASSERT_EQ(::chdir(t.dir.path().c_str()), 0);
         // A decoy at the place the relative value would lead to from the working directory. If it
         // were started, the recorded path would differ from the expected one.
         testing::install_ei_standin(t.dir / "relative-data/com.vostel.brenk/EliteInsights");
       },
       [](ParseMode& t) { return t.home_app_data() / "EliteInsights" / testing::kEiExecutableName; }},
      {"empty XDG_DATA_HOME ignored",
       [](ParseMode& t, ScopedEnv& env) {
         env.set("XDG_DATA_HOME", "");
         t.write_settings(t.home_app_data() / "settings.json");
         testing::install_ei_standin(t.home_app_data() / "EliteInsights");
       },
       [](ParseMode& t) { return t.home_app_data() / "EliteInsights" / testing::kEiExecutableName; }},
  };
  // Some set-ups change the working directory of the test process itself, so the starting point is
  // kept to return to after each run.
  const fs::path start_dir = fs::current_path();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the data folder, HOME and the record, so no parser or record of an earlier case
    // counts in this one. The bin folders stay, but a case meets them only if it puts them on
    // PATH.
    fs::remove_all(dir / "xdg-data");
    fs::remove_all(dir / "home");
    fs::remove(record_file());
    write_settings(app_data() / "settings.json");
    ScopedEnv env;
    c.setup(*this, env);
    auto result = run(log_path().string());
    // Comes before the checks, so the next case starts from the original folder even when a check
    // of this one fails.
    ASSERT_EQ(::chdir(start_dir.c_str()), 0);
    fs::path expected = c.expected(*this);
    if (expected.empty()) {
      EXPECT_EQ(result.status.text(), "exit status: 1");
      EXPECT_EQ(result.stderr_text, kNotFound);
      // The search fails before the "Parsing:" line is printed, unlike a parser that starts and
      // then fails.
      EXPECT_EQ(result.stdout_text, "");
      EXPECT_TRUE(started_programs().empty());
    } else {
      EXPECT_EQ(result.status.text(), "exit status: 0") << result.stderr_text;
      // Comparing the whole list also proves that the parser was started exactly once.
      EXPECT_EQ(started_programs(), std::vector<std::string>{expected.string()});
    }
  }
}

TEST_F(ParseMode, ConfigurationFailurePrintsNothingElse) {
  testing::install_ei_standin(app_data() / "EliteInsights");
  // Replaces the valid settings written by the constructor. The parser is installed, so the
  // missing cache directory is the only reason left to fail.
  testing::write_file(app_data() / "settings.json", "{}");
  auto result = run(log_path().string());
  EXPECT_EQ(result.status.text(), "exit status: 1");
  EXPECT_EQ(result.stdout_text, "");
  EXPECT_EQ(result.stderr_text,
            "error: No log data cache directory configured. Please select one in Settings.\n");
  EXPECT_TRUE(started_programs().empty());
}

}  // namespace
}  // namespace brenk::cli
