// tests/local_logs/debug/commands_test.cpp
// The debug commands through the dispatcher, on a real brenk.db with stored
// rows pointing at real and synthetic logs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <future>

#include <nlohmann/json.hpp>

#include "app/prewritten.h"
#include "evtc_fixture/evtc_fixture.h"
#include "local_logs/debug/debug.h"
#include "local_logs/debug/documents.h"
#include "testing/pipeline_app.h"
#include "testing/real_logs.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::PipelineApp;
using brenk::testing::write_file;
using OJson = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Tests write logs to t.dir(), insert evtcs rows that point at them and send commands through t.
// The parse cache behind the commands comes from debug_data_cache(), which takes no app, so tests
// count parses from a starting value rather than from zero.
class DebugCommands : public ::testing::Test {
 protected:
  PipelineApp t;

  //! Stores a row; a NULL column is given as nullopt.
  void store(const std::string& path, std::optional<std::string> hash, std::optional<std::string> json_path) {
    auto db = t.db().prepare("INSERT INTO evtcs (path, hash, json_path, status) VALUES (?, ?, ?, 'parsed')");
    ASSERT_TRUE(db);
    db->bind_all(path, hash, json_path);
    ASSERT_TRUE(db->run());
  }
  //! A synthetic log written under `name` and stored.
  std::string log_file(const std::string& name, std::size_t events = 300, std::uint64_t seed = 1) {
    // Writes the file but adds no evtcs row: a command finds the log after store() is called with
    // the returned path. A name used twice in one test overwrites the first file.
    const std::string path = (t.dir() / name).string();
    write_file(path, evtc::fixture::synthetic_log(events, seed));
    return path;
  }
  //! The answer's text, or "error: " and the error text.
  std::string call(std::string_view name, nlohmann::json args) {
    auto answer = t.call(name, std::move(args));
    return answer ? app::answer_text(*answer) : "error: " + answer.error().message;
  }
  // ordered_json keeps the keys as they were sent, which the key order checks rely on. A failed
  // command is recorded as a test failure and gives a null value, so parse() never meets the error
  // text.
  OJson call_json(std::string_view name, nlohmann::json args) {
    const std::string text = call(name, std::move(args));
    EXPECT_FALSE(text.starts_with("error: ")) << text;
    return text.starts_with("error: ") ? OJson() : OJson::parse(text);
  }
};

TEST_F(DebugCommands, ResolutionAndArgumentFailures) {
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const std::string no_row = "error: Log not found: no rows returned by a query that expected to return at least one row";
  // Blank text counts as missing, while an absent key is refused earlier, with the command's name
  // in the message. In the -1 case neither the unknown path "x" nor the limit of 0 is reported:
  // the arguments are decoded before the log is looked up, and offset fails first.
  const Case cases[] = {
      {"local_logs_get_debug_by_id", {{"id", " \t"}}, "error: Log ID is required"},
      {"local_logs_get_debug_by_path", {{"path", ""}}, "error: Log path is required"},
      {"local_logs_get_debug_summary_by_id", {{"id", "abc"}}, no_row},
      {"local_logs_get_debug_ei_json_by_path", {{"path", "/nowhere.zevtc"}}, no_row},
      {"local_logs_get_debug_summary_by_path", nlohmann::json::object(),
       "error: invalid args `path` for command `local_logs_get_debug_summary_by_path`: command "
       "local_logs_get_debug_summary_by_path missing required key path"},
      {"local_logs_get_debug_tab_page_by_path", {{"path", "x"}, {"tab", "events"}, {"offset", -1}, {"limit", 0}},
       "error: invalid args `offset` for command `local_logs_get_debug_tab_page_by_path`: invalid value: integer "
       "`-1`, expected u64"},
      {"local_logs_get_debug_tab_page_by_id", {{"id", "x"}, {"tab", "events"}, {"offset", 0}},
       "error: invalid args `limit` for command `local_logs_get_debug_tab_page_by_id`: command "
       "local_logs_get_debug_tab_page_by_id missing required key limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(call(c.command, c.args), c.error);
  }
}

TEST_F(DebugCommands, PayloadEqualsBothDocumentsAndTheSortedParserOutput) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  std::vector<std::string> logs = {log_file("synthetic.evtc", 2000)};
  const fs::path vg = brenk::testing::real_fixtures_dir() / "vg-20200421.zevtc";
  if (fs::exists(vg)) logs.push_back(vg.string());
  const std::string ei_text = R"({"players":[{"name":"B","dpsAll":[{"dps":1.5}],"account":"A"}],"arcVersion":"x"})";
  const std::string ei_path = (t.dir() / "out.json").string();
  write_file(ei_path, ei_text);
  for (std::size_t i = 0; i < logs.size(); ++i) {
    SCOPED_TRACE(logs[i]);
    const std::string hash(64, static_cast<char>('a' + i));
    store(logs[i], hash, ei_path);
    auto log = read_debug_log(logs[i]);
    ASSERT_TRUE(log);
    // The stray space before the hash and after the path must be trimmed before the lookup; the
    // answer carries the stored path and hash without it.
    for (const auto& [command, args] : {std::pair{"local_logs_get_debug_by_id", nlohmann::json{{"id", " " + hash}}},
                                        std::pair{"local_logs_get_debug_by_path", nlohmann::json{{"path", logs[i] + " "}}}}) {
      const OJson payload = call_json(command, args);
      std::vector<std::string> keys;
      for (const auto& item : payload.items()) keys.push_back(item.key());
      EXPECT_EQ(keys, (std::vector<std::string>{"path", "hash", "eiJsonPath", "evtcParseRaw", "evtcParseTransformed",
                                                "eliteInsightsJson"}));
      EXPECT_EQ(payload["path"], logs[i]);
      EXPECT_EQ(payload["hash"], hash);
      EXPECT_EQ(payload["eiJsonPath"], ei_path);
      // The expected documents are built straight from the log read above, so this checks how the
      // command joins the parts, not the parser's own numbers.
      EXPECT_EQ(payload["evtcParseRaw"], OJson::parse(evtc::raw_document_json(*log)));
      EXPECT_EQ(payload["evtcParseTransformed"], OJson::parse(evtc::classified_document_json(*log)));
      // Compared as text because key order matters here: nlohmann::json keeps objects sorted, so
      // the expected dump starts with arcVersion, and the player goes account, dpsAll, name.
      EXPECT_EQ(payload["eliteInsightsJson"].dump(), nlohmann::json::parse(ei_text).dump());
    }
  }
}

