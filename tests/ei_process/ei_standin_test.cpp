// tests/ei_process/ei_standin_test.cpp
//
// The stand-in parser is what every pipeline test runs; these tests pin its
// switches so that a pipeline test failing points at the pipeline.
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ei_process/runner.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

std::string gunzip(const std::string& data) {
  z_stream zs{};
  // 15 is zlib's largest window and adding 16 asks for a gzip wrapper only, so a bare zlib or raw
  // deflate stream fails here instead of being accepted.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  // A round yields at most 16384 bytes: a 40000 byte document comes out as 16384, 16384 and 7232.
  // The loop ends when inflate returns something other than Z_OK, which is Z_STREAM_END for a
  // complete stream.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    // Input used up with room left in the buffer means the stream was cut short. Leaving with rc
    // still Z_OK makes the Z_STREAM_END check below report it.
    if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0) break;
  }
  inflateEnd(&zs);
  // Z_STREAM_END is returned only after the checksum and length in the gzip trailer have matched,
  // so this also covers damaged data.
  EXPECT_EQ(rc, Z_STREAM_END);
  return out;
}

// Packs everything with a single deflate call, which works only because the output buffer is sized
// for the worst case up front. It uses the same 15 + 16 window setting as gunzip, so the two are
// inverses.
std::string gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // deflateBound depends on the settings made by deflateInit2, so it has to come after that call.
  // With less room, deflate could return Z_OK with output still pending.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  // Cuts the worst-case buffer down to the bytes really produced; otherwise padding zeros would
  // follow the gzip stream.
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The JSON objects of every "Processed - " line.
std::vector<json> processed_entries(const std::string& out) {
  std::vector<json> entries;
  const std::string marker = "Processed - ";
  // The search resumes one character after the last marker's start, so several entries in one
  // output are collected in the order they were printed.
  for (size_t pos = out.find(marker); pos != std::string::npos; pos = out.find(marker, pos + 1)) {
    size_t start = pos + marker.size();
    // The object is expected to fill the rest of its line. On a last line without a newline, find
    // gives npos and the length stays huge, so substr simply runs to the end. Malformed JSON
    // throws, which fails the test.
    entries.push_back(json::parse(out.substr(start, out.find('\n', start) - start)));
  }
  return entries;
}

// GoogleTest builds a new fixture object for each test, so tests get separate folders. Loops
// inside one test share the folder and must empty the output folder themselves where they count
// files.
class EiStandin : public ::testing::Test {
 protected:
  // The log is a short text and not a real recording. Its file name matters more: the stem
  // "20240612-201530" returns in the expected output names and in the default upload link.
  void SetUp() override {
    fs::create_directories(out_dir());
    testing::write_file(log_path(), "EVTC20240612 stand-in input");
  }

  fs::path out_dir() const { return dir_ / "out"; }
  fs::path log_path() const { return dir_ / "logs" / "20240612-201530.zevtc"; }

  // The lines of a queue job's configuration ("ei-json.conf") plus overrides.
  fs::path write_config(const std::vector<std::pair<std::string, std::string>>& overrides = {}) {
    // By default both reports are written, the JSON compressed, the HTML scripts kept as separate
    // files, and nothing is uploaded. Tests pass only the settings in which they differ.
    std::vector<std::pair<std::string, std::string>> lines = {
        {"SaveAtOut", "False"},       {"OutLocation", out_dir().string()},
        {"HtmlExternalScriptsPath", out_dir().string()},
        {"CompressRaw", "True"},      {"SaveOutJSON", "True"},
        {"SaveOutHTML", "True"},      {"HtmlExternalScripts", "True"},
        {"UploadToWingman", "False"}, {"UploadToDPSReports", "False"},
    };
    // A key already in the list gets its value replaced in place, so {"CompressRaw", "False"}
    // yields one CompressRaw line and not two contradicting ones. An unknown key is appended at
    // the end.
    for (const auto& [key, value] : overrides) {
      bool replaced = false;
      for (auto& line : lines) {
        if (line.first == key) {
          line.second = value;
          replaced = true;
        }
      }
      if (!replaced) lines.emplace_back(key, value);
    }
    std::string text;
    for (const auto& [key, value] : lines) text += key + "=" + value + "\n";
    // The name is fixed, so a second call within a test overwrites the first configuration. It
    // lies outside the output folder and is therefore not counted by files_in_out_dir.
    auto path = dir_ / "test.conf";
    testing::write_file(path, text);
    return path;
  }

