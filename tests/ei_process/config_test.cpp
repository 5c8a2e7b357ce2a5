// tests/ei_process/config_test.cpp
#include <sys/stat.h>

#include <atomic>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/dispatcher.h"
#include "ei_process/ei_process.h"
#include "settings/settings.h"
#include "testing/test_app.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Stands in the settings and, through the @TOKEN@ marker, in the expected text, so both sides
// change together.
constexpr const char* kToken = "sTnd-token-42";

// Works on its own copy of the text. `from` must not be empty, because an empty pattern is found
// at every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that itself contains `from` is
  // not replaced again.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
  return text;
}

// GoogleTest builds a new fixture for each test, so settings, data folder and cache folder start
// afresh and no test sees the files of another.
class EiConfig : public ::testing::Test {
 protected:
  EiConfig() {
    // The settings must be open before the values below are stored. EXPECT is used because the
    // ASSERT macros return from the function, which a constructor does not allow.
    EXPECT_TRUE(app_.settings().open());
    // The values start-up writes as defaults, plus a cache folder and token.
    for (const char* key : {"parseCombatReplay", "detailledWvW", "rawTimelineArrays", "parsePhases", "parseExtensions",
                            "computeDamageModifiers", "computeDamage", "computeCast", "computeBuff",
                            "computeMechanics"}) {
      set(key, true);
    }
    for (const char* key : {"keepHtml", "keepJson", "singleThreaded", "saveOutTrace"}) set(key, false);
    set("customTooShort", 2200);
    set("logDataCacheDirectory", cache_dir().string());
    set("dpsReportUserToken", kToken);
  }

  void set(std::string_view key, json value) { app_.settings().set(key, std::move(value)); }
  fs::path data_dir() const { return test_.data_dir(); }
  // The blank in the name carries a path with a space through the written files. The folder is not
  // created here, so the tests can tell whether writing a configuration creates it.
  fs::path cache_dir() const { return dir_ / "cache dir"; }

  std::string golden(std::string_view name) const {
    std::string text = testing::read_file(fs::path(BRENK_SOURCE_DIR) / "tests/ei_process/golden" / name);
    // Without this check, an empty golden file would match an empty configuration and the
    // comparison would pass for nothing.
    EXPECT_FALSE(text.empty()) << name;
    // The golden files hold markers for the two values that the fixture chooses, above all the
    // cache path, which lies in a temporary folder.
    return replace_all(replace_all(text, "@CACHE@", cache_dir().string()), "@TOKEN@", kToken);
  }

