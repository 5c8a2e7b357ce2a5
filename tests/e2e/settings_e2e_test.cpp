// tests/e2e/settings_e2e_test.cpp
//
// The settings page in the real program: its panels in both themes, the
// thread slider's single write, the auto-process switch over the real
// engine, clearing the cache directory, and the masked user token and API
// key.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "fake_services.h"
#include "page_session.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts the saves of the settings file: each save renames a finished
// temporary file onto `settings.json`.
class SettingsSaves {
 public:
  // The watch starts with construction, so an object must exist before the save it is to count.
  // Non-blocking mode lets take() return once the queue is empty, and close-on-exec keeps the
  // descriptor out of programs started later.
  explicit SettingsSaves(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    // A rename into the directory is reported under its new name, so writing the temporary file
    // adds no event of its own.
    if (fd_ >= 0) inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~SettingsSaves() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  SettingsSaves(const SettingsSaves&) = delete;
  SettingsSaves& operator=(const SettingsSaves&) = delete;

  // The saves seen since the last call.
  int take() {
    // The kernel writes event records straight into this buffer, so it needs their alignment. It
    // must also hold at least one record with the longest file name, or the read fails.
    alignas(inotify_event) char buffer[8192];
    int saves = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      // With the queue drained a non-blocking read gives -1, which is the normal way out of the
      // loop.
      if (n <= 0) return saves;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is padded with null bytes up to `len`, and building a string from it stops at
        // the first of them. A record with `len` 0 has no name to read.
        if (event->len > 0 && std::string(event->name) == "settings.json") ++saves;
        // Records vary in size: the header is followed by `len` bytes of padded name. For
        // "settings.json" that is 16 + 16, so the next record begins 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  int fd_;
};

class SettingsE2eTest : public PageSessionTest {
 protected:
  // A start on the settings page's tab `tab` (1 = first).
  void open_settings(json settings, int tab) {
    open_page(std::move(settings), "/settings");
    // The tabs are picked by position below, so all five must be there first.
    ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[role=tab]').length === 5;", 10s));
    ASSERT_TRUE(web_->click("[role=tab]:nth-child(" + std::to_string(tab) + ")"));
    // The click alone does not show that the panel changed; the selected state does.
    ASSERT_TRUE(web_->wait_until(
        "return document.querySelector('[role=tab]:nth-child(" + std::to_string(tab) +
            ")').getAttribute('aria-selected') === 'true';",
        10s));
  }

  // Makes both folders on disk and returns the settings that point to them. Used as the argument
  // of open_settings, it runs before the program starts, so the paths exist when the settings are
  // read.
  json directories() {
    fs::create_directories(dir_ / "logs");
    fs::create_directories(dir_ / "cache-out");
    return {{"scanDirectories", json::array({(dir_ / "logs").string()})},
            {"logDataCacheDirectory", (dir_ / "cache-out").string()}};
  }
};

TEST_F(SettingsE2eTest, EveryTabIsShownInBothThemes) {
  open_settings(directories(), 1);
  // In the order of the page's tabs, since index i goes with tab i + 1. The names serve the
  // picture files and the failure trace.
  const char* tabs[] = {"general", "logs", "api-keys", "changelog", "acknowledgements"};
  for (const char* theme : {"brenk-dark", "brenk-light"}) {
    ASSERT_TRUE(web_->execute("localStorage.setItem('theme', arguments[0]); window.__old = true; location.reload(); return true;",
                              json::array({theme})));
    // The mark set on `window` is lost with the old document, so this cannot be satisfied by the
    // page that is about to be replaced.
    ASSERT_TRUE(web_->wait_until("return !window.__old && document.querySelectorAll('[role=tab]').length === 5;", 15s));
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(std::string(theme) + " " + tabs[i]);
      ASSERT_TRUE(web_->click("[role=tab]:nth-child(" + std::to_string(i + 1) + ")"));
      ASSERT_TRUE(web_->wait_until("return document.querySelector('[role=tab]:nth-child(" + std::to_string(i + 1) +
                                       ")').getAttribute('aria-selected') === 'true';",
                                   10s));
      std::this_thread::sleep_for(300ms);  // let the panel's first figures arrive before the picture
      save_screenshot(std::string("settings-") + theme + "-" + tabs[i]);
    }
  }
}

TEST_F(SettingsE2eTest, ThreadSliderWritesOnceAfterTheLastMove) {
  open_settings({{"threads", 2}}, 2);
  // Moving the slider before the stored value has arrived could let that value overwrite the move.
  ASSERT_TRUE(web_->wait_until("return document.querySelector('[data-testid=threads-value]').textContent === '2';", 10s));
  // Created after the page has opened, so saves made during start-up are not in the count; the
  // first take() drops what has been queued since.
  SettingsSaves saves(app_data_dir());
  saves.take();
  // Four moves in one script leave no pause between them, as in a quick drag. Each sets a new
  // value through the native setter and sends its own input event.
  ASSERT_TRUE(web_->execute(R"JS(
    const slider = document.querySelector('input[type=range][aria-label=Threads]');
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    for (const v of ['3', '4', '5', '6']) {
      set.call(slider, v);
      slider.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return true;
  )JS"));
  ASSERT_TRUE(wait_setting("threads", 6));
  std::this_thread::sleep_for(1s);  // a second write would have followed by now
  // One save for the four moves 3, 4, 5 and 6; a write for each move would give 4.
  EXPECT_EQ(saves.take(), 1);
  EXPECT_EQ(setting("threads"), json({{"ok", 6}}));
}

TEST_F(SettingsE2eTest, AutoProcessStartsAndStopsTheRealEngine) {
  // Has to be in place before open_settings starts the program.
  testing::install_ei_standin(app_data_dir() / "EliteInsights");
  open_settings(directories(), 2);
  // The switch is found through its label's `htmlFor`, and a click before it is enabled would do
  // nothing.
  ASSERT_TRUE(web_->wait_until(
      "const l = [...document.querySelectorAll('label')].find((e) => e.textContent === 'Automatically parse new logs');"
      "return !!l && !document.getElementById(l.htmlFor).disabled;",
      10s));
  ASSERT_TRUE(click_switch("Automatically parse new logs"));
  // The engine changes state some time after the click, so its status is polled for up to 200 × 50
  // ms = 10 s. The check after the loop reports a time-out as an ordinary failure.
  for (int i = 0; i < 200 && invoke("engine_get_status")["ok"]["isRunning"] != true; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(invoke("engine_get_status")["ok"]["isRunning"], true);
  EXPECT_EQ(setting("autoProcess"), json({{"ok", true}}));
  save_screenshot("settings-auto-process-on");

  // The same switch turns it off again; both the running state and the stored setting must follow.
  ASSERT_TRUE(click_switch("Automatically parse new logs"));
  for (int i = 0; i < 200 && invoke("engine_get_status")["ok"]["isRunning"] != false; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(invoke("engine_get_status")["ok"]["isRunning"], false);
  EXPECT_EQ(setting("autoProcess"), json({{"ok", false}}));
}

TEST_F(SettingsE2eTest, ClearRemovesTheCacheDirectoryFromTheSettingsFile) {
  open_settings(directories(), 2);
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=cache-directory]');", 10s));
  ASSERT_TRUE(click_button("Clear"));
  ASSERT_TRUE(web_->wait_until("return document.body.innerText.includes('No cache directory selected.');", 10s));
  // Reads the file itself and not the core's answer, because the key must be gone and not merely
  // stored as null. The scan directories show that the other settings survive the removal.
  const json file = json::parse(testing::read_file(app_data_dir() / "settings.json"));
  EXPECT_FALSE(file.contains("logDataCacheDirectory")) << file.dump();
  EXPECT_TRUE(file.contains("scanDirectories")) << file.dump();
  // The auto-process switch follows within its one-second poll.
  EXPECT_TRUE(web_->wait_until(
      "const l = [...document.querySelectorAll('label')].find((e) => e.textContent === 'Automatically parse new logs');"
      "return !!l && document.getElementById(l.htmlFor).disabled;",
      5s));
}

TEST_F(SettingsE2eTest, TheUserTokenStaysMaskedAndOutOfTheLog) {
  const std::string token = "tok3n5ecretXYZ";
  open_settings({}, 2);
  EXPECT_EQ(text_of("return document.getElementById('dps-report-token').type;"), "password");
  ASSERT_TRUE(web_->click("#dps-report-token"));
  // One string for each character, so the token is typed key by key as a user would.
  std::vector<std::string> keys;
  for (char c : token) keys.emplace_back(1, c);
  ASSERT_TRUE(web_->press_keys(keys));
  // Nothing is submitted: typing alone stores the token. Waiting for it also makes sure the core
  // has handled the token before the log is searched.
  ASSERT_TRUE(wait_setting("dpsReportUserToken", token));
  // `innerText` leaves out what an input holds, so this covers rendered text, while the field
  // itself is covered by its password type.
  EXPECT_EQ(text_of("return document.body.innerText.includes(arguments[0]) ? 'shown' : 'hidden';", token), "hidden");
  // Lines reach the log file through the core's writer; give it a moment.
  std::this_thread::sleep_for(500ms);
  const fs::path log = app_data_dir() / "logs" / "brenk.log";
  // Without this a missing log could pass the search below for the wrong reason.
  ASSERT_TRUE(fs::exists(log));
  EXPECT_EQ(testing::read_file(log).find(token), std::string::npos);
}

TEST_F(SettingsE2eTest, AnAddedApiKeyStaysMaskedAndOutOfToastsAndTheLog) {
  // Shaped as the game's keys are, and found in no other text of the program.
  const std::string key = "A11CE5E2-E2E0-4B1D-9F00-5ECRETK3YNEVERSH0WN0-7E57-4A7E-8D0C-0FF1CEC0FFEE";
  fake::FakeServices gw2;
  // The two answers the fake service has ready: the key's permissions and the account name that
  // the card is expected to show.
  gw2.set("/v2/tokeninfo", fake::Reply::json(R"({"id":"x","name":"Raid key","permissions":["account","guilds"]})"));
  gw2.set("/v2/account", fake::Reply::json(R"({"id":"ACC-1","name":"Player.1234"})"));
  // The program takes its environment at start, so the address must be set before open_settings.
  env_["BRENK_SERVICE_ADDRESSES"] = "gw2api=" + gw2.base();
  open_settings({}, 3);
  // Recording begins before the key is submitted, so a toast that has faded by the time of the
  // check is still kept.
  record_toasts();

  ASSERT_TRUE(web_->click("input[aria-label='API key']"));
  std::vector<std::string> keys;
  for (char c : key) keys.emplace_back(1, c);
  ASSERT_TRUE(web_->press_keys(keys));
  ASSERT_TRUE(web_->click("form button[type=submit]"));
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=api-key-card]').length === 1;", 15s))
      << text_of("return document.body.innerText;");
  ASSERT_TRUE(wait_toast("API key added successfully!"));
  EXPECT_TRUE(wait_text("Player.1234"));

  // The card holds the whole key, masked; no other text, attribute or field
  // of the page has it.
  EXPECT_EQ(text_of("const f = document.querySelector('[data-testid=api-key-card] input');"
                    "return f.type + ' ' + (f.value === arguments[0]);",
                    key),
            "password true");
  // Searches the text of the whole document, then each element's attributes and its live `value`,
  // as a value set by script need not appear as an attribute. The password input is exempt for its
  // value alone. A hit is reported by tag and attribute name, so the expected result is an empty
  // string.
  EXPECT_EQ(text_of(R"JS(
    const key = arguments[0];
    const found = [];
    if (document.documentElement.textContent.includes(key)) found.push('text');
    for (const el of document.querySelectorAll('*')) {
      const masked = el instanceof HTMLInputElement && el.type === 'password';
      for (const a of el.attributes) {
        if (a.value.includes(key) && !(masked && a.name === 'value')) found.push(el.tagName + ' ' + a.name);
      }
      if ('value' in el && typeof el.value === 'string' && el.value.includes(key) && !masked) found.push(el.tagName + ' value');
    }
    return found.join(', ');
  )JS", key),
            "");
  // Looks through everything recorded, not just the toasts still on screen.
  EXPECT_EQ(text_of("return window.__toasts.filter((t) => t.includes(arguments[0])).join('\\n');", key), "");

  // A line sent through the console after the add is in the log once every
  // line before it is.
  ASSERT_TRUE(web_->execute("console.info('api key check done'); return true;"));
  const fs::path log = app_data_dir() / "logs" / "brenk.log";
  std::string written;
  // Reads the file afresh every 50 ms until the marker line appears, for 10 s at most.
  for (int i = 0; i < 200 && written.find("api key check done") == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    written = testing::read_file(log);
  }
  ASSERT_NE(written.find("api key check done"), std::string::npos) << written;
  // Going line by line keeps a failure message down to the line concerned. The driver's error
  // output gets the same search.
  for (const auto& line : lines_of(written)) EXPECT_EQ(line.find(key), std::string::npos) << line;
  for (const auto& line : lines_of(testing::read_file(dir_ / "driver.err"))) {
    EXPECT_EQ(line.find(key), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace brenk::e2e
