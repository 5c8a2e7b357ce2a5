// tests/shell/windows_test.cpp
// open_debug_window as the core sees it (the desktop's WindowHost is a
// recording stand-in here; the real one is driven by the end-to-end tests)
// and the main window's close rule over a real settings file.
#include "shell/windows.h"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app {
namespace {

using brenk::testing::TestApp;
using shell::all_commands;
using shell::main_window_may_close;
using shell::WindowHost;
using shell::WindowSpec;
using nlohmann::json;

// Records each request and answers it from a thread of its own, as the GTK
// thread answers the real requests.
class RecordingHost final : public WindowHost {
 public:
  // The default answer is success; a test that needs a desktop error passes a failed Status.
  explicit RecordingHost(Status answer = {}) : answer_(std::move(answer)) {}
  void open_or_focus(WindowSpec spec, std::function<void(Status)> done) override {
    {
      // The lock covers only the list and is released before the answering thread starts, so done
      // never runs under it.
      std::lock_guard lock(mutex_);
      specs_.push_back(std::move(spec));
    }
    // The thread is detached and may outlive the host, so it owns its callback and a copy of the
    // answer and touches no member.
    std::thread([done = std::move(done), answer = answer_] { done(answer); }).detach();
  }
  std::vector<WindowSpec> specs() {
    std::lock_guard lock(mutex_);
    // Returns a copy made under the lock, so the caller can look at it while further requests come
    // in.
    return specs_;
  }