  // The value of one key in a written configuration.
  static std::string value_of(const std::string& text, std::string_view key) {
    // Including the `=` makes the whole key match, so a longer key that begins with the same
    // letters is not taken for it.
    std::string prefix = std::string(key) + "=";
    for (size_t start = 0; start < text.size();) {
      size_t end = text.find('\n', start);
      // On a last line without a line break `end` is npos; the count is then larger than the text,
      // and substr stops at its end.
      std::string line = text.substr(start, end - start);
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // Keeps a key that has no line distinct from a key whose value is empty, a difference that the
    // upload token cases depend on.
    return "<absent>";
  }

  // Must be declared before dir_ and app_: members are initialised in this order, and both are
  // references obtained from test_.
  testing::TestApp test_{RuntimeOptions{1, 1}};
  const TempDir& dir_ = test_.dir();
  app::App& app_ = test_.app();
};

TEST_F(EiConfig, ParseConfigurationsMatchGoldenFiles) {
  for (auto kind : {EiConfigKind::Html, EiConfigKind::Json, EiConfigKind::HtmlJson}) {
    SCOPED_TRACE(std::string(config_file_name(kind)));
    auto path = write_ei_parse_config(app_, kind);
    ASSERT_TRUE(path) << path.error().message;
    // The files go into the data folder under a fixed name per kind, not into the cache folder,
    // which they only name.
    EXPECT_EQ(*path, data_dir() / config_file_name(kind));
    EXPECT_EQ(testing::read_file(*path), golden(config_file_name(kind)));
  }
  // The output folder is created.
  EXPECT_TRUE(fs::is_directory(cache_dir()));
}

TEST_F(EiConfig, UploadConfigurationsMatchGoldenFilesAndArePrivate) {
  // Both flags choose the file: off and off gives ei-upload.conf, wingman alone ei-wingman.conf,
  // and both ei-wingman-dps-report.conf.
  for (bool dps : {false, true}) {
    for (bool wingman : {false, true}) {
      std::string name(upload_config_file_name(dps, wingman));
      SCOPED_TRACE(name);
      auto path = write_ei_upload_config(app_, dps, wingman);
      ASSERT_TRUE(path) << path.error().message;
      EXPECT_EQ(*path, data_dir() / name);
      EXPECT_EQ(testing::read_file(*path), golden(name));
      struct stat st {};
      ASSERT_EQ(::stat(path->c_str(), &st), 0);
      // The mask drops the file type bits that st_mode also holds. 0600 lets only the owner read
      // the file, which contains the user token.
      EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
  }
}

TEST_F(EiConfig, SettingsShapeTheLines) {
  struct Case {
    const char* name;
    // Applied before writing. A null value stands for removing the key and is not stored as null.
    std::vector<std::pair<const char*, json>> settings;
    EiConfigKind kind;
    const char* key;
    const char* value;
  };
  // The cases run on one settings store, so a value stays until a later case changes it. This
  // gives the two last rows their point: customTooShort was -5 before them, yet text or a fraction
  // yields 2200, so the fallback is the default and not the last valid number. Booleans are
  // written as True and False except for ParseCombatReplay, which is in lower case, and a boolean
  // stored as text counts as off.
  const Case cases[] = {
      {"keepHtml off: json config saves no HTML", {{"keepHtml", false}}, EiConfigKind::Json, "SaveOutHTML", "False"},
      {"keepHtml on: json config saves HTML", {{"keepHtml", true}}, EiConfigKind::Json, "SaveOutHTML", "True"},
      {"html config ignores keepHtml", {{"keepHtml", false}}, EiConfigKind::Html, "SaveOutHTML", "True"},
      {"html+json config ignores keepHtml", {{"keepHtml", false}}, EiConfigKind::HtmlJson, "SaveOutHTML", "True"},
      {"combat replay lower case", {{"parseCombatReplay", true}}, EiConfigKind::Json, "ParseCombatReplay", "true"},
      {"combat replay off", {{"parseCombatReplay", false}}, EiConfigKind::Json, "ParseCombatReplay", "false"},
      {"single threaded capitalised", {{"singleThreaded", true}}, EiConfigKind::Json, "SingleThreaded", "True"},
      {"bool stored as text is off", {{"computeBuff", "true"}}, EiConfigKind::Json, "ComputeBuff", "False"},
      {"missing bool is off", {{"saveOutTrace", nullptr}}, EiConfigKind::Json, "SaveOutTrace", "False"},
      {"custom too short", {{"customTooShort", 5000}}, EiConfigKind::Json, "CustomTooShort", "5000"},
      {"negative too short kept", {{"customTooShort", -5}}, EiConfigKind::Json, "CustomTooShort", "-5"},
      {"too short as text", {{"customTooShort", "5000"}}, EiConfigKind::Json, "CustomTooShort", "2200"},
      {"too short as fraction", {{"customTooShort", 1.5}}, EiConfigKind::Json, "CustomTooShort", "2200"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [key, value] : c.settings) {
      if (value.is_null()) app_.settings().remove(key);
      else set(key, value);
    }
    auto path = write_ei_parse_config(app_, c.kind);
    ASSERT_TRUE(path) << path.error().message;
    EXPECT_EQ(value_of(testing::read_file(*path), c.key), c.value);
  }
}

// A token that is absent or not text does not stop the upload configuration. Its line is still
// written, only without a value; a dropped line would read as `<absent>` here and fail.
TEST_F(EiConfig, UploadTokenLine) {
  struct Case {
    const char* name;
    json token;
    const char* line_value;
  };
  const Case cases[] = {
      {"text", "abc", "abc"},
      {"missing", nullptr, ""},
      {"number", 42, ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.token.is_null()) app_.settings().remove("dpsReportUserToken");
    else set("dpsReportUserToken", c.token);
    auto path = write_ei_upload_config(app_, true, false);
    ASSERT_TRUE(path);
    EXPECT_EQ(value_of(testing::read_file(*path), "DPSReportUserToken"), c.line_value);
  }
}

TEST_F(EiConfig, BothUploadFlagsOffStillWriteUploadConfig) {
  auto path = write_ei_upload_config(app_, false, false);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->filename(), "ei-upload.conf");
  std::string text = testing::read_file(*path);
  EXPECT_EQ(value_of(text, "UploadToWingman"), "False");
  EXPECT_EQ(value_of(text, "UploadToDPSReports"), "False");
}

TEST_F(EiConfig, NoCacheDirectoryFailsAndWritesNothing) {
  // Covers a key that is not set at all and values that cannot serve as a path, such as the number
  // 7; both writers answer with the same message.
  for (json value : {json(nullptr), json(""), json(7)}) {
    SCOPED_TRACE(value.dump());
    if (value.is_null()) app_.settings().remove("logDataCacheDirectory");
    else set("logDataCacheDirectory", value);
    const char* expected = "No log data cache directory configured. Please select one in Settings.";
    auto parse = write_ei_parse_config(app_, EiConfigKind::Json);
    ASSERT_FALSE(parse);
    EXPECT_EQ(parse.error().message, expected);
    auto upload = write_ei_upload_config(app_, true, true);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().message, expected);
    // The folder is checked before anything is written, so a refusal leaves no configuration
    // behind that a later run could pick up.
    EXPECT_FALSE(fs::exists(data_dir() / "ei-json.conf"));
    EXPECT_FALSE(fs::exists(data_dir() / "ei-wingman-dps-report.conf"));
  }
}

