// tests/e2e/windows_e2e_test.cpp
//
// Windows, single instance and debug windows of the real `brenk` under Xvfb
// and a private D-Bus session (the test command runs inside
// `xvfb-run -a dbus-run-session`), driven by WebKitWebDriver.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "app_session.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"
#include "tray_host.h"
#include "webdriver.h"
#include "x11_window.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls `condition` until it holds or `timeout` passes; its last answer.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A launch of the program that is not driven: its exit code, how long it
// ran, and its standard output and error.
struct Launch {
  int code = -1;
  std::chrono::milliseconds took{};
  std::string out;
  std::string err;
};

class WindowsE2eTest : public AppSessionTest {
 protected:
  void TearDown() override {
    if (web_) {
      EXPECT_TRUE(web_->delete_session());
    }
    if (driver_) driver_->wait(0ms);
    // The next test's start must be a first instance, not a second launch.
    EXPECT_TRUE(wait_app_name_released(10s));
  }

  // Starts the driver and a session on a fresh `brenk`, and waits for its
  // page to answer commands.
  void start_session() {
    AppSessionTest::start_session(
        "return !!(window.__BRENK_IPC__) && document.readyState === 'complete';");
    ASSERT_TRUE(app_name_owned());
  }

  // Runs `brenk args...` to its end (at most 30 s) with `env`.
  Launch launch(const std::vector<std::string>& args, const std::map<std::string, std::string>& env) {
    const auto started = std::chrono::steady_clock::now();
    auto process = Process::start(BRENK_EXECUTABLE, args, env, dir_ / "launch.out", dir_ / "launch.err");
    EXPECT_TRUE(process) << process.error().message;
    if (!process) return {};
    Launch result;
    result.code = process->wait(30s);
    result.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    result.out = testing::read_file(dir_ / "launch.out");
    result.err = testing::read_file(dir_ / "launch.err");
    return result;
  }
};

