// tests/e2e/app_session.cpp
#include "app_session.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace brenk::e2e {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// WebDriver appends its callback after the given arguments, so the command is arguments[0], its
// input arguments[1] and the callback the last one. A rejected command also goes to the callback,
// as {err}, so the caller can tell it from a script that failed.
constexpr const char* kInvoke = R"JS(
  const done = arguments[arguments.length - 1];
  window.__BRENK_IPC__.invoke(arguments[0], arguments[1]).then((v) => done({ ok: v }), (e) => done({ err: e }));
)JS";

}  // namespace

std::map<std::string, std::string> app_environment(const fs::path& dir) {
  auto env = environment_with({{"HOME", (dir / "home").string()},
                               {"XDG_DATA_HOME", (dir / "data").string()},
                               {"XDG_CONFIG_HOME", (dir / "config").string()},
                               {"XDG_CACHE_HOME", (dir / "cache").string()},
                               {"NO_AT_BRIDGE", "1"}});
  // With this variable WebKitGTK opens an inspector server, so a value from the developer's shell
  // must not reach the program.
  env.erase("WEBKIT_INSPECTOR_SERVER");
  return env;
}

// Registers a shell script as the handler in two steps: a desktop entry under the data folder,
// which XDG_DATA_HOME names, and the defaults in mimeapps.list under XDG_CONFIG_HOME. The returned
// file does not exist until the first address is opened.
fs::path install_recording_browser(const fs::path& dir) {
  const fs::path opened = dir / "opened.txt";
  const fs::path browser = dir / "browser.sh";
  // Appends, so several openings give several lines in order. printf writes the address as it is,
  // where some shells' echo would interpret backslashes.
  testing::write_file(browser, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
  // The desktop entry runs the script directly, which needs the execute bit.
  fs::permissions(browser, fs::perms::owner_all);
  testing::write_file(dir / "data" / "applications" / "e2e-browser.desktop",
                      "[Desktop Entry]\nType=Application\nName=e2e browser\nExec=" + browser.string() +
                          " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/file;\n");
  testing::write_file(dir / "config" / "mimeapps.list",
                      "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
                      "x-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/file=e2e-browser.desktop\n");
  return opened;
}

// A final newline adds no empty line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool app_name_owned() {
  testing::TempDir scratch;
  auto query = Process::start("/usr/bin/dbus-send",
                              {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus.NameHasOwner", "string:com.vostel.brenk"},
                              environment_with({}), scratch / "out", scratch / "err");
  // A query that cannot start, fails or takes over five seconds counts as "not owned", so without
  // a session bus the wait below ends at once.
  if (!query || query->wait(5s) != 0) return false;
  return testing::read_file(scratch / "out").find("boolean true") != std::string::npos;
}

// Asks before looking at the clock, so even a zero timeout makes one query. As a query may itself
// take seconds, the call can last longer than the timeout.
bool wait_app_name_released(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (app_name_owned()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

void AppSessionTest::SetUp() {
  env_ = app_environment(dir_.path());
  fs::create_directories(dir_ / "home");
  // Started here rather than in start_session, so one host serves all sessions of a test and keeps
  // count of their requests.
  update_host_.emplace();
  update_host_->set("/releases/latest.json", fake::Reply::json(json({{"version", BRENK_VERSION}, {"notes", ""}}).dump()));
}

// Everything a test wants to change in env_ or in the data folder has to be in place before this
// call. A failed assertion leaves only this function, with driver_ or web_ possibly still empty,
// which stop_session allows for.
void AppSessionTest::start_session(const char* ready_script) {
  std::string& services = env_["BRENK_SERVICE_ADDRESSES"];
  // "github=A archive=A" becomes "github=A archive=A updater=B". On a restart within the same test
  // the entry is already there and is not added twice.
  if (services.find("updater=") == std::string::npos) {
    services += (services.empty() ? "" : " ") + ("updater=" + update_host_->base());
  }
  const int port = free_loopback_port();
  ASSERT_GT(port, 0);
  // The capabilities below name only the binary and its arguments, so the private folders reach
  // the program through the driver's environment.
  auto driver = Process::start("/usr/bin/WebKitWebDriver", {"--port=" + std::to_string(port)}, env_,
                               dir_ / "driver.out", dir_ / "driver.err");
  ASSERT_TRUE(driver) << driver.error().message;
  driver_.emplace(std::move(driver).value());
  web_.emplace(port);
  ASSERT_TRUE(web_->wait_ready(10s));
  const json capabilities = {
      {"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", BRENK_EXECUTABLE}, {"args", json::array()}}}}}};
  auto session = web_->new_session(capabilities, 30s);
  ASSERT_TRUE(session) << session.error().message << "\n" << testing::read_file(dir_ / "driver.err");
  auto ready = web_->wait_until(ready_script, 15s);
  ASSERT_TRUE(ready) << ready.error().message << "\n--- driver and program output:\n"
                     << testing::read_file(dir_ / "driver.err") << "\n--- program log:\n"
                     << testing::read_file(app_data_dir() / "logs" / "brenk.log");
}