// A line break in a value would add options of its own to the file (an
// injected "UploadToDPSReports=True" uploads every log), so such values are
// refused; the token itself never appears in the message.
TEST_F(EiConfig, RefusesLineBreaksAndNulInValues) {
  // The last text needs its length of 8, since building it from the literal alone would stop at
  // the NUL and yield the harmless first six characters.
  const std::string bad_token_texts[] = {"S3cr3t\nUploadToDPSReports=True", "S3cr3t\r", std::string("S3cr3t\0x", 8)};
  for (const auto& token : bad_token_texts) {
    set("dpsReportUserToken", token);
    // The upload to dps.report is off in this call, and the token is checked all the same, because
    // its line is written whatever the flags are.
    auto upload = write_ei_upload_config(app_, false, true);
    ASSERT_FALSE(upload);
    EXPECT_EQ(upload.error().message,
              "The dps.report user token contains a line break or NUL character. Please correct it in Settings.");
    EXPECT_EQ(upload.error().message.find("S3cr3t"), std::string::npos);
    EXPECT_FALSE(fs::exists(data_dir() / "ei-wingman.conf"));
  }
  set("dpsReportUserToken", kToken);

  set("logDataCacheDirectory", (dir_ / "cache\nSaveAtOut=True").string());
  // By now the valid token is back in the settings, so the errors below can only come from the
  // folder.
  const char* expected =
      "The log data cache directory contains a line break or NUL character. Please select another one in Settings.";
  auto parse = write_ei_parse_config(app_, EiConfigKind::Json);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message, expected);
  auto upload = write_ei_upload_config(app_, true, false);
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message, expected);
  EXPECT_FALSE(fs::exists(data_dir() / "ei-json.conf"));
  // The refusal comes before the folder is created, so not even a directory with the line break in
  // its name appears.
  EXPECT_FALSE(fs::exists(dir_ / "cache\nSaveAtOut=True"));
}

TEST_F(EiConfig, FolderAndWriteFailures) {
  // The cache folder lies below a regular file.
  testing::write_file(dir_ / "file", "x");
  set("logDataCacheDirectory", (dir_ / "file" / "cache").string());
  auto parse = write_ei_parse_config(app_, EiConfigKind::Json);
  ASSERT_FALSE(parse);
  // The part after the colon is the system's own text for the error, here for a path that goes
  // through a regular file.
  EXPECT_EQ(parse.error().message, "Cannot create EI output dir: Not a directory");

  // The configuration's own name is taken by a folder.
  set("logDataCacheDirectory", cache_dir().string());
  // A usable cache folder has been set again first; otherwise the folder error would hide the
  // write error that these two directories provoke.
  fs::create_directories(data_dir() / "ei-json.conf");
  fs::create_directories(data_dir() / "ei-upload.conf");
  parse = write_ei_parse_config(app_, EiConfigKind::Json);
  ASSERT_FALSE(parse);
  EXPECT_EQ(parse.error().message, "Cannot write EI config: Is a directory");
  auto upload = write_ei_upload_config(app_, false, false);
  ASSERT_FALSE(upload);
  EXPECT_EQ(upload.error().message, "Cannot write EI upload config: Is a directory");
  // No temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(data_dir())) ++entries;
  // Counting the entries finds a leftover temporary file under whatever name it has. It relies on
  // the data folder holding nothing else.
  EXPECT_EQ(entries, 2u);  // the two folders
}

