// tests/e2e/app_session.h
//
// What the end-to-end fixtures share: a private home and data folders per
// test, WebKitWebDriver driving a fresh `brenk`, and calls into its page's
// command bridge.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_services.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace brenk::e2e {

// WebDriver key codes.
inline constexpr const char* kControl = "\xee\x80\x89";    // U+E009
inline constexpr const char* kTab = "\xee\x80\x84";        // U+E004
inline constexpr const char* kEnter = "\xee\x80\x87";      // U+E007
inline constexpr const char* kEscape = "\xee\x80\x8c";     // U+E00C
inline constexpr const char* kArrowDown = "\xee\x80\x95";  // U+E015

// A text as a JavaScript string literal.
inline std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

// The environment of a `brenk` whose HOME and XDG folders lie under `dir`.
std::map<std::string, std::string> app_environment(const std::filesystem::path& dir);

// True while some process owns the application's name on the session bus.
bool app_name_owned();

// Waits until no process owns the application's name on the session bus, so
// that the next start is a first instance rather than a second launch.
bool wait_app_name_released(std::chrono::milliseconds timeout);

// Makes the desktop of the environment `dir` (as app_environment sets it up)
// open http, https and file addresses in a "browser" that only writes each
// address as a line of the returned file.
std::filesystem::path install_recording_browser(const std::filesystem::path& dir);

// The lines of `text`.
std::vector<std::string> lines_of(const std::string& text);

class AppSessionTest : public ::testing::Test {
 protected:
  void SetUp() override;

  std::filesystem::path app_data_dir() const { return dir_ / "data" / "com.vostel.brenk"; }

  // Starts the driver and a session on a fresh `brenk`, and waits until
  // `ready_script` (a WebDriver script body) returns true in its page.
  void start_session(const char* ready_script);

  // Ends the session and the driver, and waits until the program is gone.
  void stop_session();

  // Whether the page's text shows `text` within `timeout`.
  bool wait_text(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Moves the page to `route` (the part after "#").
  void go(const std::string& route);

  // The value a script returns, as text (JSON for anything but a string).
  std::string text_of(const std::string& script);

  // Saves the view as `<name>.png` in the tests' output folder.
  void save_screenshot(const std::string& name);

  // From now on keeps the text of every toast shown, so that a check made
  // after a toast faded still sees it.
  void record_toasts();

  // Whether a toast holding `text` was shown since record_toasts().
  bool wait_toast(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // What axe-core finds against the naming rules of controls, links, images
  // and frames in the page as it is: [{id, nodes}], or {"err"} when axe fails.
  Result<nlohmann::json> axe_naming_violations();

  // Calls a command through the page's bridge: {"ok": answer} or {"err": text}.
  nlohmann::json invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

  testing::TempDir dir_;
  // The update host: its manifest names the program's own version, so the
  // start-up check finds nothing and shows no error. A test may point the
  // program at other stand-ins through env_ (BRENK_SERVICE_ADDRESSES); the
  // update host is added to them unless the test names one itself.
  std::optional<fake::FakeServices> update_host_;
  std::map<std::string, std::string> env_;
  std::optional<Process> driver_;
  std::optional<WebDriver> web_;
};

}  // namespace brenk::e2e
