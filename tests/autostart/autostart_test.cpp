// tests/autostart/autostart_test.cpp
#include <pwd.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/dispatcher.h"
#include "autostart/autostart.h"
#include "testing/ei_standin.h"
#include "testing/test_app.h"

namespace brenk::autostart {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::TempDir;

// Checks the desktop entry that starts the program at login: how the command is quoted, the exact
// text of the entry, and switching it on and off by direct calls and through the command
// dispatcher. The literal text is pinned first, because later tests compare the written file with
// the output of the same content function. Tests that write an entry use a fixture that moves HOME
// into a temporary directory, which keeps the account's own autostart folder out of play.
TEST(QuoteExecArgument, FollowsDesktopEntryRules) {
  struct Case {
    const char* argument;
    const char* written;
  };
  // The literals carry C++ escaping on top of the entry's own. A single backslash in a path
  // becomes two inside quotes and four after the string escapes, which takes eight in the source.
  // A percent sign is doubled with or without quotes, since it starts a field code in Exec.
  const Case cases[] = {
      {"/usr/bin/brenk", "/usr/bin/brenk"},
      {"/opt/brenk-0.4.3/brenk_x86.64+1", "/opt/brenk-0.4.3/brenk_x86.64+1"},
      {"/opt/my apps/brenk", "\"/opt/my apps/brenk\""},
      {"/opt/100%/brenk", "/opt/100%%/brenk"},
      {"/opt/a b%/brenk", "\"/opt/a b%%/brenk\""},
      // Inside quotes ", `, $ and \ take a backslash; the string escapes then
      // double every backslash.
      {"/opt/$HOME/brenk", "\"/opt/\\\\$HOME/brenk\""},
      {"/opt/a\"b/brenk", "\"/opt/a\\\\\"b/brenk\""},
      {"/opt/a\\b/brenk", "\"/opt/a\\\\\\\\b/brenk\""},
      {"/opt/it's/brenk", "\"/opt/it's/brenk\""},
      {"/opt/a\nb/brenk", "\"/opt/a\\nb/brenk\""},
      {"/opt/(x)/brenk;rm", "\"/opt/(x)/brenk;rm\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    EXPECT_EQ(quote_exec_argument(c.argument), c.written);
  }
}

TEST(AutostartEntry, ContentLineByLine) {
  // Compared byte for byte, including the space after the command and the absence of a newline at
  // the end.
  EXPECT_EQ(autostart_entry_content("brenk", "/usr/bin/brenk"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=brenk\nComment=brenkstartup script\n"
            "Exec=/usr/bin/brenk \nStartupNotify=false\nTerminal=false");
  EXPECT_EQ(autostart_entry_content("brenk", "/home/me/My Apps/brenk.AppImage"),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=brenk\nComment=brenkstartup script\n"
            "Exec=\"/home/me/My Apps/brenk.AppImage\" \nStartupNotify=false\nTerminal=false");
}

class Autostart : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points to a decoy folder so that a test can see it stay unused, and APPIMAGE
  // is cleared so that the environment of the test run cannot change the recorded command. Only
  // .config is created, because enabling makes the autostart folder itself but not its parent.
  Autostart() {
    env_.set("HOME", (dir_ / "home").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "elsewhere").string());
    env_.set("APPIMAGE", std::nullopt);
    fs::create_directories(dir_ / "home" / ".config");
  }
  fs::path entry() const { return dir_ / "home" / ".config" / "autostart" / "brenk.desktop"; }

  TempDir dir_;
  ScopedEnv env_;
};

TEST_F(Autostart, EnableDisableRoundTrip) {
  EXPECT_FALSE(autolaunch_get());
  ASSERT_TRUE(autolaunch_set(true));
  std::string first = testing::read_file(entry());
  // Enabling twice must leave the same bytes, so the entry is replaced and not appended to.
  ASSERT_TRUE(autolaunch_set(true));
  EXPECT_EQ(testing::read_file(entry()), first);
  EXPECT_TRUE(autolaunch_get());
  // XDG_CONFIG_HOME is not consulted.
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere"));
  // The entry starts this very program.
  EXPECT_EQ(first, autostart_entry_content("brenk", fs::read_symlink("/proc/self/exe")));

  ASSERT_TRUE(autolaunch_set(false));
  EXPECT_FALSE(autolaunch_get());
  EXPECT_FALSE(fs::exists(entry()));
  // Disabling with no entry present counts as success, so callers need not look first.
  EXPECT_TRUE(autolaunch_set(false));
}

TEST_F(Autostart, AppImageLaunchRecordsTheAppImage) {
  // APPIMAGE wins over the path of the running executable, which inside an AppImage lies in a
  // temporary mount that is gone after exit. The space in the name also forces the quoted form of
  // Exec.
  env_.set("APPIMAGE", "/home/me/Apps/brenk 0.4.3.AppImage");
  ASSERT_TRUE(autolaunch_set(true));
  EXPECT_EQ(testing::read_file(entry()),
            autostart_entry_content("brenk", "/home/me/Apps/brenk 0.4.3.AppImage"));
  EXPECT_NE(testing::read_file(entry()).find("Exec=\"/home/me/Apps/brenk 0.4.3.AppImage\" \n"), std::string::npos);
}

TEST_F(Autostart, MissingConfigFolderFailsEnable) {
  // Takes away the parent that enabling relies on. The call then fails with the system's message
  // and the state still reads as off.
  fs::remove_all(dir_ / "home" / ".config");
  auto result = autolaunch_set(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Failed to enable autolaunch: No such file or directory");
  EXPECT_FALSE(autolaunch_get());
}

TEST_F(Autostart, EmptyHomeUsesAccountRecord) {
  // An empty HOME is treated like a missing one, and the home directory comes from the account
  // database. The test only computes the path and writes nothing there.
  env_.set("HOME", "");
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  auto path = autostart_entry_path();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path(account->pw_dir) / ".config/autostart/brenk.desktop");
}

TEST_F(Autostart, CommandsThroughDispatcher) {
  testing::TestApp test(RuntimeOptions{1, 1});
  auto dispatcher = app::Dispatcher::create(test.app(), autostart_commands());
  ASSERT_TRUE(dispatcher);
  // The callback writes to a local variable captured by reference, so it has to run before the
  // dispatcher call returns. The expectation checks exactly that before the answer is read.
  auto invoke = [&](std::string_view name, json args) {
    std::optional<Result<app::Json>> answer;
    dispatcher->invoke(name, std::move(args), [&](Result<app::Json> result) { answer = std::move(result); });
    EXPECT_TRUE(answer.has_value()) << "answered on the calling thread";
    return *answer;
  };
  EXPECT_EQ(*invoke("autolaunch_get", json::object()), false);
  // A missing argument comes back as an error Result. A successful set has no value to report and
  // answers with JSON null, as the calls below expect.
  auto missing = invoke("autolaunch_set", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "invalid args `enabled` for command `autolaunch_set`: command autolaunch_set missing required key enabled");
  EXPECT_EQ(*invoke("autolaunch_set", {{"enabled", true}}), nullptr);
  EXPECT_EQ(*invoke("autolaunch_get", json::object()), true);
  EXPECT_EQ(*invoke("autolaunch_set", {{"enabled", false}}), nullptr);
  EXPECT_EQ(*invoke("autolaunch_get", json::object()), false);
}

}  // namespace
}  // namespace brenk::autostart
