// tests/e2e/shell_e2e_test.cpp
//
// The real `brenk` under Xvfb and a private D-Bus session (the test command
// runs inside `xvfb-run -a dbus-run-session`), driven by WebKitWebDriver.
// Each test has its own HOME, XDG_DATA_HOME and XDG_CONFIG_HOME.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app_session.h"
#include "testing/temp_dir.h"
#include "webdriver.h"
#include "x11_window.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ShellE2eTest : public AppSessionTest {
 protected:
  // Starts the driver and a session on a fresh `brenk` and waits for the
  // window's sidebar.
  void start_session() {
    AppSessionTest::start_session("return !!document.querySelector('[data-testid=sidebar]');");
    EXPECT_TRUE(app_running());
  }

  // Ends the session and waits until this test's `brenk` has exited, so
  // that a next start is not handed over to it as a second launch.
  void end_session() {
    if (web_) {
      EXPECT_TRUE(web_->delete_session());
    }
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (app_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(app_running());
    EXPECT_TRUE(wait_app_name_released(10s));
    if (driver_) driver_->wait(0ms);
  }

  // True while a `brenk` started with this test's data folder runs.
  bool app_running() const {
    const std::string marker = "XDG_DATA_HOME=" + (dir_ / "data").string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const auto exe = fs::read_symlink(entry.path() / "exe", ec);
      if (ec || exe != fs::path(BRENK_EXECUTABLE)) continue;
      const std::string environ = testing::read_file(entry.path() / "environ");
      for (std::size_t start = 0; start < environ.size();) {
        const std::size_t end = environ.find('\0', start);
        if (environ.compare(start, (end == std::string::npos ? environ.size() : end) - start, marker) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
      }
    }
    return false;
  }

  void TearDown() override { end_session(); }

};

TEST_F(ShellE2eTest, ShowsThePageAnswersCommandsAndDeliversEvents) {
  start_session();

  // The window shows the page.
  auto png = web_->screenshot();
  ASSERT_TRUE(png) << png.error().message;
  ASSERT_GT(png->size(), 1000u);
  EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  fs::create_directories(BRENK_E2E_OUTPUT_DIR);
  std::ofstream(fs::path(BRENK_E2E_OUTPUT_DIR) / "main-window.png", std::ios::binary) << *png;
  EXPECT_TRUE(web_->current_url().value_or("").starts_with("brenk://localhost/index.html")) << web_->current_url().value_or("");
  EXPECT_EQ(web_->execute("return document.title").value_or(json()), "brenk");

  // A command round-trips; its answer shows the defaults written at set-up.
  const json settings = invoke("get_all_settings");
  ASSERT_TRUE(settings.contains("ok")) << settings.dump();
  EXPECT_EQ(settings["ok"]["minimizeToTray"], false);
  EXPECT_EQ(settings["ok"]["threads"], 2);
  EXPECT_EQ(invoke("set_setting", {{"key", "threads"}, {"value", 4}}), json({{"ok", nullptr}}));
  EXPECT_EQ(invoke("get_setting", {{"key", "threads"}}), json({{"ok", 4}}));
  EXPECT_EQ(invoke("plugin:app|version"), json({{"ok", "0.4.3"}}));

  // Errors reject with their exact text.
  EXPECT_EQ(invoke("set_setting", {{"key", "threads"}}),
            json({{"err", "invalid args `value` for command `set_setting`: command set_setting missing required key value"}}));
  EXPECT_EQ(invoke("Get_all_settings"), json({{"err", "Command Get_all_settings not found"}}));
  EXPECT_EQ(invoke("plugin:fs|write_file", {{"path", "/tmp/x"}}),
            json({{"err", "Command plugin:fs|write_file not allowed by ACL"}}));

  // An event reaches a listener: a log record written by the page comes back
  // through the front-end log output.
  auto event = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const ipc = window.__BRENK_IPC__;
    const callback = ipc.registerCallback((e) => {
      if (e.payload && e.payload.message === '[INFO] e2e ping') done(e);
    });
    ipc.invoke('plugin:event|listen', { event: 'log:record', target: { kind: 'Any' }, handler: callback })
      .then(() => ipc.invoke('plugin:log|log', { level: 3, message: 'e2e ping' }))
      .catch((e) => done({ err: e }));
  )JS");
  ASSERT_TRUE(event) << event.error().message;
  EXPECT_EQ((*event)["event"], "log:record");
  EXPECT_EQ((*event)["payload"], json({{"level", 3}, {"message", "[INFO] e2e ping"}}));

  // The page's console reaches the log at the console call's level, one
  // bounded line however large the logged object.
  auto logged = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const ipc = window.__BRENK_IPC__;
    const callback = ipc.registerCallback((e) => {
      if (e.payload && String(e.payload.message).startsWith('[WARN] e2e console')) done(e.payload.message);
    });
    ipc.invoke('plugin:event|listen', { event: 'log:record', target: { kind: 'Any' }, handler: callback })
      .then(() => console.warn('e2e console %s', 'line', { big: 'x'.repeat(100000), dpsReportUserToken: 'secret-e2e' }))
      .catch((e) => done({ err: e }));
  )JS");
  ASSERT_TRUE(logged) << logged.error().message;
  ASSERT_TRUE(logged->is_string()) << logged->dump();
  const std::string line = logged->get<std::string>();
  EXPECT_TRUE(line.starts_with("[WARN] e2e console line {\"big\":\"xxx")) << line.substr(0, 80);
  EXPECT_LT(line.size(), 9000u);
  EXPECT_EQ(line.find("secret-e2e"), std::string::npos);

  // "[INFO] Version: 0.4.3" is the first line the application logs, on its
  // standard output (the driver's) and in brenk.log.
  const auto log_lines = lines_of(testing::read_file(app_data_dir() / "logs" / "brenk.log"));
  ASSERT_FALSE(log_lines.empty());
  EXPECT_EQ(log_lines.front(), "[INFO] Version: 0.4.3");
  std::string first_stdout_record;
  for (const auto& line : lines_of(testing::read_file(dir_ / "driver.out"))) {
    if (line.starts_with("[")) {
      first_stdout_record = line;
      break;
    }
  }
  EXPECT_EQ(first_stdout_record, "[INFO] Version: 0.4.3");
}