TEST_F(WindowsE2eTest, OpenDebugWindowOpensOneWindowPerIdAndReusesIt) {
  start_session();
  auto main_handle = web_->window_handle();
  ASSERT_TRUE(main_handle) << main_handle.error().message;

  EXPECT_EQ(invoke("open_debug_window", {{"id", "4f2a"}}), json({{"ok", nullptr}}));
  auto handles = web_->window_handles();
  ASSERT_TRUE(handles) << handles.error().message;
  ASSERT_EQ(handles->size(), 2u);
  const std::string debug_handle = (*handles)[0] == *main_handle ? (*handles)[1] : (*handles)[0];

  // The same id again focuses the open window and builds no other.
  EXPECT_EQ(invoke("open_debug_window", {{"id", "4f2a"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(web_->window_handles().value_or(std::vector<std::string>{}).size(), 2u);

  // Ids that no label may hold open nothing and never reach a script.
  const char* const suffix = "Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.";
  for (const std::string id : {"a b", "x\";document.title='owned';//"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(invoke("open_debug_window", {{"id", id}}),
              json({{"err", "Invalid window label `debug-" + id + "`: " + suffix}}));
  }
  EXPECT_EQ(web_->window_handles().value_or(std::vector<std::string>{}).size(), 2u);

  // The debug window shows the log's debug page and knows its id before the
  // page's own scripts run.
  ASSERT_TRUE(web_->switch_to_window(debug_handle));
  auto loaded = web_->wait_until("return document.readyState === 'complete';", 10s);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(web_->current_url().value_or(""), "brenk://localhost/index.html#/logs/debug/4f2a");
  EXPECT_EQ(web_->execute("return window.__BRENK_DEBUG_ID__;").value_or(json()), "4f2a");
  auto rect = web_->window_rect();
  ASSERT_TRUE(rect) << rect.error().message;
  EXPECT_GE((*rect)["width"].get<int>(), 1400) << rect->dump();
  EXPECT_GE((*rect)["height"].get<int>(), 900) << rect->dump();
  EXPECT_TRUE(X11Window::viewable("Debug"));

  // A second id gets a window of its own.
  ASSERT_TRUE(web_->switch_to_window(*main_handle));
  EXPECT_EQ(invoke("open_debug_window", {{"id", "other"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(web_->window_handles().value_or(std::vector<std::string>{}).size(), 3u);
}

TEST_F(WindowsE2eTest, SecondLaunchHandsOverAtOnceAndRaisesTheMainWindow) {
  // Closing the main window then hides it, as it stays in the tray.
  testing::write_file(app_data_dir() / "settings.json", R"({"minimizeToTray": true})");
  // A parser that records every run it makes: a handed-over parse runs none.
  testing::install_ei_standin(app_data_dir() / "EliteInsights");
  const fs::path record = dir_ / "parser-runs.jsonl";
  start_session();
  ASSERT_TRUE(X11Window::wait_viewable("Brenk", 10s));

  auto without_display = env_;
  without_display.erase("DISPLAY");
  without_display.erase("WAYLAND_DISPLAY");
  auto recording = env_;
  recording["EI_STANDIN_RECORD"] = record.string();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const std::map<std::string, std::string>* env;
  };
  const Case cases[] = {
      {"plain launch", {}, &env_},
      {"parse mode", {"parse", (dir_ / "20240612-201530.zevtc").string()}, &recording},
      {"launch without a display", {}, &without_display},
      {"rejected command line", {"--no-such-option"}, &env_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(X11Window::request_close("Brenk"));
    auto hidden = web_->wait_until("return document.visibilityState === 'hidden';", 10s);
    ASSERT_TRUE(hidden) << hidden.error().message;
    EXPECT_FALSE(X11Window::viewable("Brenk"));

    const Launch second = launch(c.args, *c.env);
    EXPECT_EQ(second.code, 0) << second.err;
    // The time is shown, not asserted: speed is no pass/fail gate on a
    // shared machine. That the launch handed over at once is what the
    // checks around it show: no output, no parse, the first window raised.
    std::cout << "[ second launch ] " << c.name << ": exit " << second.code << " after " << second.took.count()
              << " ms\n";
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");

    auto shown = web_->wait_until("return document.visibilityState === 'visible';", 10s);
    EXPECT_TRUE(shown) << shown.error().message;
    EXPECT_TRUE(X11Window::viewable("Brenk"));
  }
  EXPECT_FALSE(fs::exists(record));
  EXPECT_EQ(invoke("plugin:app|name"), json({{"ok", "brenk"}}));
}

TEST_F(WindowsE2eTest, AnOpenDebugWindowKeepsTheAppRunningAfterTheMainWindowClosed) {
  testing::write_file(app_data_dir() / "settings.json", R"({"minimizeToTray": false})");
  start_session();
  EXPECT_EQ(invoke("open_debug_window", {{"id", "keep"}}), json({{"ok", nullptr}}));
  ASSERT_TRUE(X11Window::wait_viewable("Debug", 10s));
  ASSERT_TRUE(X11Window::wait_viewable("Brenk", 10s));

  ASSERT_TRUE(X11Window::request_close("Brenk"));
  ASSERT_TRUE(wait_for([] { return !X11Window::viewable("Brenk"); }, 10s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app_name_owned());

  // A second launch finds no main window to raise, and nothing re-creates it.
  const Launch second = launch({}, env_);
  EXPECT_EQ(second.code, 0) << second.err;
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(X11Window::viewable("Brenk"));
  EXPECT_TRUE(X11Window::viewable("Debug"));

  // Closing the last window ends the application.
  ASSERT_TRUE(X11Window::request_close("Debug"));
  EXPECT_TRUE(wait_for([] { return !app_name_owned(); }, 10s));
  web_.reset();  // the session's browser is gone
}

TEST_F(WindowsE2eTest, TrayMenuShowsTheMainWindowAndQuits) {
  // A desktop panel's tray host on the session bus.
  auto host = TrayHost::start();
  ASSERT_TRUE(host) << host.error().message;
  testing::write_file(app_data_dir() / "settings.json", R"({"minimizeToTray": true})");
  auto app = Process::start(BRENK_EXECUTABLE, {}, env_, dir_ / "brenk.out", dir_ / "brenk.err");
  ASSERT_TRUE(app) << app.error().message;

  auto item = (*host)->wait_item(20s);
  ASSERT_TRUE(item) << item.error().message << "\n" << testing::read_file(dir_ / "brenk.err");
  EXPECT_EQ((*host)->text_property(*item, "Title").value_or(""), "brenk");
  const auto icon_name = (*host)->text_property(*item, "IconName").value_or("");
  const auto icon_folder = (*host)->text_property(*item, "IconThemePath").value_or("");
  EXPECT_EQ(icon_name, "brenk");
  EXPECT_EQ(icon_folder, (dir_ / "cache" / "com.vostel.brenk" / "tray").string());
  EXPECT_NE(testing::read_file(fs::path(icon_folder) / "brenk.svg").find("<svg"), std::string::npos);
  auto labels = (*host)->menu_labels(*item);
  ASSERT_TRUE(labels) << labels.error().message;
  EXPECT_EQ(*labels, (std::vector<std::string>{"Show brenk", "Quit"}));

  // "Show brenk" brings back the window that closing hid into the tray, and
  // leaves a shown window shown.
  ASSERT_TRUE(X11Window::wait_viewable("Brenk", 20s));
  ASSERT_TRUE(X11Window::request_close("Brenk"));
  ASSERT_TRUE(wait_for([] { return !X11Window::viewable("Brenk"); }, 10s));
  ASSERT_TRUE((*host)->click(*item, "Show brenk"));
  EXPECT_TRUE(X11Window::wait_viewable("Brenk", 10s));
  ASSERT_TRUE((*host)->click(*item, "Show brenk"));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(X11Window::viewable("Brenk"));

  // "Quit" ends the application with status 0.
  ASSERT_TRUE((*host)->click(*item, "Quit"));
  EXPECT_EQ(app->wait(10s), 0);
}

}  // namespace
}  // namespace brenk::e2e