  // Builds the command line "-c <config> <log>..." and blocks until the child has ended, so it
  // can't be used for a child that hangs. With no logs given, the fixture's own log is used.
  CapturedRun run(const fs::path& config, std::vector<std::string> logs = {}) {
    if (logs.empty()) logs.push_back(log_path().string());
    std::vector<std::string> args = {"-c", config.string()};
    args.insert(args.end(), logs.begin(), logs.end());
    auto child = spawn_child(testing::ei_standin_binary(), args, ei_child_env(), ChildStdio::Pipe);
    EXPECT_TRUE(child);
    auto result = child->wait_capture();
    EXPECT_TRUE(result);
    return *result;
  }

  // Counts direct entries only: a subfolder counts as one, whatever it holds. External script
  // files in the output folder count as well.
  size_t files_in_out_dir() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(out_dir()), fs::directory_iterator()));
  }

  TempDir dir_;
};

TEST_F(EiStandin, WritesHtmlAndGzipJsonAndReportsThem) {
  auto result = run(write_config());
  EXPECT_EQ(result.status.text(), "exit status: 0");
  EXPECT_NE(result.stdout_text.find("Parsing Successful - " + log_path().string()), std::string::npos);
  auto entries = processed_entries(result.stdout_text);
  // ASSERT is needed here because the next line indexes the first entry; with EXPECT an empty list
  // would be read out of bounds.
  ASSERT_EQ(entries.size(), 1u);
  const json& entry = entries[0];
  EXPECT_EQ(entry["fileName"], log_path().string());
  EXPECT_EQ(entry["parsed"], true);
  EXPECT_EQ(entry["dpsReportLink"], nullptr);
  EXPECT_EQ(entry["dpsReportUploadTentative"], false);
  fs::path html = out_dir() / "20240612-201530_standin_kill.html";
  fs::path gz = out_dir() / "20240612-201530_standin_kill.json.gz";
  // Arrays compare element by element, so the order is part of the check: HTML first, then JSON.
  EXPECT_EQ(entry["generatedFiles"], json::array({html.string(), gz.string()}));

  // Unpacking before parsing proves that the ".json.gz" file really holds gzip data and not plain
  // JSON under that name.
  json report = json::parse(gunzip(testing::read_file(gz)));
  EXPECT_EQ(report["players"].size(), 2u);
  EXPECT_FALSE(report["timeStartStd"].get<std::string>().empty());
  // The external scripts sit in HtmlExternalScriptsPath and are linked by file URL.
  EXPECT_TRUE(fs::exists(out_dir() / "ei-standin.css"));
  std::string page = testing::read_file(html);
  EXPECT_NE(page.find("href=\"file://" + (out_dir() / "ei-standin.css").string() + "\""), std::string::npos);
  EXPECT_NE(page.find("src=\"file://" + (out_dir() / "ei-standin.js").string() + "\"></script>"), std::string::npos);
}

// Compares the reported file list with what is actually in the folder. The "html only" case also
// turns off HtmlExternalScripts, since separate style and script files would raise the count above
// the one expected file.
TEST_F(EiStandin, ConfigurationChoosesOutputs) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> config;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"plain json", {{"CompressRaw", "False"}, {"SaveOutHTML", "False"}}, {"20240612-201530_standin_kill.json"}},
      {"html only", {{"SaveOutJSON", "False"}, {"HtmlExternalScripts", "False"}}, {"20240612-201530_standin_kill.html"}},
      {"upload only", {{"SaveOutJSON", "False"}, {"SaveOutHTML", "False"}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the folder between cases, otherwise files of the previous case would be counted too.
    fs::remove_all(out_dir());
    fs::create_directories(out_dir());
    auto result = run(write_config(c.config));
    auto entries = processed_entries(result.stdout_text);
    ASSERT_EQ(entries.size(), 1u);
    std::vector<std::string> expected;
    for (const auto& name : c.files) expected.push_back((out_dir() / name).string());
    // An empty vector becomes an empty JSON array, so the "upload only" case demands [] and would
    // not accept null.
    EXPECT_EQ(entries[0]["generatedFiles"], json(expected));
    EXPECT_EQ(files_in_out_dir(), c.files.size());
  }
}