TEST_F(ShellE2eTest, BridgeAnswersOnlyTheAppsOwnTopLevelPages) {
  start_session();

  // A request without the invoke key, or with a wrong one, is refused.
  auto forged = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    const post = (request) => window.webkit.messageHandlers.brenk.postMessage(request);
    Promise.all([
      post(JSON.stringify({ cmd: 'get_all_settings', args: {}, key: '0'.repeat(64) })),
      post(JSON.stringify({ cmd: 'get_all_settings', args: {} })),
      post({ cmd: 'get_all_settings' }),
    ]).then(done, (e) => done('rejected: ' + e));
  )JS");
  ASSERT_TRUE(forged) << forged.error().message;
  EXPECT_EQ(*forged, json({R"({"err":"Invalid invoke key"})", R"({"err":"Invalid command request"})",
                           R"({"err":"Invalid command request"})"}));

  // A frame (here an inline document, as reports and news are shown) gets
  // no bridge of its own, and its direct requests carry no key.
  auto framed = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.addEventListener('message', (e) => done(e.data), { once: true });
    const frame = document.createElement('iframe');
    frame.srcdoc = '<script>' +
      'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenk;' +
      'const report = (reply) => parent.postMessage({ ipc: typeof window.__BRENK_IPC__, reply: reply }, "*");' +
      'if (!h) report(null); else h.postMessage(JSON.stringify({ cmd: "get_all_settings", args: {}, key: "" }))' +
      '.then(report, (e) => report("rejected: " + e));' +
      '<\/script>';
    document.body.appendChild(frame);
  )JS");
  ASSERT_TRUE(framed) << framed.error().message;
  EXPECT_EQ((*framed)["ipc"], "undefined");
  EXPECT_NE((*framed)["reply"].dump().find("Invalid invoke key"), std::string::npos) << framed->dump();

  // The opener hands only mail, telephone and web addresses to the desktop.
  EXPECT_EQ(invoke("plugin:opener|open_url", {{"url", "file:///etc/passwd"}}),
            json({{"err", "Not allowed to open url file:///etc/passwd"}}));

  // Top-level navigation away from the app scheme does not happen.
  ASSERT_TRUE(web_->execute("setTimeout(() => { location.href = 'http://127.0.0.1:9/'; }, 0); return true;"));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(web_->current_url().value_or("").starts_with("brenk://localhost/index.html")) << web_->current_url().value_or("");
  EXPECT_EQ(invoke("plugin:app|name"), json({{"ok", "brenk"}}));
}