void AppSessionTest::stop_session() {
  // Empty when the start failed early or the session was already stopped, so a second call does no
  // harm. The session is deleted while the driver still runs, because the driver has to carry out
  // that request.
  if (web_) {
    EXPECT_TRUE(web_->delete_session());
  }
  web_.reset();
  if (driver_) driver_->wait(0ms);
  driver_.reset();
  EXPECT_TRUE(wait_app_name_released(10s));
}

bool AppSessionTest::wait_text(const std::string& text, std::chrono::milliseconds timeout) {
  // innerText holds the text as rendered, so hidden text does not count. A script error gives
  // false just as a timeout does.
  return static_cast<bool>(web_->wait_until("return document.body.innerText.includes(" + js_string(text) + ");", timeout));
}

void AppSessionTest::go(const std::string& route) {
  // Changes only the hash, so the document and whatever scripts stored on window stay.
  ASSERT_TRUE(web_->execute("location.hash = " + js_string(route) + "; return true;"));
}

std::string AppSessionTest::text_of(const std::string& script) {
  // A script that fails gives an empty text instead of a test failure, which keeps this usable
  // inside failure messages.
  const json value = web_->execute(script).value_or(json(""));
  return value.is_string() ? value.get<std::string>() : value.dump();
}

void AppSessionTest::save_screenshot(const std::string& name) {
  auto png = web_->screenshot();
  ASSERT_TRUE(png) << png.error().message;
  fs::create_directories(BRENK_E2E_OUTPUT_DIR);
  std::ofstream(fs::path(BRENK_E2E_OUTPUT_DIR) / (name + ".png"), std::ios::binary) << *png;
}

void AppSessionTest::record_toasts() {
  // The list lives on window, so a reload loses it and wait_toast then needs a new call. Each text
  // is kept once, however often it is seen. A toast whose text changes in place adds its new text,
  // because characterData is observed too.
  ASSERT_TRUE(web_->execute(R"JS(
    window.__toasts = [];
    new MutationObserver(() => {
      for (const t of document.querySelectorAll('[data-sonner-toast]')) {
        const text = t.textContent;
        if (text && !window.__toasts.includes(text)) window.__toasts.push(text);
      }
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    return true;
  )JS"));
}

bool AppSessionTest::wait_toast(const std::string& text, std::chrono::milliseconds timeout) {
  return static_cast<bool>(
      web_->wait_until("return window.__toasts.some((t) => t.includes(" + js_string(text) + "));", timeout));
}

Result<json> AppSessionTest::axe_naming_violations() {
  const std::string axe = testing::read_file(BRENK_AXE_SCRIPT);
  if (axe.empty()) return fail("axe-core is missing from the front end's packages");
  // Loads axe once per document: a later call on the same page finds window.axe and skips the
  // script, while a reload makes it load again.
  BRENK_TRY(web_->execute("if (!window.axe) {\n" + axe + "\n}\nreturn true;"));
  // Cuts each violation to three elements to keep failure messages readable. A page without
  // violations gives an empty array.
  return web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    axe.run(document, { runOnly: { type: 'rule', values: [
      'button-name', 'link-name', 'label', 'select-name', 'input-button-name', 'aria-command-name',
      'aria-input-field-name', 'aria-toggle-field-name', 'role-img-alt', 'image-alt', 'frame-title'] } })
      .then((r) => done(r.violations.map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.html).slice(0, 3) }))),
            (e) => done({ err: String(e) }));
  )JS");
}

json AppSessionTest::invoke(const std::string& command, const json& args) {
  auto answer = web_->execute_async(kInvoke, json::array({command, args}));
  // Fails only when the script call itself breaks, and null is returned then. An error from the
  // command comes back as {"err"} for the caller to judge.
  EXPECT_TRUE(answer) << answer.error().message;
  return answer ? *answer : json();
}

}  // namespace brenk::e2e
