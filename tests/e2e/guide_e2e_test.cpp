// tests/e2e/guide_e2e_test.cpp
//
// The installation guide in the real window: the release manifest fetched by
// the web view itself from a loopback stand-in for the download host.
#include <gtest/gtest.h>

#include <string>

#include "fake_services.h"
#include "page_session.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Runs the installation guide against a local server that plays the download host, once with a
// full manifest and once with an error status. The order of calls matters: a page that needs no
// manifest is opened first, redirect_download_host replaces fetch in that window, and only then
// does the test go to the guide, whose request thus lands on the local server. A reload discards
// the replacement, so it is installed again after each change of theme. show_tab and downloads
// then read the buttons tab by tab.
class GuideE2eTest : public PageSessionTest {
 protected:
  // The page's requests to the built-in download host go to `base` instead:
  // the host is a setting of the build, so the test moves it in the page.
  void redirect_download_host(const std::string& base) {
    // Only the prefix is exchanged: the built-in host followed by "/releases/latest.json" becomes
    // `base` followed by the same path. Requests made with anything but a string, or to another
    // host, pass through unchanged.
    ASSERT_TRUE(web_->execute(R"JS(
      const [from, to] = arguments;
      const real = window.fetch.bind(window);
      window.fetch = (input, init) =>
        real(typeof input === 'string' && input.startsWith(from) ? to + input.slice(from.length) : input, init);
      return true;
    )JS", json::array({BRENK_UPDATER_HOST, base})));
  }

  // Panels of unselected tabs may stay in the document with the hidden attribute, so they are left
  // out. The result is empty when the visible panel has no button.
  std::string downloads() {
    return text_of(
        "return [...document.querySelectorAll('[role=tabpanel]:not([hidden]) [data-testid=download]')]"
        ".map((a) => a.textContent).join(',');");
  }

  bool show_tab(const std::string& name) {
    // A scripted click() sends no pointerdown or mousedown, so both are sent first for a tab that
    // reacts to them. They bubble, to reach handlers placed further up.
    auto done = web_->execute(
        "const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent === arguments[0]);"
        "if (!t) return false;"
        "t.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));"
        "t.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));"
        "t.click(); return true;",
        json::array({name}));
    // Waiting for aria-selected means that a call to downloads() right after this one reads the
    // new panel and not the previous one.
    return done && *done == true &&
           web_->wait_until("const t = [...document.querySelectorAll('[role=tab]')].find((e) => e.textContent === " +
                                js_string(name) + "); return t.getAttribute('aria-selected') === 'true';",
                            10s);
  }
};

TEST_F(GuideE2eTest, AManifestOnTheDownloadHostGivesOneButtonPerDistinctFile) {
  fake::FakeServices host;
  const json manifest = {
      {"version", "9.8.7"},
      {"pub_date", "2026-11-02T10:00:00Z"},
      {"notes", "notes"},
      {"platforms",
       {{"windows-x86_64", {{"url", "https://dl.example/brenk_9.8.7_x64-setup.exe"}, {"signature", "a"}}},
        {"windows-x86_64-nsis", {{"url", "https://dl.example/brenk_9.8.7_x64-setup.exe"}, {"signature", "a"}}},
        {"windows-x86_64-msi", {{"url", "https://dl.example/brenk_9.8.7_x64.msi"}, {"signature", "b"}}},
        {"linux-x86_64-deb", {{"url", "https://dl.example/brenk_9.8.7_amd64.deb"}, {"signature", "c"}}},
        {"linux-x86_64-rpm", {{"url", "https://dl.example/brenk-9.8.7-1.x86_64.rpm"}, {"signature", "d"}}},
        {"linux-x86_64-plain", {{"url", "http://dl.example/brenk_9.8.7_plain.deb"}, {"signature", "e"}}},
        {"darwin-aarch64", {{"url", "https://dl.example/brenk_9.8.7_aarch64.dmg"}, {"signature", "f"}}}}}};
  fake::Reply reply = fake::Reply::json(manifest.dump());
  // The page and the local server have different origins, so without this header the browser would
  // keep the reply from the page.
  reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  host.set("/releases/latest.json", reply);

  open_page(json::object(), "/tags");
  redirect_download_host(host.base());
  go("/app");
  ASSERT_TRUE(wait_text("Latest version: 9.8.7 · Nov 2, 2026", 20s)) << text_of("return document.body.innerText;");
  // A successful fetch is made once and not repeated.
  EXPECT_EQ(host.seen("/releases/latest.json").size(), 1u);

  // The window's agent names Linux: that tab comes first.
  EXPECT_EQ(text_of("return document.querySelector('[role=tab][aria-selected=true]').textContent;"), "Linux");
  EXPECT_EQ(downloads(), "Debian (.deb)");
  save_screenshot("guide-linux-brenk-dark");
  ASSERT_TRUE(show_tab("Fedora / RHEL"));
  EXPECT_EQ(downloads(), "Fedora (.rpm)");
  ASSERT_TRUE(show_tab("Windows"));
  EXPECT_EQ(downloads(), "Windows (.exe),Windows (.msi)");
  save_screenshot("guide-windows-brenk-dark");
  ASSERT_TRUE(show_tab("macOS"));
  EXPECT_EQ(downloads(), "Download (.dmg)");
  EXPECT_EQ(unnamed_controls(), json::array());

  // The same two tabs in the light theme.
  ASSERT_NO_FATAL_FAILURE(reload_in_theme("brenk-light", "/tags"));
  redirect_download_host(host.base());
  go("/app");
  ASSERT_TRUE(wait_text("Latest version: 9.8.7 · Nov 2, 2026", 20s)) << text_of("return document.body.innerText;");
  save_screenshot("guide-linux-brenk-light");
  ASSERT_TRUE(show_tab("Windows"));
  save_screenshot("guide-windows-brenk-light");
}

TEST_F(GuideE2eTest, AFailingDownloadHostOffersNoButton) {
  fake::FakeServices host;
  fake::Reply reply = fake::Reply::status_only(503);
  // The header goes with the error as well, so the page sees the status 503 and not a blocked
  // request.
  reply.headers.emplace_back("Access-Control-Allow-Origin", "*");
  host.set("/releases/latest.json", reply);

  open_page(json::object(), "/tags");
  redirect_download_host(host.base());
  go("/app");
  // Two retries follow the first try before the page gives up.
  ASSERT_TRUE(wait_text("Could not fetch release info", 30s)) << text_of("return document.body.innerText;");
  EXPECT_EQ(host.seen("/releases/latest.json").size(), 3u);
  // No release means no button at all, not buttons without a target.
  EXPECT_EQ(downloads(), "");
  save_screenshot("guide-no-release-brenk-dark");

  ASSERT_NO_FATAL_FAILURE(reload_in_theme("brenk-light", "/tags"));
  redirect_download_host(host.base());
  go("/app");
  ASSERT_TRUE(wait_text("Could not fetch release info", 30s)) << text_of("return document.body.innerText;");
  save_screenshot("guide-no-release-brenk-light");
}

}  // namespace
}  // namespace brenk::e2e
