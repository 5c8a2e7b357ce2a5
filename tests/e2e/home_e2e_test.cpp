// tests/e2e/home_e2e_test.cpp
//
// The home route in the real program: the set-up wizard on a fresh data
// folder up to the dashboard, the dashboard's tile added from the catalogue,
// and its list of the newest logs of a generated library, in both themes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "library_gen/library_gen.h"
#include "page_session.h"
#include "testing/temp_dir.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Expressions over the wizard's "Next" button.
constexpr const char* kNextEnabled =
    "[...document.querySelectorAll('button')].some((e) => e.textContent === 'Next' && !e.disabled)";
constexpr const char* kNextDisabled =
    "[...document.querySelectorAll('button')].some((e) => e.textContent === 'Next' && e.disabled)";

class HomeE2eTest : public PageSessionTest {
 protected:
  json settings_file() { return json::parse(testing::read_file(app_data_dir() / "settings.json")); }

  // Reloads the page in `theme` and waits until the expression `ready` holds.
  void reload_in(const std::string& theme, const std::string& ready) {
    ASSERT_TRUE(web_->execute("localStorage.setItem('theme', arguments[0]); window.__old = true; location.reload(); return true;",
                              json::array({theme})));
    // Generous: a reload on a loaded machine starts the whole page again.
    auto reloaded = web_->wait_until("return !window.__old && (" + ready + ");", 40s);
    ASSERT_TRUE(reloaded) << reloaded.error().message;
  }

  void screenshots_in_both_themes(const std::string& name, const std::string& ready) {
    for (const char* theme : {"brenk-dark", "brenk-light"}) {
      ASSERT_NO_FATAL_FAILURE(reload_in(theme, ready));
      std::this_thread::sleep_for(300ms);  // let the first figures arrive before the picture
      save_screenshot(name + "-" + theme);
    }
  }
};

TEST_F(HomeE2eTest, TheWizardOnAFreshDataFolderLeadsToTheDashboard) {
  const std::string logs = (dir_ / "logs").string();
  const std::string cache = (dir_ / "cache-out").string();
  fs::create_directories(logs);
  fs::create_directories(cache);
  // Only the scan folder is set; the set-up defaults are written by the program.
  open_page({{"scanDirectories", json::array({logs})}}, "/");
  ASSERT_TRUE(wait_text("Welcome to Brenk"));
  EXPECT_EQ(settings_file()["onboarding"], true);
  EXPECT_EQ(settings_file()["homeLayout"], json::array());
  ASSERT_TRUE(wait_text(logs));
  EXPECT_TRUE(web_->wait_until(std::string("return ") + kNextDisabled + ";", 5s));

  // With the cache folder as well (the desktop's folder chooser cannot be
  // driven, so it is stored as the chooser would), "Next" opens.
  ASSERT_EQ(invoke("set_setting", {{"key", "logDataCacheDirectory"}, {"value", cache}}), json({{"ok", nullptr}}));
  ASSERT_NO_FATAL_FAILURE(screenshots_in_both_themes("home-wizard", kNextEnabled));

  ASSERT_TRUE(click_button("Remove"));
  ASSERT_TRUE(web_->wait_until(std::string("return ") + kNextDisabled + ";", 10s));
  EXPECT_EQ(settings_file()["scanDirectories"], json::array());
  ASSERT_EQ(invoke("set_setting", {{"key", "scanDirectories"}, {"value", json::array({logs})}}), json({{"ok", nullptr}}));
  ASSERT_NO_FATAL_FAILURE(reload_in("brenk-dark", kNextEnabled));

  ASSERT_TRUE(click_button("Next"));
  ASSERT_TRUE(wait_text("Automatically parse new logs"));
  save_screenshot("home-wizard-step-2");
  ASSERT_TRUE(click_button("Next"));
  ASSERT_TRUE(web_->wait_until(
      "return [...document.querySelectorAll('button')].some((e) => e.textContent === 'Complete Setup');", 10s));
  ASSERT_TRUE(click_button("Complete Setup"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=dashboard]');", 10s));
  EXPECT_TRUE(wait_setting("onboarding", false));

  // The set-up default layout is empty; the catalogue adds the one tile.
  ASSERT_TRUE(web_->wait_until("return document.querySelector('[data-testid=tile-grid]').dataset.rows === '2';", 10s));
  ASSERT_TRUE(click_button("+ Customize"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=dialog] button[title=\"Add tile to grid\"]');", 10s));
  save_screenshot("home-customize");
  ASSERT_TRUE(web_->execute("document.querySelector('[role=dialog] button[title=\"Add tile to grid\"]').click(); return true;"));
  EXPECT_TRUE(wait_setting("homeLayout", json::array({{{"id", "recent-logs"}, {"x", 1}, {"y", 1}, {"colSpan", 3}, {"rowSpan", 2}}})));
  EXPECT_TRUE(web_->wait_until("return !!document.querySelector('[role=dialog] button[title=\"Already added to grid\"]');", 10s));
  EXPECT_TRUE(wait_text("No recent local logs found."));

  // The next visit of "/" goes straight to the dashboard.
  ASSERT_NO_FATAL_FAILURE(reload_in("brenk-dark", "!!document.querySelector('[data-testid=tile-recent-logs]')"));
  EXPECT_EQ(text_of("return document.body.innerText.includes('Welcome to Brenk') ? 'wizard' : 'dashboard';"), "dashboard");
}

TEST_F(HomeE2eTest, TheDashboardListsTheTenNewestLogsOfTheLibrary) {
  tools::LibraryOptions options;
  options.logs = 40;
  auto made = tools::generate_library_file(app_data_dir(), options);
  ASSERT_TRUE(made) << made.error().message;
  // A stored tile that cannot fit at column 3 is moved to column 1.
  open_page({{"onboarding", false},
             {"homeLayout", json::array({{{"id", "recent-logs"}, {"x", 3}, {"y", 1}, {"colSpan", 3}, {"rowSpan", 2}}})}},
            "/");
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=recent-log]').length === 10;", 30s));

  const json answer = invoke("local_logs_query", {{"params", {{"sortBy", "startTimeUnix"}, {"sortDesc", true}, {"limit", 10}, {"offset", 0}}},
                                                  {"useSavedFilters", false}});
  ASSERT_EQ(answer["ok"]["logs"].size(), 10u) << answer.dump();
  // One line per log, in the core's order.
  const std::string shown = text_of(
      "return [...document.querySelectorAll('[data-testid=recent-log]')].map((l) => l.dataset.path).join('\\n');");
  std::string expected;
  for (const auto& log : answer["ok"]["logs"]) expected += (expected.empty() ? "" : "\n") + log["path"].get<std::string>();
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(wait_setting("homeLayout", json::array({{{"id", "recent-logs"}, {"x", 1}, {"y", 1}, {"colSpan", 3}, {"rowSpan", 2}}})));
  ASSERT_NO_FATAL_FAILURE(screenshots_in_both_themes("home-dashboard", "document.querySelectorAll('[data-testid=recent-log]').length === 10"));
}

}  // namespace
}  // namespace brenk::e2e
