// tests/shell/commands_test.cpp
#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app {
namespace {

namespace fs = std::filesystem;
using brenk::testing::TestApp;
using shell::all_commands;

Result<Json> call(TestApp& t, std::string_view name, nlohmann::json args) {
  auto dispatcher = Dispatcher::create(t.app(), all_commands());
  std::optional<Result<Json>> answer;
  // The answer is read as soon as invoke returns, so this helper suits only commands that call
  // back before then.
  dispatcher->invoke(name, std::move(args), [&](Result<Json> a) { answer.emplace(std::move(a)); });
  return std::move(*answer);
}

TEST(ShellCommandsTest, LoadConfigAnswersThreeHttpsAddressesInOrder) {
  TestApp t;
  auto config = call(t, "load_config", nlohmann::json::object());
  ASSERT_TRUE(config);
  std::vector<std::string> members;
  for (const auto& [key, value] : config->items()) {
    members.push_back(key);
    // get throws if the value is not a string, which fails the test.
    const std::string url = value.get<std::string>();
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(url.find('/', 8), std::string::npos) << "no path, no trailing slash: " << url;
  }
  EXPECT_EQ(members, (std::vector<std::string>{"apiUrl", "cdnUrl", "webUrl"}));
}

TEST(ShellCommandsTest, FilesDirectoryExistsFollowsLinksAndNeverFails) {
  TestApp t;
  const fs::path root = t.dir().path();
  fs::create_directories(root / "real");
  brenk::testing::write_file(root / "file", "x");
  fs::create_directory_symlink(root / "real", root / "link");
  // The target "gone" is never created, so the link itself exists but leads nowhere and must
  // answer false.
  fs::create_directory_symlink(root / "gone", root / "dangling");
  // A link to a folder counts as a folder, a plain file does not, and an empty path is false and
  // not an error.
  struct Case {
    std::string path;
    bool expected;
  } cases[] = {
      {(root / "real").string(), true},  {(root / "link").string(), true},   {(root / "dangling").string(), false},
      {(root / "file").string(), false}, {(root / "missing").string(), false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = call(t, "files_directory_exists", {{"path", c.path}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, Json(c.expected));
  }
  // Only paths that do not lead to a folder answer false; an argument of the wrong type or a
  // missing one is still an error.
  EXPECT_EQ(call(t, "files_directory_exists", {{"path", 5}}).error().message,
            "invalid args `path` for command `files_directory_exists`: invalid type: integer `5`, expected a string");
  EXPECT_EQ(call(t, "files_directory_exists", nlohmann::json::object()).error().message,
            "invalid args `path` for command `files_directory_exists`: command files_directory_exists missing "
            "required key path");
}

TEST(ShellCommandsTest, AppDbUrlBeforeAndAfterTheDatabaseIsOpen) {
  TestApp t;
  const std::string expected = "sqlite:" + (t.data_dir() / "brenk.db").string();
  // The command works out the address from the data folder, so it answers before the database has
  // been opened. The stored URL stays unset until init_app_db runs, and from then on both must
  // agree.
  EXPECT_EQ(*call(t, "app_db_url", nlohmann::json::object()), Json(expected));
  EXPECT_FALSE(app_db::app_db_url(t.app())) << "the command never sets the URL";
  ASSERT_TRUE(app_db::init_app_db(t.app()));
  EXPECT_EQ(*call(t, "app_db_url", nlohmann::json::object()), Json(expected));
  EXPECT_EQ(app_db::app_db_url(t.app()), expected);

  App unresolved(AppPaths::with_dirs(Error("unknown path"), Error("unknown path")), nullptr);
  // The helper above takes a TestApp, whose folders resolve, so this app without folders needs its
  // own dispatcher and callback.
  auto dispatcher = Dispatcher::create(unresolved, all_commands());
  std::optional<Result<Json>> answer;
  dispatcher->invoke("app_db_url", nlohmann::json::object(), [&](Result<Json> a) { answer.emplace(std::move(a)); });
  EXPECT_EQ(answer->error().message, "Cannot resolve app data dir: unknown path");
}

}  // namespace
}  // namespace brenk::app
