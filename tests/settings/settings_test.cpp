// tests/settings/settings_test.cpp
#include "settings/settings.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/dispatcher.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::settings {
namespace {

namespace fs = std::filesystem;
using brenk::testing::TestApp;
using json = nlohmann::json;

// `[[[ … 0 … ]]]` nested `depth` levels deep.
std::string nested_text(int depth) {
  // Depth counts arrays only: nested_text(2) is [[0]], and depth 0 would be the bare 0.
  return std::string(static_cast<std::size_t>(depth), '[') + "0" + std::string(static_cast<std::size_t>(depth), ']');
}

// Names in the data folder other than the settings file, its lock file and
// the database: what a write may have left behind.
std::vector<std::string> leftovers(TestApp& t) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(t.data_dir())) {
    std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, so this is a starts-with test. A name
    // such as settings.json.x is reported, while one that does not begin with settings.json is
    // passed over.
    if (name.rfind("settings.json", 0) == 0 && name != "settings.json" && name != "settings.json.lock") {
      names.push_back(name);
    }
  }
  return names;
}

// Goes to the disk and not through the store, so a test sees what was really saved and not what
// the store holds in memory. Malformed content makes parse throw, which fails the test.
json read_settings_file(TestApp& t) {
  return json::parse(brenk::testing::read_file(t.data_dir() / "settings.json"));
}

// Bypasses the store, so the tests call it before the first use of the app's settings, to let the
// store find this content when it opens.
void write_settings_file(TestApp& t, const json& content) {
  brenk::testing::write_file(t.data_dir() / "settings.json", content.dump());
}

// Runs one command through the real dispatcher.
Result<app::Json> call(TestApp& t, std::string_view name, json args) {
  // The dispatcher is new for each call, but the app behind it is the caller's. Whatever one call
  // must leave for the next therefore lives in the app or on disk, not in the dispatcher.
  auto dispatcher = app::Dispatcher::create(t.app(), shell::all_commands());
  std::optional<Result<app::Json>> answer;
  // The callback has to run before invoke returns. The answer is dereferenced on the next line,
  // and the lambda refers to a local, so a command that answers later cannot be tested through
  // this helper.
  dispatcher->invoke(name, std::move(args), [&](Result<app::Json> a) { answer.emplace(std::move(a)); });
  return std::move(*answer);
}