// Queue jobs rewrite "ei-json.conf" while earlier parsers read it: a reader
// must always see one whole file.
TEST_F(EiConfig, ConcurrentRewritesNeverExposeAPartialFile) {
  auto first = write_ei_parse_config(app_, EiConfigKind::Json);
  ASSERT_TRUE(first);
  // The settings do not change during the test, so this one text is right for every read,
  // whichever thread wrote last.
  const std::string expected = testing::read_file(*first);
  // Atomic because the writer threads read it while the main thread sets it; a plain bool would be
  // a data race.
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i) {
    writers.emplace_back([&] {
      while (!stop) EXPECT_TRUE(write_ei_parse_config(app_, EiConfigKind::Json));
    });
  }
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(testing::read_file(*first), expected);
  stop = true;
  // The threads use `stop` and the fixture by reference, so they must have ended before the test
  // returns.
  for (auto& writer : writers) writer.join();
}

// A configuration already on disk with the same text and permissions is
// left alone; any difference replaces the file.
TEST_F(EiConfig, AnUnchangedConfigurationIsNotWrittenAgain) {
  // A file keeps its inode number when it is left alone or rewritten in place and gets another
  // when a new file takes its name, which makes a replacement visible even if the text is the
  // same.
  auto inode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_ino;
  };
  auto path = write_ei_parse_config(app_, EiConfigKind::Json);
  ASSERT_TRUE(path);
  const auto first = inode(*path);
  ASSERT_TRUE(write_ei_parse_config(app_, EiConfigKind::Json));
  EXPECT_EQ(inode(*path), first) << "same text: not replaced";

  set("singleThreaded", true);
  ASSERT_TRUE(write_ei_parse_config(app_, EiConfigKind::Json));
  EXPECT_NE(inode(*path), first) << "changed text: replaced";
  EXPECT_EQ(value_of(testing::read_file(*path), "SingleThreaded"), "True");

  // The same text in a file others may read, or behind a link, is replaced
  // by a private regular file.
  auto upload = write_ei_upload_config(app_, true, false);
  ASSERT_TRUE(upload);
  const std::string text = testing::read_file(*upload);
  // The text stays the same and only the mode differs, so the following write has to notice the
  // permissions by themselves.
  fs::permissions(*upload, fs::perms(0644));
  ASSERT_TRUE(write_ei_upload_config(app_, true, false));
  struct stat st {};
  // lstat describes the entry itself. stat would follow a symbolic link and report the file behind
  // it, which matters for the check after the link is made.
  ASSERT_EQ(::lstat(upload->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  fs::remove(*upload);
  testing::write_file(dir_ / "elsewhere", text);
  // The linked file has the expected text and mode, so the link is the only difference left. A
  // check that followed it would find nothing to do.
  fs::permissions(dir_ / "elsewhere", fs::perms(0600));
  fs::create_symlink(dir_ / "elsewhere", *upload);
  ASSERT_TRUE(write_ei_upload_config(app_, true, false));
  ASSERT_EQ(::lstat(upload->c_str(), &st), 0);
  // The link has been replaced by a regular file, so the text no longer sits in a place that
  // something else controls.
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testing::read_file(*upload), text);
}

TEST_F(EiConfig, ResetCommandDeletesSixFilesAndKeepsTheCombinedUploadFile) {
  auto dispatcher = app::Dispatcher::create(app_, ei_process_commands());
  ASSERT_TRUE(dispatcher);
  auto invoke = [&] {
    std::promise<Result<app::Json>> answer;
    dispatcher->invoke("reset_ei_config_files", json::object(), [&](Result<app::Json> result) { answer.set_value(result); });
    // Blocks until the command has answered, which also keeps `answer` alive for the callback that
    // refers to it. The order of the calls below therefore holds.
    return answer.get_future().get();
  };
  // On an empty data folder.
  auto empty = invoke();
  ASSERT_TRUE(empty);
  // Having nothing to delete is a success and gives the same null result as a reset that removes
  // files.
  EXPECT_EQ(*empty, nullptr);

  for (auto kind : {EiConfigKind::Html, EiConfigKind::Json, EiConfigKind::HtmlJson}) {
    ASSERT_TRUE(write_ei_parse_config(app_, kind));
  }
  for (bool dps : {false, true}) {
    // Together with the three parse configurations this makes seven files, of which the reset
    // removes six.
    for (bool wingman : {false, true}) ASSERT_TRUE(write_ei_upload_config(app_, dps, wingman));
  }
  auto reset = invoke();
  ASSERT_TRUE(reset);
  EXPECT_EQ(*reset, nullptr);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(data_dir())) left.push_back(entry.path().filename().string());
  // Comparing the whole list checks both sides at once: a file that was not deleted would add a
  // name, and deleting the combined one would leave the list empty. With one entry, the
  // unspecified order of directory_iterator does not matter.
  EXPECT_EQ(left, std::vector<std::string>{"ei-wingman-dps-report.conf"});
}

}  // namespace
}  // namespace brenk::ei_process