TEST_F(DebugCommands, ParserOutputIsNullMissingOrSorted) {
  const std::string log = log_file("a.evtc", 20);
  const std::string ei_path = (t.dir() / "a.json").string();
  write_file(ei_path, R"({"b":[2,{"d":0,"c":1}],"a":1})");
  // Four states of the parser output follow: a readable file, NULL, blank and a path whose file is
  // gone. NULL and blank both answer null; a named file that cannot be opened is an error.
  store(log, std::nullopt, ei_path);
  store(log_file("null.evtc", 20), "11", std::nullopt);
  store(log_file("blank.evtc", 20), "22", "  ");
  store(log_file("gone.evtc", 20), "33", (t.dir() / "gone.json").string());
  EXPECT_EQ(call("local_logs_get_debug_ei_json_by_path", {{"path", log}}), R"({"a":1,"b":[2,{"c":1,"d":0}]})");
  EXPECT_EQ(call("local_logs_get_debug_ei_json_by_id", {{"id", "11"}}), "null");
  EXPECT_EQ(call("local_logs_get_debug_ei_json_by_id", {{"id", "22"}}), "null");
  const std::string gone = "error: Failed to open EI JSON cache '" + (t.dir() / "gone.json").string() +
                           "': No such file or directory";
  EXPECT_EQ(call("local_logs_get_debug_ei_json_by_id", {{"id", "33"}}), gone);
  // The combat log itself reads fine, yet the payload fails as a whole.
  EXPECT_EQ(call("local_logs_get_debug_by_id", {{"id", "33"}}), gone);

  const OJson never_hashed = call_json("local_logs_get_debug_by_path", {{"path", log}});
  // A NULL hash is sent as an empty string, while a blank json_path comes back untrimmed as two
  // spaces.
  EXPECT_EQ(never_hashed["hash"], "");
  const OJson blank = call_json("local_logs_get_debug_by_id", {{"id", "22"}});
  EXPECT_EQ(blank["eiJsonPath"], "  ");
  EXPECT_TRUE(blank["eliteInsightsJson"].is_null());
}

// A case with error set expects the parse to fail and leaves counts empty; otherwise error is null
// and counts holds the keys to compare, which need not be all the summary has.
struct RealSummary {
  const char* file;
  std::vector<std::pair<const char*, std::uint64_t>> counts;
  const char* error;
};

