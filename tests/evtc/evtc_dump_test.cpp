// tests/evtc/evtc_dump_test.cpp
// The dump tool as a user runs it, on real logs.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"
#include "testing/real_logs.h"

namespace {

// Runs the command-line tool through a shell and checks its exit code and combined output.
// `fixture` quotes a log path, `run_dump` builds the command, drains the pipe and decodes the wait
// status, and the tests search the text or parse it as JSON.
struct DumpRun {
  int status;
  std::string output;
};

// Runs the tool with `arguments` (trusted test text), standard error joined
// to standard output.
DumpRun run_dump(const std::string& arguments) {
  // Joining the streams lets error messages be checked; it also means that stray diagnostics would
  // break the JSON parsing below.
  const std::string command = std::string(BRENK_EVTC_DUMP_PATH) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, {}};
  std::string output;
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // Called only after the output is read to its end, so the tool is never cut off while writing. A
  // run ended by a signal has no exit code and reports -1.
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string fixture(const char* name) {
  // The quotes keep a path with spaces as one shell word.
  return "'" + (brenk::testing::real_fixtures_dir() / name).string() + "'";
}

TEST(EvtcDump, PrintsTheSummaryOfARealLog) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const DumpRun run = run_dump(fixture("wvw-20211112.zevtc"));
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* line : {"header: date EVTC20211110, revision 1, boss id 1\n",
                           "agents: 6 (players 4, npcs 1, gadgets 1)\n", "skills: 101\n",
                           "events: 909\n", "  SquadCombatStart     1\n"}) {
    // The newline in each expected line stops 909 from matching a longer number such as 9091.
    EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
  }
}

TEST(EvtcDump, PrintsTheDocuments) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const DumpRun classified = run_dump("--classified " + fixture("wvw-20211112.zevtc"));
  ASSERT_EQ(classified.status, 0);
  const auto document = nlohmann::json::parse(classified.output);
  EXPECT_EQ(document.at("events").size(), 909U);
  EXPECT_EQ(document.at("events")[0].at("kind"), "SquadCombatStart");

  const DumpRun raw = run_dump("--raw " + fixture("wvw-20211112.zevtc"));
  ASSERT_EQ(raw.status, 0);
  // The same first record that is SquadCombatStart in the classified document, seen here as its
  // raw state-change byte.
  EXPECT_EQ(nlohmann::json::parse(raw.output).at("events")[0].at("is_statechange"), 9);
}

TEST(EvtcDump, ReportsWhyALogCannotBeRead) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const DumpRun run = run_dump(fixture("cairn-20180321.evtc.zip"));
  EXPECT_EQ(run.status, 1);
  // The text starts at the closing quote of the path, so the directory does not matter.
  EXPECT_NE(run.output.find("': unsupported evtc revision 0\n"), std::string::npos) << run.output;
}

}  // namespace
