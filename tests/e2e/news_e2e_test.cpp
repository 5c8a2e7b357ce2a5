// tests/e2e/news_e2e_test.cpp
//
// The news page in the real window over a cached feed whose HTML carries
// what the page must never run or load: an image's error handler, a frame
// of the app's own origin, and a link that would take the window away.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "library_gen/library_gen.h"
#include "page_session.h"
#include "support/sqlite.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class NewsE2eTest : public PageSessionTest {
 protected:
  // Stores `items` as the copy of the feed `feed_id` fetched `age_s` seconds ago.
  void seed_feed(const std::string& feed_id, const json& items, std::int64_t age_s = 0) {
    if (!std::filesystem::exists(app_data_dir() / "brenk.db")) {
      tools::LibraryOptions options;
      options.logs = 1;
      auto made = tools::generate_library_file(app_data_dir(), options);
      ASSERT_TRUE(made) << made.error().message;
    }
    auto db = sqlite::Connection::open(app_data_dir() / "brenk.db");
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->exec(
        "CREATE TABLE IF NOT EXISTS rss_cache (feed_id TEXT PRIMARY KEY, fetched_at INTEGER NOT NULL, data TEXT)"));
    const json data = {{"title", "Feed"}, {"items", items}};
    auto stored = db->execute("INSERT INTO rss_cache (feed_id, fetched_at, data) VALUES (?, ?, ?)", feed_id,
                              static_cast<std::int64_t>(std::time(nullptr)) - age_s, data.dump());
    ASSERT_TRUE(stored) << stored.error().message;
  }
};

TEST_F(NewsE2eTest, FeedHtmlRunsNoScriptLoadsNothingOfTheAppAndNeverMovesTheWindow) {
  const std::string raw =
      "<p>First paragraph</p>"
      "<img src=x onerror=\"window.__ran = 'img'\">"
      "<img src=\"/favicon.svg\" onload=\"window.__ran = 'load'\">"
      "<iframe src=\"/index.html#/settings\"></iframe>"
      "<iframe srcdoc=\"<script>parent.__ran = 'srcdoc'</script>\"></iframe>"
      "<p><a href=\"http://127.0.0.1:9/news\">Read the notes</a></p>";
  seed_feed("game-updates", json::array({{{"title", "Patch notes"},
                                          {"link", "http://127.0.0.1:9/item"},
                                          {"summary", "First paragraph"},
                                          {"rawSummary", raw},
                                          {"publishedAt", "2026-12-01T10:00:00Z"},
                                          {"author", nullptr}}}));
  open_page(json::object(), "/rss?tab=game-updates");
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=feed-item]').length === 1;", 15s))
      << text_of("return document.body.innerText;");
  const std::string before = text_of("return location.href;");
  // The shell loads every page's code once it is idle; only what comes after that counts.
  ASSERT_TRUE(web_->wait_until("return performance.getEntriesByName('brenk:pages-preloaded').length > 0;", 15s));
  ASSERT_TRUE(web_->execute("performance.clearResourceTimings(); return true;"));
  ASSERT_TRUE(click_button("Read more"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=news-reader-body]');", 10s));
  std::this_thread::sleep_for(1s);  // time for any handler or frame to run
  save_screenshot("news-reader-brenk-dark");

  EXPECT_EQ(text_of("return String(window.__ran);"), "undefined");
  EXPECT_EQ(text_of("return document.querySelector('[data-testid=news-reader-body]').innerText.includes('First paragraph') ? 'yes' : 'no';"),
            "yes");
  // No element of the reader points at the app's own origin, and nothing of
  // that origin was requested since the reader opened.
  EXPECT_EQ(text_of(R"JS(
    const body = document.querySelector('[data-testid=news-reader-body]');
    const own = [...body.querySelectorAll('[src], [srcdoc], [href]')].filter((e) =>
        e.hasAttribute('srcdoc') || ['src', 'href'].some((a) => e.hasAttribute(a) && new URL(e.getAttribute(a), location.href).origin === location.origin));
    return own.map((e) => e.outerHTML).join('\n');
  )JS"),
            "");
  EXPECT_EQ(text_of("return performance.getEntriesByType('resource').filter((e) => new URL(e.name).origin === location.origin)"
                    ".map((e) => e.name).join('\\n');"),
            "");

  // A click on the link (and on Enter) leaves the window where it was.
  ASSERT_TRUE(web_->click("[data-testid=news-reader-body] a"));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text_of("return location.href;"), before);
  EXPECT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=news-reader-body]');", 5s));
  ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=news-reader-body] a').focus(); return true;"));
  ASSERT_TRUE(web_->press_keys({kEnter}));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(text_of("return location.href;"), before);
  EXPECT_EQ(web_->window_handles().value_or(std::vector<std::string>{}).size(), 1u);

  ASSERT_NO_FATAL_FAILURE(reload_in_theme("brenk-light", "/rss?tab=game-updates"));
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=feed-item]').length === 1;", 15s));
  ASSERT_TRUE(click_button("Read more"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=news-reader-body]');", 10s));
  save_screenshot("news-reader-brenk-light");
}

json item(const std::string& title) {
  return {{"title", title}, {"link", "http://127.0.0.1:9/" + title}, {"summary", title + " text"},
          {"rawSummary", "<p>" + title + " text</p>"}, {"publishedAt", "2026-12-01T10:00:00Z"}, {"author", nullptr}};
}

TEST_F(NewsE2eTest, CachedItemsShowAtOnceAndOnlyAStaleFeedIsFetched) {
  // A copy fetched 100 s ago is fresh, and its refresh waits; one of an hour ago is stale.
  ASSERT_NO_FATAL_FAILURE(seed_feed("game-updates", json::array({item("Fresh notes")}), 100));
  ASSERT_NO_FATAL_FAILURE(seed_feed("news", json::array({item("Old announcement")}), 3600));
  open_page(json::object(), "/rss?tab=game-updates");
  ASSERT_TRUE(wait_text("Fresh notes"));
  EXPECT_TRUE(wait_text("Cached"));
  const std::string title = text_of(
      "return [...document.querySelectorAll('button')].find((b) => b.textContent === 'Refresh').title;");
  EXPECT_TRUE(title.starts_with("Next refresh available in ") && title.ends_with("m")) << title;
  save_screenshot("news-cached-brenk-dark");

  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'News & Announcements').click();"
      "return true;"));
  ASSERT_TRUE(wait_text("Old announcement"));
  // The stale copy is fetched on its first showing; the outside host is out of
  // reach here, so the refresh fails and the cached items stay.
  EXPECT_TRUE(wait_text("Feed refresh failed", 30s)) << text_of("return document.body.innerText;");
  EXPECT_TRUE(wait_text("Old announcement"));
  // The fresh feed was never fetched: it shows no failure.
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === 'Game Updates').click(); return true;"));
  ASSERT_TRUE(wait_text("Fresh notes"));
  EXPECT_EQ(text_of("return document.body.innerText.includes('Feed refresh failed') ? 'failed' : 'quiet';"), "quiet");

  ASSERT_NO_FATAL_FAILURE(reload_in_theme("brenk-light", "/rss?tab=game-updates"));
  ASSERT_TRUE(wait_text("Fresh notes"));
  EXPECT_TRUE(wait_text("Cached"));
  save_screenshot("news-cached-brenk-light");
}

}  // namespace
}  // namespace brenk::e2e