// OutLocation still names the output folder here, so the test shows that SaveAtOut takes
// precedence and puts the file into the log's folder.
TEST_F(EiStandin, SaveAtOutWritesBesideTheLog) {
  auto result = run(write_config({{"SaveAtOut", "True"}, {"SaveOutHTML", "False"}}));
  auto entries = processed_entries(result.stdout_text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["generatedFiles"][0], (log_path().parent_path() / "20240612-201530_standin_kill.json.gz").string());
}

// Separates a process that dies from a parse that fails: a non-zero exit code or a signal leaves
// no Processed entry, while a failed parse still exits with 0 and says so in its entry.
TEST_F(EiStandin, FailureSwitches) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    std::string status;
    bool parsed;
    std::string stderr_text;
  };
  const Case cases[] = {
      {"exit code", "EI_STANDIN_EXIT_CODE", "2", "exit status: 2", false, ""},
      {"sigkill", "EI_STANDIN_SIGKILL", "1", "signal: 9 (SIGKILL)", false, ""},
      {"parse fail", "EI_STANDIN_PARSE_FAIL", "Boss not supported", "exit status: 0", false, ""},
      {"stderr", "EI_STANDIN_STDERR", "something odd", "exit status: 0", true, "something odd\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lives for one round of the loop, so a switch set for one case is not meant to reach the
    // next.
    ScopedEnv env(c.variable, c.value);
    auto result = run(write_config());
    EXPECT_EQ(result.status.text(), c.status);
    EXPECT_EQ(result.stderr_text, c.stderr_text);
    auto entries = processed_entries(result.stdout_text);
    if (c.status == "exit status: 0") {
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_EQ(entries[0]["parsed"], c.parsed);
      if (!c.parsed) {
        // The variable's value doubles as the reported reason: "Boss not supported" goes in and
        // must come back as the status.
        EXPECT_EQ(entries[0]["status"], c.value);
      }
    } else {
      EXPECT_TRUE(entries.empty());
    }
    if (!c.parsed) {
      // Zero entries also means that no external script files were left behind by a failed run.
      EXPECT_EQ(files_in_out_dir(), 0u);
    }
    // The "stderr" case parses successfully and writes reports, so the folder must be emptied for
    // any case that follows it.
    fs::remove_all(out_dir());
    fs::create_directories(out_dir());
  }
}

// Covers a parser that claims success with an empty file list, although the configuration asks for
// both reports.
TEST_F(EiStandin, NoOutputReportsNothingAndWritesNothing) {
  ScopedEnv env("EI_STANDIN_NO_OUTPUT", "1");
  auto entries = processed_entries(run(write_config()).stdout_text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["parsed"], true);
  EXPECT_TRUE(entries[0]["generatedFiles"].empty());
  EXPECT_EQ(files_in_out_dir(), 0u);
}

// Only the reported path changes: the entry names /elsewhere while the file itself still lands in
// OutLocation. This gives pipeline tests a report that disagrees with the disk.
TEST_F(EiStandin, ReportDirNamesOutputsElsewhere) {
  ScopedEnv env("EI_STANDIN_REPORT_DIR", "/elsewhere");
  auto entries = processed_entries(run(write_config({{"SaveOutHTML", "False"}})).stdout_text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["generatedFiles"][0], "/elsewhere/20240612-201530_standin_kill.json.gz");
  EXPECT_TRUE(fs::exists(out_dir() / "20240612-201530_standin_kill.json.gz"));
}