 private:
  Status answer_;
  std::mutex mutex_;
  std::vector<WindowSpec> specs_;
};

Result<Json> invoke(App& app, const std::string& name, json args) {
  auto dispatcher = Dispatcher::create(app, all_commands());
  EXPECT_TRUE(dispatcher);
  std::promise<Result<Json>> answer;
  auto future = answer.get_future();
  // The callback writes to a promise on this stack frame, so invoke must not return before it has
  // run.
  dispatcher->invoke(name, std::move(args), [&answer](Result<Json> result) { answer.set_value(std::move(result)); });
  // A late answer is reported as a failure after ten seconds, but get() below goes on waiting,
  // which keeps the promise alive for the callback.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return future.get();
}

TEST(OpenDebugWindowTest, AsksTheDesktopForTheLogsDebugWindow) {
  TestApp t;
  auto host = std::make_shared<RecordingHost>();
  // Registered under the interface type, as the command looks it up; the test keeps its own
  // pointer to read the requests.
  t.app().manage<WindowHost>(host);

  // The id uses each punctuation mark that a label may hold, next to letters and digits.
  auto answer = invoke(t.app(), "open_debug_window", {{"id", "a1/b:c_d-9"}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(*answer, Json(nullptr));

  const auto specs = host->specs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].label, "debug-a1/b:c_d-9");
  // The slash in the id goes into the page address as it is, without escaping.
  EXPECT_EQ(specs[0].page, "index.html#/logs/debug/a1/b:c_d-9");
  EXPECT_EQ(specs[0].title, "Debug");
  EXPECT_EQ(specs[0].width, 1400);
  EXPECT_EQ(specs[0].height, 900);
  EXPECT_TRUE(specs[0].resizable);
  EXPECT_EQ(specs[0].init_script, R"(window.__BRENK_DEBUG_ID__="a1/b:c_d-9";)");
}

TEST(OpenDebugWindowTest, RefusesIdsThatNoLabelMayHoldBeforeAnythingIsBuilt) {
  TestApp t;
  auto host = std::make_shared<RecordingHost>();
  t.app().manage<WindowHost>(host);
  const char* const suffix = "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  // Quotes, blanks, line breaks and script text never reach a script.
  const std::string ids[] = {"a b", "a\"b", "x\";alert(1);//", "a\nb", "caf\xc3\xa9", "a.b", std::string("a\0b", 3)};
  // The ids include a non-ASCII letter, which does not count as alphanumeric here, and one with a
  // NUL inside, built with an explicit length so that the part after it is kept.
  for (const auto& id : ids) {
    // Dumped as JSON so that line breaks, quotes and the NUL appear escaped in the trace.
    SCOPED_TRACE(json(id).dump());
    auto answer = invoke(t.app(), "open_debug_window", {{"id", id}});
    ASSERT_FALSE(answer);
    // The message repeats the id unchanged, including the bytes that were refused.
    EXPECT_EQ(answer.error().message, "Invalid window label `debug-" + id + "`: " + suffix);
  }
  // A refused id must stop before the host is asked, so the list is still empty after all of them.
  EXPECT_TRUE(host->specs().empty());

  // The empty id still makes a valid label.
  EXPECT_TRUE(invoke(t.app(), "open_debug_window", {{"id", ""}}));
  ASSERT_EQ(host->specs().size(), 1u);
  EXPECT_EQ(host->specs()[0].init_script, R"(window.__BRENK_DEBUG_ID__="";)");
}

TEST(OpenDebugWindowTest, AnswersArgumentHostAndBuildErrorsAsText) {
  TestApp t;
  // No desktop (the harness): nothing to open the window with.
  EXPECT_EQ(invoke(t.app(), "open_debug_window", {{"id", "abc"}}).error().message,
            "Windows are not available without the desktop");

  // This host answers each request with an error, whose text has to reach the caller unchanged.
  t.app().manage<WindowHost>(std::make_shared<RecordingHost>(fail("a window with label `debug-abc` already exists")));
  EXPECT_EQ(invoke(t.app(), "open_debug_window", {{"id", "abc"}}).error().message,
            "a window with label `debug-abc` already exists");
  // The failing host is still registered, so getting the argument's error and not the host's shows
  // that arguments are checked first.
  EXPECT_EQ(invoke(t.app(), "open_debug_window", json::object()).error().message,
            "invalid args `id` for command `open_debug_window`: command open_debug_window missing required key id");
  EXPECT_EQ(invoke(t.app(), "open_debug_window", {{"id", 5}}).error().message,
            "invalid args `id` for command `open_debug_window`: invalid type: integer `5`, expected a string");
}

TEST(MainWindowCloseRuleTest, OnlyAStoredFalseLetsTheMainWindowClose) {
  struct Case {
    const char* name;
    const char* settings;  // settings.json, or nullptr for none
    bool may_close;
  };
  // Only the JSON value false allows the close. Values that merely look like it, such as the text
  // "false", 0 or null, count as not set, and the window stays in the tray.
  const Case cases[] = {
      {"no settings file", nullptr, false},
      {"key absent", R"({"threads": 2})", false},
      {"stored false", R"({"minimizeToTray": false})", true},
      {"stored true", R"({"minimizeToTray": true})", false},
      {"the text false", R"({"minimizeToTray": "false"})", false},
      {"zero", R"({"minimizeToTray": 0})", false},
      {"null", R"({"minimizeToTray": null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so that no settings file is left over for the case without one.
    TestApp t;
    if (c.settings != nullptr) brenk::testing::write_file(t.data_dir() / "settings.json", c.settings);
    EXPECT_EQ(main_window_may_close(t.app()), c.may_close);
  }
}

TEST(MainWindowCloseRuleTest, ASettingsStoreThatCannotBeOpenedKeepsTheAppInTheTray) {
  TestApp t;
  // A folder in the place of the settings file makes the store impossible to open as a file.
  std::filesystem::create_directories(t.data_dir() / "settings.json");
  EXPECT_FALSE(main_window_may_close(t.app()));
}

TEST(MainWindowCloseRuleTest, FollowsTheValueTheFrontEndStores) {
  TestApp t;
  brenk::testing::write_file(t.data_dir() / "settings.json", R"({"minimizeToTray": true})");
  // Reading the rule once before the change matters: if the first answer were cached, the check
  // after set_setting would fail.
  EXPECT_FALSE(main_window_may_close(t.app()));
  EXPECT_TRUE(invoke(t.app(), "set_setting", {{"key", "minimizeToTray"}, {"value", false}}));
  EXPECT_TRUE(main_window_may_close(t.app()));
}

TEST(PageServicesTest, TheMainPageGetsTheServiceAddressesItCallsItself) {
  ServiceAddresses services = ServiceAddresses::defaults();
  // Covers several points at once: blanks around and between entries are skipped, the slash at the
  // end of the first address is dropped, and plain http is accepted for the loopback address,
  // though it is refused for another host in the test below.
  ASSERT_TRUE(shell::apply_service_overrides(services, "  dpsreport=http://127.0.0.1:4711/  wiki=https://wiki.example/x\t"));
  // The object is frozen and the property is neither writable nor configurable, so later page code
  // can neither change an address nor replace the whole object.
  EXPECT_EQ(shell::page_services_script(services),
            "Object.defineProperty(window,'__BRENK_SERVICES__',{value:Object.freeze("
            "{\"dpsReport\":\"http://127.0.0.1:4711\",\"wiki\":\"https://wiki.example/x\"}),"
            "writable:false,configurable:false});");
}

TEST(PageServicesTest, OverridesAreCheckedOneByOne) {
  struct Case {
    const char* overrides;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {"", nullptr},
      {"gw2api=https://api.example", nullptr},
      {"dpsreport=http://evil.example", "Service address for 'dpsreport' must be https"},
      {"dpsreport", "expected NAME=URL, got 'dpsreport'"},
      {"nosuch=https://x.example", "Unknown service 'nosuch'"},
      {"wiki=javascript:alert(1)", "Service address for 'wiki' must be https"},
  };
  for (const auto& c : cases) {
    // Each case starts from the defaults, which lets the last check compare against them.
    ServiceAddresses services = ServiceAddresses::defaults();
    auto applied = shell::apply_service_overrides(services, c.overrides);
    if (c.error == nullptr) {
      EXPECT_TRUE(applied) << c.overrides;
    } else {
      ASSERT_FALSE(applied) << c.overrides;
      // Only the start is compared, so the message may go on with further detail.
      EXPECT_TRUE(applied.error().message.starts_with(c.error)) << applied.error().message;
      // A refused override must leave the address as it was, not half applied.
      EXPECT_EQ(services.base(ServiceAddresses::kDpsReport), ServiceAddresses::defaults().base(ServiceAddresses::kDpsReport));
    }
  }
}

}  // namespace
}  // namespace brenk::app