// Followed links and new windows leave the app through the opener: this
// test's desktop has a "browser" that only writes down what it was given.
TEST_F(ShellE2eTest, FollowedLinksAndNewWindowsGoToTheDesktopsBrowser) {
  const fs::path opened = install_recording_browser(dir_.path());
  // A start after the one-time notes, so no dialog covers the links.
  testing::write_file(app_data_dir() / "settings.json", R"({"lastVersion": "0.4.3"})");
  start_session();

  ASSERT_TRUE(web_->execute(R"JS(
    const box = document.createElement('div');
    box.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;background:#fff';
    document.body.appendChild(box);
    box.insertAdjacentHTML('beforeend',
      '<a id="e2e-file-popup" href="file:///etc/passwd" target="_blank">file</a>' +
      '<a id="e2e-popup" href="https://example.invalid/popup" target="_blank">popup</a>' +
      '<a id="e2e-link" href="https://example.invalid/followed">link</a>');
    const open = document.createElement('button');
    open.id = 'e2e-open';
    open.textContent = 'open';
    open.addEventListener('click', () => window.open('http://127.0.0.1:9/opened'));
    box.appendChild(open);
    return true;
  )JS"));
  // Outside the opener's scope: handed to nobody.
  ASSERT_TRUE(web_->click("#e2e-file-popup"));
  ASSERT_TRUE(web_->click("#e2e-popup"));
  ASSERT_TRUE(web_->click("#e2e-open"));
  ASSERT_TRUE(web_->click("#e2e-link"));

  const std::vector<std::string> expected{"http://127.0.0.1:9/opened", "https://example.invalid/followed",
                                          "https://example.invalid/popup"};
  std::vector<std::string> seen;
  for (int i = 0; i < 200 && seen.size() < expected.size(); ++i) {
    std::this_thread::sleep_for(50ms);
    seen = fs::exists(opened) ? lines_of(testing::read_file(opened)) : std::vector<std::string>{};
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);

  // The page stayed where it was, with the bridge, and no view was added.
  EXPECT_TRUE(web_->current_url().value_or("").starts_with("brenk://localhost/index.html")) << web_->current_url().value_or("");
  EXPECT_EQ(web_->window_handles().value_or(std::vector<std::string>{}).size(), 1u);
  EXPECT_EQ(invoke("plugin:app|name"), json({{"ok", "brenk"}}));
}

TEST_F(ShellE2eTest, KeepsThePagesBrowserStorageAcrossRestarts) {
  // The theme lives in the page's local storage, which must survive a restart.
  start_session();
  EXPECT_EQ(web_->execute("const before = localStorage.getItem('theme');"
                          "localStorage.setItem('theme', 'brenk-light');"
                          "return [before, window.isSecureContext, location.origin];")
                .value_or(json()),
            json({nullptr, true, "brenk://localhost"}));
  end_session();
  web_.reset();
  driver_.reset();

  start_session();
  EXPECT_EQ(web_->execute("return localStorage.getItem('theme');").value_or(json()), "brenk-light");
}

// Runs the program directly (no driver); its exit code, standard output and
// standard error.
struct DirectRun {
  int code;
  std::string out;
  std::string err;
};

DirectRun run_brenk(const testing::TempDir& dir, const std::map<std::string, std::string>& env,
                    const std::vector<std::string>& args) {
  auto process = Process::start(BRENK_EXECUTABLE, args, env, dir / "brenk.out", dir / "brenk.err");
  EXPECT_TRUE(process) << process.error().message;
  if (!process) return {-1, {}, {}};
  const int code = process->wait(30s);
  return {code, testing::read_file(dir / "brenk.out"), testing::read_file(dir / "brenk.err")};
}

TEST_F(ShellE2eTest, UnknownOptionMakesSetupFail) {
  const DirectRun run = run_brenk(dir_, env_, {"--no-such-option"});
  EXPECT_EQ(run.code, 101);
  EXPECT_NE(run.err.find("Failed to setup app: The following argument was not expected: --no-such-option"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("[INFO] Version"), std::string::npos) << run.out;
}

TEST_F(ShellE2eTest, DatabaseThatCannotBeOpenedEndsStartUp) {
  // A folder where brenk.db should be: SQLite cannot open it.
  fs::create_directories(app_data_dir() / "brenk.db");
  const DirectRun run = run_brenk(dir_, env_, {});
  EXPECT_EQ(run.code, 101);
  const auto lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "[INFO] Version: 0.4.3");
  EXPECT_TRUE(lines[1].starts_with("[ERROR] Failed to initialize app database: ")) << lines[1];
  EXPECT_NE(run.err.find("Failed to setup app: "), std::string::npos) << run.err;
}

TEST_F(ShellE2eTest, ClosingTheMainWindowQuitsOnlyWhenMinimizeToTrayIsStoredFalse) {
  struct Case {
    const char* settings;  // settings.json before the start, or nullptr
    bool quits;
  };
  const Case cases[] = {
      {nullptr, true},  // the default written at set-up is false
      {R"({"minimizeToTray": false})", true},
      {R"({"minimizeToTray": true})", false},
      {R"({"minimizeToTray": "false"})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings != nullptr ? c.settings : "no settings file");
    testing::TempDir dir;
    const auto env = app_environment(dir.path());
    if (c.settings != nullptr) testing::write_file(dir / "data" / "com.vostel.brenk" / "settings.json", c.settings);
    auto process = Process::start(BRENK_EXECUTABLE, {}, env, dir / "brenk.out", dir / "brenk.err");
    ASSERT_TRUE(process) << process.error().message;
    ASSERT_TRUE(X11Window::wait_viewable("Brenk", 20s)) << testing::read_file(dir / "brenk.err");
    ASSERT_TRUE(X11Window::request_close("Brenk"));
    if (c.quits) {
      EXPECT_EQ(process->wait(10s), 0);
    } else {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (X11Window::viewable("Brenk") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
      }
      EXPECT_FALSE(X11Window::viewable("Brenk"));
      EXPECT_EQ(process->wait(500ms), -1) << "the application ended instead of hiding its window";
    }
    ASSERT_TRUE(wait_app_name_released(10s));
  }
}

}  // namespace
}  // namespace brenk::e2e