// A log that doesn't exist still produces an entry, with the path quoted in its status.
TEST_F(EiStandin, MissingLogIsReportedUnparsed) {
  auto entries = processed_entries(run(write_config(), {"/nonexistent/a.zevtc"}).stdout_text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["parsed"], false);
  EXPECT_EQ(entries[0]["status"], "Could not find file '/nonexistent/a.zevtc'");
}

TEST_F(EiStandin, UploadOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    bool dps;
    bool wingman;
    json expected;  // the upload fields of the Processed entry
    // nullptr means that the printed text is not checked for this case.
    const char* stdout_part;
  };
  // The last case sets the 429 switch without asking for an upload, and both tentative flags must
  // stay false: the switch shapes an upload but doesn't start one.
  const Case cases[] = {
      {"dps ok", {}, true, false,
       {{"dpsReportUploadTentative", true}, {"dpsReportUploadFailed", false},
        {"dpsReportLink", "https://dps.report/sTnd-20240612-201530"}, {"wingmanUploadTentative", false}},
       "DPS Reports: https://dps.report/sTnd-20240612-201530"},
      {"dps link override", {{"EI_STANDIN_DPS_REPORT_LINK", "https://dps.report/abc"}}, true, false,
       {{"dpsReportLink", "https://dps.report/abc"}}, nullptr},
      {"dps 429", {{"EI_STANDIN_DPS_REPORT", "429"}}, true, false,
       {{"dpsReportUploadTentative", true}, {"dpsReportUploadFailed", true}, {"dpsReportLink", nullptr}},
       "429 Too Many Requests"},
      {"dps fail", {{"EI_STANDIN_DPS_REPORT", "fail"}}, true, false,
       {{"dpsReportUploadFailed", true}, {"dpsReportLink", nullptr}}, nullptr},
      {"wingman ok", {}, false, true,
       {{"wingmanUploadTentative", true}, {"wingmanUploadFailed", false}, {"wingmanUploadRefused", false},
        {"dpsReportUploadTentative", false}},
       nullptr},
      {"wingman refused", {{"EI_STANDIN_WINGMAN", "refused"}}, false, true,
       {{"wingmanUploadTentative", true}, {"wingmanUploadRefused", true}}, nullptr},
      {"wingman fail", {{"EI_STANDIN_WINGMAN", "fail"}}, false, true,
       {{"wingmanUploadTentative", true}, {"wingmanUploadFailed", true}}, nullptr},
      {"not asked", {{"EI_STANDIN_DPS_REPORT", "429"}}, false, false,
       {{"dpsReportUploadTentative", false}, {"wingmanUploadTentative", false}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    // Both reports are turned off so that each case exercises the upload fields alone.
    auto result = run(write_config({{"SaveOutJSON", "False"},
                                    {"SaveOutHTML", "False"},
                                    {"UploadToDPSReports", c.dps ? "True" : "False"},
                                    {"UploadToWingman", c.wingman ? "True" : "False"}}));
    auto entries = processed_entries(result.stdout_text);
    ASSERT_EQ(entries.size(), 1u);
    // Only the listed fields are compared, so a case may leave out those it doesn't care about.
    // The key is printed because the values alone would not tell which field differed.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(entries[0][key], value) << key;
    if (c.stdout_part != nullptr) {
      EXPECT_NE(result.stdout_text.find(c.stdout_part), std::string::npos);
    }
  }
}

// Covers all four pairings of packed or plain source with packed or plain output. In each, the
// text must survive unchanged.
TEST_F(EiStandin, JsonSwitchWritesTheGivenDocumentInTheAskedForm) {
  const std::string document = R"({"fightName":"From a file","players":[]})";
  struct Case {
    const char* name;
    bool source_gzip;
    bool compress;
  };
  const Case cases[] = {
      {"plain to gzip", false, true},
      {"plain to plain", false, false},
      {"gzip to gzip", true, true},
      {"gzip to plain", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = dir_ / (c.source_gzip ? "doc.json.gz" : "doc.json");
    testing::write_file(source, c.source_gzip ? gzip(document) : document);
    ScopedEnv env("EI_STANDIN_JSON", source.string());
    auto result = run(write_config({{"SaveOutHTML", "False"}, {"CompressRaw", c.compress ? "True" : "False"}}));
    auto entries = processed_entries(result.stdout_text);
    ASSERT_EQ(entries.size(), 1u);
    std::string written = testing::read_file(entries[0]["generatedFiles"][0].get<std::string>());
    // A single gunzip must give back the document, so a source that was already packed must not
    // end up compressed twice.
    EXPECT_EQ(c.compress ? gunzip(written) : written, document);
  }
}

TEST_F(EiStandin, RecordsArgvAndConfiguration) {
  auto record = dir_ / "record.jsonl";
  ScopedEnv env("EI_STANDIN_RECORD", record.string());
  auto config = write_config();
  run(config);
  // This log is never created by the test, yet a record is expected for the run. Both runs share
  // one record file, so the second must append to it.
  run(config, {"second.zevtc"});
  auto records = testing::read_ei_standin_records(record);
  ASSERT_EQ(records.size(), 2u);
  // The program path comes first, which puts the log at index 3, the position used for the second
  // record below.
  EXPECT_EQ(records[0]["argv"], json::array({testing::ei_standin_binary().string(), "-c", config.string(),
                                             log_path().string()}));
  EXPECT_EQ(records[0]["configPath"], config.string());
  EXPECT_EQ(records[0]["configText"], testing::read_file(config));
  EXPECT_EQ(records[0]["config"]["OutLocation"], out_dir().string());
  EXPECT_EQ(records[1]["argv"][3], "second.zevtc");
  // The test itself doesn't set this variable; run passes ei_child_env() to the child, and this
  // checks that it arrives.
  EXPECT_EQ(records[0]["env"]["DOTNET_CLI_TELEMETRY_OPTOUT"], "1");
}

// Reads resident memory from Linux's /proc. Returns 0 if the status file can't be opened or has no
// VmRSS line, so a polling caller simply sees "not grown yet".
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks after the colon and stops at the unit: "VmRSS:   49152 kB" gives
    // 49152.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// The watchdog's case: a parser that grows and would run on until killed.
TEST_F(EiStandin, HangsHoldingMemoryUntilKilled) {
  ScopedEnv env("EI_STANDIN_HANG", "1");
  env.set("EI_STANDIN_MEMORY_MB", "48");
  // Spawned directly because run would wait for a child that never ends by itself.
  auto child = spawn_child(testing::ei_standin_binary(), {"-c", write_config().string(), log_path().string()}, {},
                           ChildStdio::Pipe);
  ASSERT_TRUE(child);
  long rss = 0;
  // Polls every 10 ms for up to 200 rounds, about two seconds, and stops early once 48 * 1024 =
  // 49152 KiB are resident. Memory grows over time, so a single reading could come too early.
  for (int i = 0; i < 200 && rss < 48 * 1024; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rss = rss_kib(child->pid());
  }
  EXPECT_GE(rss, 48 * 1024);
  ::kill(child->pid(), SIGKILL);
  // Waiting is possible only after the kill above; before it, this call would block on the hanging
  // child.
  auto result = child->wait_capture();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(processed_entries(result->stdout_text).empty());
}

// Checks both the path returned by the install helper and that the parser still runs from there
// under the start script's name.
TEST_F(EiStandin, InstallsAsStartScriptName) {
  auto installed = testing::install_ei_standin(dir_ / "EliteInsights");
  EXPECT_EQ(installed, dir_ / "EliteInsights" / "GuildWars2EliteInsights-CLI");
  auto child = spawn_child(installed, {"-c", write_config().string(), log_path().string()}, {}, ChildStdio::Pipe);
  ASSERT_TRUE(child);
  auto result = child->wait_capture();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->status.success());
}

}  // namespace
}  // namespace brenk::ei_process