TEST_F(DebugCommands, SummariesOfEveryRealLog) {
  const fs::path dir = brenk::testing::real_fixtures_dir();
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  // The Vale Guardian log in full; the others by the facts their source
  // lists (their groups are held against their documents elsewhere).
  const RealSummary cases[] = {
      {"vg-20200421.zevtc",
       {{"players", 10}, {"npcs", 245}, {"gadgets", 130}, {"agents", 385}, {"skills", 541}, {"events", 138277},
        {"strikes", 6159}, {"buffs", 89712}, {"breakbar", 0}, {"effects", 0}, {"markers", 0}, {"missiles", 0},
        {"positions", 22468}, {"status", 729}, {"metadata", 1838}},
       nullptr},
      {"samarog-cm-20190419.zevtc", {{"players", 10}, {"agents", 114}, {"skills", 277}, {"events", 7131}}, nullptr},
      {"skorvald-cm-20200427.zevtc", {{"players", 5}, {"agents", 60}, {"skills", 367}, {"events", 26630}}, nullptr},
      {"icebrood-20200424.zevtc", {{"players", 10}, {"agents", 91}, {"skills", 458}, {"events", 52910}}, nullptr},
      {"wvw-20211112.zevtc", {{"players", 4}, {"agents", 6}, {"skills", 101}, {"events", 909}}, nullptr},
      {"golem-virtuoso-20220307.zevtc", {{"players", 1}, {"agents", 49}, {"skills", 113}, {"events", 4205}}, nullptr},
      {"20171211-230356.evtc.zip", {}, "unsupported evtc revision 0"},
      {"cairn-20180321.evtc.zip", {}, "unsupported evtc revision 0"},
  };
  for (const RealSummary& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = (dir / c.file).string();
    store(path, std::nullopt, std::nullopt);
    const std::string text = call("local_logs_get_debug_summary_by_path", {{"path", path}});
    if (c.error) {
      EXPECT_EQ(text, fmt::format("error: evtc_parse failed for '{}': {}", path, c.error));
      continue;
    }
    const OJson summary = OJson::parse(text);
    // For the Vale Guardian log, players, npcs and gadgets add up to the agents: 10 + 245 + 130 =
    // 385. The event groups need not do so: from strikes to metadata they come to 120,906 of
    // 138,277 events.
    for (const auto& [key, count] : c.counts) EXPECT_EQ(summary["counts"][key], count) << key;
  }
}

TEST_F(DebugCommands, SummaryKeysAvailabilityAndHeader) {
  const std::string log = log_file("s.evtc", 50);
  // A directory under the stored name: h4 expects it to count as available, so the flag says that
  // the path exists, not that it can be read as JSON.
  fs::create_directory(t.dir() / "dir.json");
  write_file(t.dir() / "there.json", "{}");
  struct Case {
    const char* hash;
    std::optional<std::string> json_path;
    bool available;
  };
  // h3 names a file that was never written: the summary still succeeds with the flag false, where
  // the commands that return the parser output fail.
  const Case cases[] = {
      {"h1", std::nullopt, false},
      {"h2", " ", false},
      {"h3", (t.dir() / "deleted.json").string(), false},
      {"h4", (t.dir() / "dir.json").string(), true},
      {"h5", (t.dir() / "there.json").string(), true},
  };
  for (const Case& c : cases) {
    const std::string path = log_file(std::string(c.hash) + ".evtc", 50);
    store(path, c.hash, c.json_path);
    const OJson summary = call_json("local_logs_get_debug_summary_by_id", {{"id", c.hash}});
    SCOPED_TRACE(c.hash);
    std::vector<std::string> keys;
    for (const auto& item : summary.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "hash", "eiJsonPath", "header", "eliteInsightsAvailable", "counts"}));
    EXPECT_EQ(summary["eliteInsightsAvailable"], c.available);
    EXPECT_EQ(summary["header"], OJson::parse(R"({"boss_id":15438,"date":"EVTC20230716","revision":1})"));
    EXPECT_EQ(summary["counts"]["events"], 50u);
  }
}