TEST(SettingsDefaultsTest, FirstStartWritesExactlyTheTwentyEightDefaults) {
  TestApp t;
  write_settings_defaults(t.app());
  json stored = read_settings_file(t);
  EXPECT_EQ(stored.size(), 28u);
  EXPECT_EQ(stored["threads"], 2);
  EXPECT_EQ(stored["customTooShort"], 2200);
  EXPECT_EQ(stored["locale"], "system");
  EXPECT_EQ(stored["homeLayout"], json::array());
  EXPECT_EQ(stored["detailledWvW"], true);
  EXPECT_EQ(stored["manualUploadDpsReport"], true);
  std::vector<std::string> order;
  // The order is taken from setting_defaults() because nlohmann::json sorts object keys by name,
  // so the parsed file could not show it.
  for (const auto& entry : setting_defaults()) order.push_back(entry.key);
  EXPECT_EQ(order.front(), "locale");
  EXPECT_EQ(order.back(), "homeLayout");

  struct stat info {};
  ASSERT_EQ(::stat((t.data_dir() / "settings.json").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the file may be read and written
  // by its owner alone, and the folder below is closed to everyone else too.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(t.data_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(SettingsDefaultsTest, PresentKeysAreNeverReplacedWhateverTheirType) {
  TestApp t;
  // A wrong type and an explicit null both count as present, so neither is replaced. Two of these
  // three keys are defaults and "mine" is not, which gives 28 + 1 = 29 keys after the defaults are
  // merged in.
  write_settings_file(t, {{"threads", "many"}, {"locale", nullptr}, {"mine", 1}});
  write_settings_defaults(t.app());
  json stored = read_settings_file(t);
  EXPECT_EQ(stored["threads"], "many");
  EXPECT_EQ(stored["locale"], nullptr);
  EXPECT_EQ(stored["mine"], 1);
  EXPECT_EQ(stored.size(), 29u);
  // The bad value stays in the file but is not passed on: get_all_settings reports null for a
  // thread count that is not a number.
  EXPECT_EQ((*call(t, "get_all_settings", json::object()))["threads"], nullptr);
}

TEST(SettingsDefaultsTest, UnreadableFileIsLoggedAndLeftAlone) {
  TestApp t;
  brenk::testing::write_file(t.data_dir() / "settings.json", "{not json");
  write_settings_defaults(t.app());  // must not throw or stop
  EXPECT_EQ(brenk::testing::read_file(t.data_dir() / "settings.json"), "{not json");
  // The two kinds of reader differ on a store that cannot be opened: the boolean reader falls back
  // to false, while the cache folder reader hands the error to its caller.
  EXPECT_FALSE(read_bool_setting(t.app(), "keepHtml"));
  auto cache = get_log_data_cache_dir(t.app());
  ASSERT_FALSE(cache);
  // Only the prefix is compared, since the rest of the message is the cause of the failure.
  EXPECT_EQ(cache.error().message.rfind("Cannot access settings store: ", 0), 0u) << cache.error().message;
  // The key has a default, yet the command fails and does not answer 2: defaults reach a reader
  // through the file, not through get_setting.
  auto answer = call(t, "get_setting", {{"key", "threads"}});
  ASSERT_FALSE(answer);
}

TEST(GetAllSettingsTest, ConvertsEachStoredValue) {
  // Key and member differ in one case, detailledWvW, which is reported as detailledWvw. Integer
  // thread counts are held within 1 to 8, so 0 gives 1 and 12 gives 8, but -1, 2.5 and "4" give
  // null. customTooShort has no such lower bound and keeps -5; the largest unsigned 64-bit number
  // does not fit a signed one and gives null. A list of folders loses its non-string elements,
  // while a value that is no list at all gives null.
  struct Case {
    const char* key;
    json stored;
    const char* member;
    json reported;
  } cases[] = {
      {"threads", 0, "threads", 1},
      {"threads", 5, "threads", 5},
      {"threads", 12, "threads", 8},
      {"threads", -1, "threads", nullptr},
      {"threads", 2.5, "threads", nullptr},
      {"threads", "4", "threads", nullptr},
      {"customTooShort", -5, "customTooShort", -5},
      {"customTooShort", 1500.5, "customTooShort", nullptr},
      {"customTooShort", 18446744073709551615ull, "customTooShort", nullptr},
      {"lastScan", 1700000000, "lastScan", 1700000000},
      {"lastScan", "yesterday", "lastScan", nullptr},
      {"logDataCacheDirectory", "", "logDataCacheDirectory", ""},
      {"logDataCacheDirectory", 7, "logDataCacheDirectory", nullptr},
      {"scanDirectories", json::array({1, "/a", "/b"}), "scanDirectories", json::array({"/a", "/b"})},
      {"scanDirectories", "/a", "scanDirectories", nullptr},
      {"detailledWvW", false, "detailledWvw", false},
      {"keepHtml", "yes", "keepHtml", nullptr},
      {"autoProcess", true, "autoProcess", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} = {}", c.key, c.stored.dump()));
    // A fresh app for each case, so that its store opens the file written for this case and not
    // the one before.
    TestApp t;
    write_settings_file(t, {{c.key, c.stored}});
    auto answer = call(t, "get_all_settings", json::object());
    ASSERT_TRUE(answer) << answer.error().message;
    // The member is converted to plain json so that both sides of the comparison have the same
    // type.
    EXPECT_EQ(json((*answer)[c.member]), c.reported);
    EXPECT_FALSE(answer->contains("detailledWvW"));
    auto stored = json::parse(brenk::testing::read_file(t.data_dir() / "settings.json"));
    EXPECT_EQ(stored[c.key], c.stored) << "reading never changes the stored value";
  }
}

// The engine's rule for `threads`, beside the page's rule tested above.
TEST(ThreadsToRun, FollowsTheSettingWithinOneTo32AndTheCoreCap) {
  // The cap is passed in and not read from the machine, so the results do not depend on where the
  // test runs.
  struct Case {
    const char* stored;  // JSON text, or nullptr for a missing key
    unsigned cap;
    unsigned expected;
  };
  // Integers are held within 1 to 32 and then to the cap: 300 gives 32 with a cap of 64 and 8 with
  // a cap of 8. Values that are no non-negative integer count as missing and give 2, so -1 gives 2
  // although 0 gives 1. The cap applies to that fallback as well, hence 1 for a missing key with a
  // cap of 1. The largest unsigned 64-bit number must give 32 and not wrap round.
  const Case cases[] = {
      {"0", 64, 1},     {"1", 64, 1},   {"6", 64, 6},    {"300", 64, 32}, {"300", 8, 8},
      {"-1", 64, 2},    {"2.5", 64, 2}, {"\"4\"", 64, 2}, {nullptr, 64, 2}, {"true", 64, 2},
      {"18446744073709551615", 64, 32}, {"4", 2, 2},     {nullptr, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    // An empty optional stands for a missing key; nullptr in the table is never parsed as JSON.
    std::optional<nlohmann::json> stored;
    if (c.stored) stored = nlohmann::json::parse(c.stored);
    EXPECT_EQ(threads_to_run(stored, c.cap), c.expected);
  }
}

TEST(GetAllSettingsTest, AnswersThirtyOneMembersInTheirOrder) {
  TestApp t;
  write_settings_defaults(t.app());
  auto answer = call(t, "get_all_settings", json::object());
  ASSERT_TRUE(answer);
  std::vector<std::string> members;
  // The walk follows the answer's own order, which is not alphabetical, so app::Json has to keep
  // members as they were inserted. Comparing whole vectors checks the order, the spelling and the
  // count together. homeLayout is among the stored defaults but not among these members.
  for (const auto& [key, value] : answer->items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{
                         "locale", "scanDirectories", "eliteInsightsPath", "eliteInsightsVersion", "lastScan",
                         "minimizeToTray", "threads", "autoProcess", "autoProcessBacklog", "detailledWvw",
                         "rawTimelineArrays", "parsePhases", "parseCombatReplay", "parseExtensions",
                         "computeDamageModifiers", "computeDamage", "computeCast", "computeBuff", "computeMechanics",
                         "keepHtml", "keepJson", "customTooShort", "singleThreaded", "saveOutTrace", "onboarding",
                         "logDataCacheDirectory", "debugOpenInNewWindow", "automaticUploadDpsReport",
                         "automaticUploadToWingman", "manualUploadDpsReport", "manualUploadToWingman"}));
}

TEST(SettingsCommandsTest, GetAndSetRoundTripAndNullRemoves) {
  TestApp t;
  write_settings_defaults(t.app());
  EXPECT_EQ(*call(t, "get_setting", {{"key", "homeLayout"}}), app::Json::array());
  // An unknown key answers null and is no error, so a caller cannot tell it from a key that was
  // removed.
  EXPECT_EQ(*call(t, "get_setting", {{"key", "nothing"}}), nullptr);

  // The inner braces make a one-element array, not a string.
  ASSERT_TRUE(call(t, "set_setting", {{"key", "scanDirectories"}, {"value", {"/logs"}}}));
  EXPECT_EQ(*call(t, "get_setting", {{"key", "scanDirectories"}}), app::Json::array({"/logs"}));
  EXPECT_EQ(read_settings_file(t)["scanDirectories"], json::array({"/logs"})) << "saved at once";

  // Null is the way to delete: the key leaves the file and is not stored with a null value.
  ASSERT_TRUE(call(t, "set_setting", {{"key", "scanDirectories"}, {"value", nullptr}}));
  EXPECT_FALSE(read_settings_file(t).contains("scanDirectories"));
  // Removing an absent key is no error, and still saves.
  fs::remove(t.data_dir() / "settings.json");
  // With the file gone beforehand, its return proves that this call saved, even though it had
  // nothing to remove.
  EXPECT_EQ(*call(t, "set_setting", {{"key", "absent"}, {"value", nullptr}}), nullptr);
  EXPECT_TRUE(fs::exists(t.data_dir() / "settings.json"));
}

TEST(SettingsCommandsTest, ArgumentErrorsLeaveTheStoreUnchanged) {
  TestApp t;
  write_settings_defaults(t.app());
  const std::string before = brenk::testing::read_file(t.data_dir() / "settings.json");
  // Leaving out `value` is an error, unlike passing null, which removes the key. The messages name
  // the argument and the command, and a missing argument reads differently from one of the wrong
  // type.
  struct Case {
    const char* command;
    json args;
    const char* error;
  } cases[] = {
      {"set_setting", {{"key", "threads"}},
       "invalid args `value` for command `set_setting`: command set_setting missing required key value"},
      {"set_setting", {{"value", 3}},
       "invalid args `key` for command `set_setting`: command set_setting missing required key key"},
      {"get_setting", json::object(),
       "invalid args `key` for command `get_setting`: command get_setting missing required key key"},
      {"get_setting", {{"key", 3}}, "invalid args `key` for command `get_setting`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    auto answer = call(t, c.command, c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, c.error);
  }
  // Comparing the raw text also catches a rewrite that keeps the same values but changes the
  // layout. The next check covers the copy the store holds in memory.
  EXPECT_EQ(brenk::testing::read_file(t.data_dir() / "settings.json"), before);
  EXPECT_EQ(t.app().settings().get("threads"), json(2));
}

TEST(SettingsGettersTest, FallBackOnMissingOrWrongTypes) {
  TestApp t;
  auto& store = t.app().settings();
  // The store is opened but no defaults are written, so the 2200 below comes from the getter's own
  // fallback and not from the file.
  ASSERT_TRUE(store.open());
  EXPECT_EQ(get_custom_too_short(store), 2200);
  EXPECT_FALSE(get_bool_setting(store, "keepJson"));
  EXPECT_EQ(get_log_data_cache_dir(t.app()).error().message,
            "No log data cache directory configured. Please select one in Settings.");

  store.set("customTooShort", -5);
  store.set("keepJson", true);
  // The number 1 is not taken for true; the check below expects false.
  store.set("keepHtml", 1);
  store.set("logDataCacheDirectory", "/cache");
  EXPECT_EQ(get_custom_too_short(store), -5);
  EXPECT_TRUE(get_bool_setting(store, "keepJson"));
  EXPECT_TRUE(read_bool_setting(t.app(), "keepJson"));
  EXPECT_FALSE(get_bool_setting(store, "keepHtml"));
  EXPECT_EQ(*get_log_data_cache_dir(t.app()), fs::path("/cache"));

  // A fraction is neither rounded nor cut off: 1500.5 gives the fallback 2200, whereas the
  // negative integer -5 was accepted above.
  store.set("customTooShort", 1500.5);
  EXPECT_EQ(get_custom_too_short(store), 2200);
  // An empty path counts as no path and gives the same error as a missing key.
  store.set("logDataCacheDirectory", "");
  EXPECT_EQ(get_log_data_cache_dir(t.app()).error().message,
            "No log data cache directory configured. Please select one in Settings.");
}

// The other areas name no key: each reader must read the key the front
// end writes, and fall back as the string-keyed readers do.
TEST(SettingsReadersTest, EachReaderReadsItsOwnKey) {
  // Each enumerator is paired with the exact key in the file, so a swapped or misspelt mapping
  // fails under that key's trace. A new flag needs a row here to be covered.
  const std::pair<Flag, const char*> flags[] = {
      {Flag::AutoProcessBacklog, "autoProcessBacklog"},
      {Flag::AutomaticUploadDpsReport, "automaticUploadDpsReport"},
      {Flag::AutomaticUploadToWingman, "automaticUploadToWingman"},
      {Flag::KeepHtml, "keepHtml"},
      {Flag::KeepJson, "keepJson"},
      {Flag::ParseCombatReplay, "parseCombatReplay"},
      {Flag::ParsePhases, "parsePhases"},
      {Flag::ParseExtensions, "parseExtensions"},
      {Flag::RawTimelineArrays, "rawTimelineArrays"},
      {Flag::DetailledWvW, "detailledWvW"},
      {Flag::ComputeDamageModifiers, "computeDamageModifiers"},
      {Flag::ComputeDamage, "computeDamage"},
      {Flag::ComputeCast, "computeCast"},
      {Flag::ComputeBuff, "computeBuff"},
      {Flag::ComputeMechanics, "computeMechanics"},
      {Flag::SingleThreaded, "singleThreaded"},
      {Flag::SaveOutTrace, "saveOutTrace"},
  };
  TestApp t;
  auto& store = t.app().settings();
  ASSERT_TRUE(store.open());
  for (const auto& [flag, key] : flags) {
    SCOPED_TRACE(key);
    EXPECT_EQ(flag_key(flag), key);
    // The string "true" is stored first, so the reader must reject a value that merely looks right
    // before it accepts the real boolean under the same key.
    store.set(key, "true");
    EXPECT_FALSE(read_flag(t.app(), flag)) << "only JSON true counts";
    store.set(key, true);
    EXPECT_TRUE(get_flag(store, flag));
    EXPECT_TRUE(read_flag(t.app(), flag));
  }

  EXPECT_TRUE(scan_directories(t.app()).empty());
  // Empty strings and non-strings are dropped; order and duplicates are kept, so five elements
  // become /b, /a, /b.
  store.set("scanDirectories", json::array({"/b", "", 3, "/a", "/b"}));
  EXPECT_EQ(scan_directories(t.app()), (std::vector<std::string>{"/b", "/a", "/b"}));
  store.set("scanDirectories", "/a");
  EXPECT_TRUE(scan_directories(t.app()).empty());

  // This setting has three states. Unset or wrongly typed gives nullopt, which the caller can tell
  // from a stored false; the number 0 is not taken for false.
  EXPECT_EQ(minimize_to_tray(t.app()), std::nullopt);
  store.set("minimizeToTray", false);
  EXPECT_EQ(minimize_to_tray(t.app()), std::optional<bool>(false));
  store.set("minimizeToTray", 0);
  EXPECT_EQ(minimize_to_tray(t.app()), std::nullopt);

  EXPECT_EQ(dps_report_user_token(store), "");
  // A token of the wrong type reads as an empty string, just as a missing one does, and is not
  // turned into "42".
  store.set("dpsReportUserToken", 42);
  EXPECT_EQ(dps_report_user_token(store), "");
  store.set("dpsReportUserToken", "token");
  EXPECT_EQ(dps_report_user_token(store), "token");

  store.set("eliteInsightsPath", 1);
  EXPECT_EQ(elite_insights_path(t.app()), std::nullopt);
  store.set("eliteInsightsPath", "/opt/ei");
  EXPECT_EQ(elite_insights_path(t.app()), std::optional<std::string>("/opt/ei"));
  store.set("eliteInsightsVersion", "v3.1");
  auto version = elite_insights_version(t.app());
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, std::optional<std::string>("v3.1"));
}

TEST(SettingsStoreTest, UnresolvableDataDirFailsOpen) {
  // Both folders are errors in place of paths, so the app can be built but its store has no file
  // to open.
  app::App app(app::AppPaths::with_dirs(Error("unknown path"), Error("unknown path")), nullptr);
  // open passes the folder's error on unchanged; get_log_data_cache_dir puts its own prefix before
  // it.
  EXPECT_EQ(app.settings().open().error().message, "unknown path");
  EXPECT_EQ(get_log_data_cache_dir(app).error().message, "Cannot access settings store: unknown path");
  write_settings_defaults(app);  // logged, never fatal
}

TEST(SettingsDepthTest, ValuesNestedDeeperThanTheReadersLimitAreRefused) {
  // The cases stand on both sides of the limit and far beyond it. The depth is that of the value
  // alone: one at kMaxSettingDepth is accepted although the file wraps it in one more level, the
  // settings object.
  struct Case {
    int depth;
    bool accepted;
  } cases[] = {{1, true}, {kMaxSettingDepth, true}, {kMaxSettingDepth + 1, false}, {10000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.depth);
    TestApp t;
    write_settings_defaults(t.app());
    const std::string before = brenk::testing::read_file(t.data_dir() / "settings.json");
    auto answer = call(t, "set_setting", {{"key", "deep"}, {"value", json::parse(nested_text(c.depth))}});
    if (c.accepted) {
      ASSERT_TRUE(answer) << answer.error().message;
      // What was written reads back in a fresh process.
      SettingsStore fresh(t.data_dir() / "settings.json");
      // A second store on the same file has nothing in memory yet, so its value must come from
      // what was written.
      ASSERT_TRUE(fresh.open());
      EXPECT_EQ(fresh.get("deep"), json::parse(nested_text(c.depth)));
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message, "invalid args `value` for command `set_setting`: recursion limit exceeded");
      EXPECT_EQ(brenk::testing::read_file(t.data_dir() / "settings.json"), before);
      // A refusal must leave memory untouched as well, or the next successful save would write the
      // deep value out.
      EXPECT_FALSE(t.app().settings().get("deep"));
    }
  }
}

TEST(SettingsDepthTest, ADeeperFileIsAParseErrorAndNeverCrashesStartUp) {
  // One level past the limit checks the boundary; 100000 levels check that the file is refused
  // even at a depth where unbounded recursion could exhaust the stack.
  for (int depth : {kMaxSettingDepth + 1, 100000}) {
    SCOPED_TRACE(depth);
    TestApp t;
    const std::string text = "{\"deep\":" + nested_text(depth) + "}";
    brenk::testing::write_file(t.data_dir() / "settings.json", text);
    write_settings_defaults(t.app());  // logged, start-up goes on
    // The key asked for is not the deep one: a single value that is too deep makes the whole file
    // unreadable.
    auto answer = call(t, "get_setting", {{"key", "locale"}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              fmt::format("failed to parse {}: recursion limit exceeded", (t.data_dir() / "settings.json").string()));
    EXPECT_EQ(brenk::testing::read_file(t.data_dir() / "settings.json"), text) << "left for the user to mend";
  }
}

TEST(SettingsStoreTest, AFailedWriteLeavesNoTemporaryFile) {
  TestApp t;
  write_settings_defaults(t.app());
  const std::string before = brenk::testing::read_file(t.data_dir() / "settings.json");
  // A file size limit makes the write fail as a full disk would.
  ::signal(SIGXFSZ, SIG_IGN);
  // Passing the limit raises SIGXFSZ, which ends the process by default. With the signal ignored,
  // the write returns an error that the store can report.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  // The limit leaves room for the present content plus 16 bytes, while the new value alone has
  // 4096, so the write fails for its size. Only the soft limit is lowered, because an unprivileged
  // process can raise that again up to the hard one.
  small.rlim_cur = before.size() + 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto answer = call(t, "set_setting", {{"key", "big"}, {"value", std::string(4096, 'x')}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The old limit is back before the first assertion: ASSERT leaves the test on failure, and the
  // limit holds for the whole process, later tests included.
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message.rfind("failed to write ", 0), 0u) << answer.error().message;
  EXPECT_EQ(brenk::testing::read_file(t.data_dir() / "settings.json"), before);
  EXPECT_EQ(leftovers(t), std::vector<std::string>{});
}

TEST(SettingsStoreTest, ConcurrentProcessesKeepEveryKeyTheyWereToldWasSaved) {
  TestApp t;
  // The child processes get this folder as XDG_DATA_HOME and must arrive at the same data folder
  // as the test app, which is why the parent is passed.
  const fs::path home = t.data_dir().parent_path();
  // The arguments go into the shell command as they are, so callers put the single quotes round
  // the JSON themselves.
  auto command = [&](const std::string& args) {
    return fmt::format("env XDG_DATA_HOME='{}' XDG_CONFIG_HOME='{}/config' '{}' --no-background {} 2>/dev/null",
                       home.string(), home.string(), BRENK_INVOKE_PATH, args);
  };
  // One run first, so the writers race on the settings file, not on creating
  // the database.
  ASSERT_EQ(std::system(command("get_setting '{\"key\":\"locale\"}' >/dev/null").c_str()), 0);
  constexpr int kWriters = 20;
  std::vector<FILE*> writers;
  for (int i = 0; i < kWriters; ++i) {
    // Doubled braces are literal ones in a fmt string: for i = 3 the arguments are set_setting
    // '{"key":"k3","value":3}'. popen does not wait for the child, so the writers overlap.
    writers.push_back(::popen(command(fmt::format("set_setting '{{\"key\":\"k{}\",\"value\":{}}}'", i, i)).c_str(), "r"));
    ASSERT_NE(writers.back(), nullptr);
  }
  std::vector<int> answered_ok;
  for (int i = 0; i < kWriters; ++i) {
    std::string out;
    char buffer[512];
    // The output is read to its end before pclose, so a child is not cut off while it still
    // writes.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, writers[i])) > 0;) out.append(buffer, n);
    int status = ::pclose(writers[i]);
    // Success takes both a zero exit status and the exact answer line. Only these writers were
    // told that their key was saved.
    if (status == 0 && out == "answer set_setting null\n") answered_ok.push_back(i);
  }
  EXPECT_EQ(answered_ok.size(), static_cast<std::size_t>(kWriters));
  json stored = read_settings_file(t);
  // A writer that rewrote the file from an outdated copy would drop the keys of others; such a key
  // would read as null here and differ from its number.
  for (int i : answered_ok) EXPECT_EQ(stored[fmt::format("k{}", i)], i) << "k" << i;
  EXPECT_EQ(stored["locale"], "system");
  EXPECT_EQ(leftovers(t), std::vector<std::string>{});
}

}  // namespace
}  // namespace brenk::settings