TEST_F(DebugCommands, CacheFollowsTheFileAndKeepsEight) {
  DebugDataCache& cache = debug_data_cache();
  const std::string path = log_file("cached.evtc", 100);
  store(path, "c1", std::nullopt);
  const nlohmann::json args = {{"path", path}};
  const std::uint64_t before = cache.parses();
  ASSERT_FALSE(call("local_logs_get_debug_summary_by_path", args).starts_with("error"));
  // Asked by id where the summary was asked by path; one parse serves both, so the cache goes by
  // the file and not by the argument.
  ASSERT_FALSE(call("local_logs_get_debug_tab_page_by_id",
                    {{"id", "c1"}, {"tab", "events"}, {"offset", 0}, {"limit", 1}}).starts_with("error"));
  EXPECT_EQ(cache.parses(), before + 1) << "the page uses the summary's parse";

  // A new modification time parses again, even with the same bytes.
  struct timeval times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
  ASSERT_FALSE(call("local_logs_get_debug_summary_by_path", args).starts_with("error"));
  EXPECT_EQ(cache.parses(), before + 2);

  // Nine logs leave the last eight, the least recently used gone.
  std::vector<std::string> nine;
  // After nine0 to nine8 the cache holds nine8 down to nine1, newest first, which is the order of
  // the reverse iterators below; nine0 and the earlier cached.evtc have been pushed out.
  for (int i = 0; i < 9; ++i) {
    nine.push_back(log_file("nine" + std::to_string(i) + ".evtc", 20 + i));
    store(nine.back(), std::nullopt, std::nullopt);
    ASSERT_FALSE(call("local_logs_get_debug_summary_by_path", {{"path", nine.back()}}).starts_with("error"));
  }
  const std::vector<std::string> eight(nine.rbegin(), nine.rbegin() + 8);
  EXPECT_EQ(cache.cached_paths(), eight);

  // A deleted file fails with its metadata text although its parse is cached.
  fs::remove(nine.back());
  EXPECT_EQ(call("local_logs_get_debug_summary_by_path", {{"path", nine.back()}}),
            "error: Failed to read log metadata '" + nine.back() + "': No such file or directory");

  // A file dated before 1970 has no usable timestamp.
  struct timeval old[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimes(path.c_str(), old), 0);
  // Minus 86,400 seconds is one day before 1970. rfind with position 0 tests for a prefix, as the
  // reason after the path is left open.
  EXPECT_EQ(call("local_logs_get_debug_summary_by_path", args).rfind("error: Failed to compute modified timestamp '" + path + "': ", 0), 0u);
}

TEST_F(DebugCommands, ConcurrentRequestsForOnePathParseItOnce) {
  DebugDataCache& cache = debug_data_cache();
  // 200,000 events make the parse long enough for the other calls to arrive while it runs.
  const std::string path = log_file("together.evtc", 200'000, 7);
  store(path, std::nullopt, std::nullopt);
  const std::uint64_t before = cache.parses();
  // Eight calls in flight at once, as the page sends them.
  auto dispatcher = app::Dispatcher::create(t.app(), debug_commands());
  ASSERT_TRUE(dispatcher);
  std::vector<std::future<Result<app::Json>>> answers;
  for (int i = 0; i < 8; ++i) {
    // A promise cannot be copied, so it is shared: the callback keeps it alive until the answer is
    // set.
    auto promise = std::make_shared<std::promise<Result<app::Json>>>();
    answers.push_back(promise->get_future());
    dispatcher->invoke("local_logs_get_debug_summary_by_path", {{"path", path}},
                       [promise](Result<app::Json> answer) { promise->set_value(std::move(answer)); });
  }
  std::string first;
  for (auto& answer : answers) {
    // A call stuck on a lock fails here after 60 seconds instead of blocking in get() forever.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto value = answer.get();
    ASSERT_TRUE(value) << value.error().message;
    const std::string text = app::answer_text(*value);
    if (first.empty()) first = text;
    EXPECT_EQ(text, first);
  }
  // One call parses while the others wait for it and then share its result; without the lock on
  // the path up to eight parses would be counted.
  EXPECT_EQ(cache.parses(), before + 1);
  EXPECT_EQ(cache.path_locks(), 0u) << "a lock nobody holds or awaits is gone";
}

TEST(DebugPayload, RefusesATextPastTheLimitWithoutHoldingIt) {
  brenk::testing::TempDir dir;
  const std::string path = (dir / "big.evtc").string();
  // About 900 bytes of documents per event: 800,000 events pass 512 MiB.
  write_file(path, evtc::fixture::synthetic_log(800'000, 3));
  // The source is filled in by hand, with an empty hash and no parser output, so no database row
  // is needed and the size comes from the two log documents. 800,000 events at about 900 bytes
  // make some 720,000,000 bytes against a limit of 536,870,912, which about 597,000 events would
  // reach.
  auto payload = build_debug_payload_text(LogSource{path, "", std::nullopt});
  ASSERT_FALSE(payload);
  EXPECT_EQ(payload.error().message, "Debug payload of '" + path + "' is too large to show (more than 512 MiB)");
}

}  // namespace
}  // namespace brenk::local_logs
