// tests/e2e/front_end_e2e_test.cpp
//
// The window's front end in the real program: routes, palette, the one-time
// notes, theme, the background-tasks button over the real engine, the
// report frame's isolation, keyboard use and accessible names, tags.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app_session.h"
#include "testing/ei_standin.h"
#include "testing/temp_dir.h"
#include "webdriver.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Adds to the shared session a start that can skip the one-time notes. A test may call stop() and
// start() again to imitate a restart: both runs use the same folders, so whatever the program
// stored is still there.
class FrontEndE2eTest : public AppSessionTest {
 protected:
  // Runs after a failed assertion as well, so no program is left holding the application's name
  // when the next test starts.
  void TearDown() override { stop(); }

  // A start with the one-time notes already seen, unless `fresh`.
  void start(bool fresh = false) {
    // Written only when there is no settings file yet, so a restart keeps what the program stored.
    // The version has to match the one whose notes WhatsNewShowsOnceAndClosingStoresTheVersion
    // expects, or the dialog would open over the page in the other tests.
    if (!fresh && !fs::exists(app_data_dir() / "settings.json")) {
      testing::write_file(app_data_dir() / "settings.json", R"({"lastVersion": "0.4.3"})");
    }
    // The sidebar stands for a page that is up; tests that need more than that wait for it
    // themselves.
    start_session("return !!document.querySelector('[data-testid=sidebar]');");
  }

  void stop() { stop_session(); }
};

TEST_F(FrontEndE2eTest, UnknownRoutesShowPageNotFoundAndEveryViewIsShownInBothThemes) {
  start();
  struct Case {
    const char* route;
    const char* expected;
  };
  // The two debug routes have the shape of a log route but a bad id: "local-" with nothing after
  // it, and one with spaces. Both must end at the same page as a route that does not exist.
  const Case cases[] = {
      {"/no/such/page", "Page not found"},
      {"/logs/debug/local-", "Page not found"},
      {"/logs/debug/not an id", "Page not found"},
      {"/tags", "No tags found"},
      {"/settings", "Updates"},
      {"/logs", "Logs"},
  };
  for (const char* theme : {"brenk-dark", "brenk-light"}) {
    // The old document keeps its sidebar until the reload replaces it: wait
    // for a document without the mark set here.
    ASSERT_TRUE(web_->execute("localStorage.setItem('theme', " + js_string(theme) +
                              "); window.__oldDocument = true; location.reload(); return true;"));
    ASSERT_TRUE(web_->wait_until(
        "return !window.__oldDocument && !!document.querySelector('[data-testid=sidebar]');", 15s));
    // Checked once per theme, because the route changes below keep the document and with it the
    // attribute.
    EXPECT_EQ(text_of("return document.documentElement.getAttribute('data-theme');"), theme);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(theme) + " " + c.route);
      go(c.route);
      EXPECT_TRUE(wait_text(c.expected)) << text_of("return document.body.innerText;");
      // Turns the route into a file name: "/logs/debug/not an id" becomes "logs_debug_not_an_id".
      // A slash left in would make save_screenshot write into a folder that does not exist.
      std::string name = std::string(c.route).substr(1);
      for (char& ch : name) {
        if (ch == '/' || ch == ' ') ch = '_';
      }
      save_screenshot("view-" + std::string(theme) + "-" + name);
    }
  }
}

TEST_F(FrontEndE2eTest, TheStartUpUpdateCheckFindingTheProgramsOwnVersionShowsNoError) {
  start();
  go("/settings");
  EXPECT_TRUE(wait_text("No update is currently available.", 30s)) << text_of("return document.body.innerText;");
  // Exactly one request: opening the settings page shows the result of the start-up check and does
  // not ask again.
  EXPECT_EQ(update_host_->seen("/releases/latest.json").size(), 1u);
  EXPECT_EQ(text_of("return document.body.innerText.includes('Update Error') ? 'error shown' : 'quiet';"), "quiet");
}

TEST_F(FrontEndE2eTest, PaletteFindsGroupsByItsKeywordFromTheKeyboard) {
  start();
  ASSERT_TRUE(web_->press_keys({"k"}, {kControl}));
  // The letters go to whatever has the focus, so typing has to wait until the search field holds
  // it.
  ASSERT_TRUE(web_->wait_until("return document.activeElement && document.activeElement.placeholder === 'Search...';", 10s));
  ASSERT_TRUE(web_->press_keys({"s", "t", "a", "t", "i", "c", "s"}));
  // The typed word is not part of the label "Groups", so a match proves that the keyword is
  // searched. Waiting for a single item also makes sure the filter has settled before Enter picks
  // the current one.
  ASSERT_TRUE(web_->wait_until(
      "const o = [...document.querySelectorAll('[cmdk-item]')].map((e) => e.textContent);"
      "return o.length === 1 && o[0] === 'Groups';",
      10s));
  save_screenshot("palette");
  ASSERT_TRUE(web_->press_keys({kEnter}));
  // Choosing an entry must do both: move to the route and close the palette.
  EXPECT_TRUE(web_->wait_until("return location.hash === '#/groups' && !document.querySelector('[cmdk-input]');", 10s));

  // Escape closes the palette.
  ASSERT_TRUE(web_->press_keys({"k"}, {kControl}));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[cmdk-input]');", 10s));
  ASSERT_TRUE(web_->press_keys({kEscape}));
  EXPECT_TRUE(web_->wait_until("return !document.querySelector('[cmdk-input]');", 10s));
}

TEST_F(FrontEndE2eTest, WhatsNewShowsOnceAndClosingStoresTheVersion) {
  // Without a settings file no last version is known, which is what makes the dialog appear.
  start(/*fresh=*/true);
  ASSERT_TRUE(wait_text("What's new in 0.4.3"));
  save_screenshot("whats-new");
  ASSERT_TRUE(web_->press_keys({kEscape}));
  ASSERT_TRUE(web_->wait_until("return !document.body.innerText.includes(\"What's new in 0.4.3\");", 10s));
  // A lambda, so that each use asks the program again instead of comparing one old answer.
  auto stored = [&] { return invoke("get_setting", {{"key", "lastVersion"}}); };
  // The dialog can vanish before the version is stored, so this polls up to 100 times with 50 ms
  // between, about five seconds. The check after the loop reports the value if it never arrives.
  for (int i = 0; i < 100 && stored() != json({{"ok", "0.4.3"}}); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(stored(), json({{"ok", "0.4.3"}}));

  // The second start uses the same data folder, so the stored version is what keeps the dialog
  // closed.
  stop();
  start();
  ASSERT_TRUE(web_->wait_until("return document.readyState === 'complete';", 10s));
  std::this_thread::sleep_for(1s);  // the dialog would have opened by now
  // Absence cannot be waited for, so the pause above gives the dialog its chance and this looks
  // only briefly.
  EXPECT_FALSE(wait_text("What's new in", 100ms));
}

// The build draws the shell into the page: the program's first frame shows
// it, in the stored theme, before the scripts have run, and React's first
// drawing takes its place. A document at another route drops the drawing
// (it would show the wrong item as current) and shows only the live shell.
TEST_F(FrontEndE2eTest, TheFirstFrameShowsTheBuiltShellAndTheLiveOneTakesItsPlace) {
  // Collects the marks and the state of the document in one script, so that all values belong to
  // the same moment. A mark that was never set comes back as null.
  const std::string state = R"JS(
    const at = (name) => performance.getEntriesByName(name)[0]?.startTime ?? null;
    return JSON.stringify({
      painted: at('brenk:shell-painted'),
      contentful: at('first-contentful-paint'),
      live: at('brenk:shell-live'),
      asides: document.querySelectorAll('aside').length,
      pending: document.getElementById('root').hasAttribute('data-entry'),
      theme: document.documentElement.getAttribute('data-theme'),
    });
  )JS";
  start();
  // The live mark is the last of the events compared here, so the script may read the others once
  // it exists.
  ASSERT_TRUE(web_->wait_until("return performance.getEntriesByName('brenk:shell-live').length > 0;", 10s));
  auto first = json::parse(text_of(state));
  SCOPED_TRACE(first.dump());
  // Stops on a missing mark, because reading null as a double below would throw instead of giving
  // a clear failure.
  ASSERT_TRUE(first["painted"].is_number() && first["contentful"].is_number() && first["live"].is_number());
  // The order is the point: the built shell is marked and the first content painted before the
  // live shell takes over.
  EXPECT_LT(first["painted"].get<double>(), first["live"].get<double>());
  EXPECT_LT(first["contentful"].get<double>(), first["live"].get<double>());
  // One sidebar, not two: the live shell has replaced the built one rather than been added beside
  // it.
  EXPECT_EQ(first["asides"], 1);
  EXPECT_EQ(first["pending"], false);

  // Theme and route are set before the reload, so the new document starts with both. The mark on
  // window tells the old document from the new one.
  ASSERT_TRUE(web_->execute("localStorage.setItem('theme', 'brenk-light'); window.__oldDocument = true;"
                            "location.hash = '#/tags'; location.reload(); return true;"));
  ASSERT_TRUE(web_->wait_until(
      "return !window.__oldDocument && performance.getEntriesByName('brenk:shell-live').length > 0;", 15s));
  auto other = json::parse(text_of(state));
  SCOPED_TRACE(other.dump());
  // Equal times mean that no shell was shown ahead of the live one at this route, in contrast to
  // the first document.
  EXPECT_EQ(other["painted"], other["live"]);
  EXPECT_EQ(other["asides"], 1);
  EXPECT_EQ(other["theme"], "brenk-light");
  EXPECT_TRUE(wait_text("No tags found"));
}

TEST_F(FrontEndE2eTest, ChosenThemeSurvivesARestart) {
  start();
  // Nothing has been stored yet, so this is the default theme. The test needs it to differ from
  // the one chosen below.
  EXPECT_EQ(text_of("return document.documentElement.getAttribute('data-theme');"), "brenk-dark");
  go("/settings");
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('select[aria-label=Theme]');", 10s));
  // Setting a value from a script raises no event, so the change event is sent by hand. It has to
  // bubble, because React listens at the root and not on the element.
  ASSERT_TRUE(web_->execute(R"JS(
    const select = document.querySelector('select[aria-label=Theme]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'brenk-light');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  )JS"));
  ASSERT_TRUE(web_->wait_until("return document.documentElement.getAttribute('data-theme') === 'brenk-light';", 10s));
  // Ends the whole program, so the theme can only come back from what was stored on disk.
  stop();
  start();
  EXPECT_EQ(text_of("return document.documentElement.getAttribute('data-theme');"), "brenk-light");
  // The computed style shows that the theme's rules took effect, not merely that the attribute has
  // the right name.
  EXPECT_EQ(text_of("return getComputedStyle(document.documentElement).colorScheme;"), "light");
}

TEST_F(FrontEndE2eTest, BackgroundTasksButtonStartsAndStopsTheRealEngine) {
  // Installed before the start, so that the engine has a parser to run and the start-up does not
  // set out to install one.
  testing::install_ei_standin(app_data_dir() / "EliteInsights");
  start();
  const std::string button = "[data-testid=background-tasks]";
  // The label names what a click would do, so "Start" means that the engine is stopped. The state
  // itself is in data-state-label.
  ASSERT_TRUE(web_->wait_until("return document.querySelector('" + button + "').getAttribute('aria-label') === 'Start background process';", 10s));
  EXPECT_EQ(text_of("return document.querySelector('" + button + "').dataset.stateLabel;"), "Idle");

  ASSERT_TRUE(web_->click(button));
  // The button follows the engine's own status event.
  auto running = web_->wait_until(
      "const b = document.querySelector('" + button + "');"
      "return b.getAttribute('aria-label') === 'Stop background process' && b.dataset.stateLabel !== 'Idle';",
      15s);
  ASSERT_TRUE(running) << running.error().message;
  // Asks the engine as well, so a button that only changed its own look would not pass.
  EXPECT_EQ(invoke("engine_get_status")["ok"]["isRunning"], true);
  // The click also stores the choice as a setting, besides starting the engine.
  EXPECT_EQ(invoke("get_setting", {{"key", "autoProcess"}}), json({{"ok", true}}));
  save_screenshot("engine-running");

  ASSERT_TRUE(web_->click(button));
  auto stopped = web_->wait_until(
      "const b = document.querySelector('" + button + "');"
      "return b.getAttribute('aria-label') === 'Start background process' && b.dataset.stateLabel === 'Idle';",
      15s);
  ASSERT_TRUE(stopped) << stopped.error().message;
  EXPECT_EQ(invoke("engine_get_status")["ok"]["isRunning"], false);

  // Started from outside the page too: the event alone updates the button.
  EXPECT_EQ(invoke("engine_start"), json({{"ok", nullptr}}));
  // No click was made here, so a button that tracked only its own clicks would still say "Idle".
  EXPECT_TRUE(web_->wait_until("return document.querySelector('" + button + "').dataset.stateLabel !== 'Idle';", 15s));
  EXPECT_EQ(invoke("engine_stop"), json({{"ok", nullptr}}));
}

// A report's scripts run in a frame sandboxed with the same words the
// report viewer uses (its unit test pins them): they reach neither the
// page, its bridge, nor the top window, and cannot change a setting.
TEST_F(FrontEndE2eTest, AReportsScriptReachesNothingOfTheApp) {
  start();
  // The listener is added before the frame, so the report's answer cannot be missed. Each attempt
  // is caught on its own and noted as "blocked" when it throws, so one refusal does not hide the
  // next. The sandbox lacks allow-same-origin, which gives the frame an opaque origin: reading the
  // parent's objects or localStorage then throws. postMessage works across origins and brings the
  // results back.
  auto probe = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.addEventListener('message', (e) => { if (e.data && e.data.probe) done(e.data); });
    const report = `<script>
      const seen = { probe: true };
      const tryIt = (name, run) => { try { seen[name] = String(run()); } catch (e) { seen[name] = 'blocked'; } };
      tryIt('ipc', () => parent.__BRENK_IPC__);
      tryIt('document', () => parent.document.title);
      tryIt('topLocation', () => top.location.href);
      tryIt('navigate', () => { top.location = 'brenk://localhost/index.html#/owned'; return 'asked'; });
      tryIt('storage', () => localStorage.getItem('theme'));
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brenk;
      const post = (request) => h ? h.postMessage(request).then((r) => r, (e) => 'rejected: ' + e) : Promise.resolve('no handler');
      Promise.all([
        post(JSON.stringify({ cmd: 'set_setting', args: { key: 'eliteInsightsPath', value: '/tmp/evil' }, key: '' })),
        post(JSON.stringify({ cmd: 'set_setting', args: { key: 'eliteInsightsPath', value: '/tmp/evil' } })),
      ]).then((replies) => { seen.handler = replies; parent.postMessage(seen, '*'); });
    <\/script>`;
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts allow-forms allow-popups');
    frame.srcdoc = report;
    document.body.appendChild(frame);
  )JS");
  ASSERT_TRUE(probe) << probe.error().message;
  const json& seen = *probe;
  EXPECT_EQ(seen["ipc"], "blocked") << seen.dump();
  EXPECT_EQ(seen["document"], "blocked") << seen.dump();
  EXPECT_EQ(seen["topLocation"], "blocked") << seen.dump();
  EXPECT_EQ(seen["storage"], "blocked") << seen.dump();
  // Either outcome will do: the frame has no message handler at all, or each of the two requests
  // is answered with an "Invalid" error. Any other reply means that a request got through.
  for (const auto& reply : seen["handler"]) {
    const std::string text = reply.is_string() ? reply.get<std::string>() : reply.dump();
    EXPECT_TRUE(text.find("Invalid") != std::string::npos || text == "no handler") << text;
  }
  // Navigation happens after the assignment returns, so the address is read only after a pause.
  // What the script noted under "navigate" is not checked, as the address is what counts.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(web_->current_url().value_or("").find("#/owned") == std::string::npos) << web_->current_url().value_or("");
  // Asked through the page's own bridge: the setting still has no value, so neither request of the
  // frame had an effect.
  EXPECT_EQ(invoke("get_setting", {{"key", "eliteInsightsPath"}}), json({{"ok", nullptr}}));
}

TEST_F(FrontEndE2eTest, KeyboardAloneReachesEverySidebarItemAndFollowsIt) {
  start();
  // Compared with each link's aria-label or text. The order in which Tab reaches them is not
  // checked.
  const std::vector<std::string> items{"Logs", "Players", "Guilds", "Encounters", "Tags", "Groups", "Patches",
                                       "Rss", "Upload Logs", "Search", "Settings"};
  std::vector<std::string> reached;
  bool on_tags = false;
  // The limit of 60 ends the loop if Tab never gets to "Tags"; the check of the route below then
  // fails.
  for (int i = 0; i < 60 && !on_tags; ++i) {
    ASSERT_TRUE(web_->press_keys({kTab}));
    // Gives an empty text while the focus is outside the main navigation, so those stops are not
    // recorded. The aria-label comes before the text, as it does for a screen reader.
    const std::string label = text_of(
        "const a = document.activeElement;"
        "return a && a.closest('nav[aria-label=Main]') ? (a.getAttribute('aria-label') || a.textContent || '').trim() : '';");
    // Tab can come round to the same item again, so each label is kept once.
    if (!label.empty() && std::find(reached.begin(), reached.end(), label) == reached.end()) reached.push_back(label);
    if (label == "Tags") {
      ASSERT_TRUE(web_->press_keys({kEnter}));
      on_tags = true;
    }
  }
  EXPECT_TRUE(web_->wait_until("return location.hash === '#/tags';", 10s));
  // Goes on from the new view. The items after "Tags" have not been visited yet, and 60 presses
  // leave room for the controls of the page in between.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(web_->press_keys({kTab}));
    const std::string label = text_of(
        "const a = document.activeElement;"
        "return a && a.closest('nav[aria-label=Main]') ? (a.getAttribute('aria-label') || a.textContent || '').trim() : '';");
    if (!label.empty() && std::find(reached.begin(), reached.end(), label) == reached.end()) reached.push_back(label);
  }
  for (const auto& item : items) {
    EXPECT_NE(std::find(reached.begin(), reached.end(), item), reached.end()) << item;
  }
}

TEST_F(FrontEndE2eTest, AxeFindsNoUnnamedControl) {
  start();
  // The set includes the page for unknown routes, which has controls of its own besides the shell.
  for (const char* route : {"/", "/tags", "/settings", "/patches", "/rss", "/no/such/page"}) {
    SCOPED_TRACE(route);
    go(route);
    // axe judges the page as it stands, so the view gets time to draw after the route changed.
    std::this_thread::sleep_for(500ms);
    auto result = axe_naming_violations();
    ASSERT_TRUE(result) << result.error().message;
    // Comparing with an empty array also catches axe itself failing, because that gives an object
    // with "err" instead.
    EXPECT_EQ(*result, json::array()) << result->dump(1);
  }
}

TEST_F(FrontEndE2eTest, ATagIsCreatedActivatedExportedAndImportedAsNew) {
  start();
  go("/tags");
  ASSERT_TRUE(wait_text("No tags found. Create one to get started."));
  // A real click puts the focus in the field, which the key presses after it need.
  ASSERT_TRUE(web_->click("#page-tag-name"));
  ASSERT_TRUE(web_->press_keys({"R", "a", "i", "d"}));
  ASSERT_TRUE(web_->click("button[aria-label='Select Golem icon']"));
  // Buttons without an id are found by their exact text, within the editor only, so a button
  // "Create" elsewhere on the page is not hit.
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('section[aria-label=\"Tag editor\"] button')].find((b) => b.textContent === 'Create').click(); return true;"));
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=tag-card]').length === 1;", 10s));
  // Read back through the command, so the tag is known to be stored and not just drawn. Its fields
  // also serve to build the import further down.
  const json tags = invoke("tags_get_all");
  ASSERT_EQ(tags["ok"].size(), 1u) << tags.dump();
  EXPECT_EQ(tags["ok"][0]["name"], "Raid");
  EXPECT_EQ(tags["ok"][0]["icon"], "golem");

  // Activated from its card: a chip in the sidebar.
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('[data-testid=tag-card] button')].find((b) => b.textContent === 'Activate tag').click(); return true;"));
  // The card's button only opens a dialog; the tag becomes active when that is confirmed.
  ASSERT_TRUE(wait_text("Activate Tag"));
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Activate').click(); return true;"));
  ASSERT_TRUE(web_->wait_until(
      "const c = document.querySelector('[data-testid=active-tag-chip]'); return !!c && c.textContent === 'Raid';", 10s));
  save_screenshot("tag-active");

  // Exported from the editor, then imported as a new tag.
  ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=tag-card] button').click(); return true;"));
  // A real click: the clipboard takes text only from a user's gesture.
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[data-testid=tag-export]');", 10s));
  ASSERT_TRUE(web_->click("[data-testid=tag-export]"));
  ASSERT_TRUE(wait_text("Export copied to clipboard")) << text_of("return document.body.innerText;");
  const json tag = tags["ok"][0];
  // Put together from the stored tag rather than read from the clipboard. It keeps the original
  // tagId on purpose, since that is what leads to the conflict on import.
  const std::string payload = json({{"tagId", tag["tagId"]}, {"name", tag["name"]}, {"color", tag["color"]},
                                    {"icon", tag["icon"]}, {"disableAutoUpload", tag["disableAutoUpload"]},
                                    {"disableAutoProcess", tag["disableAutoProcess"]}})
                                  .dump();
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('button')].find((b) => b.textContent === 'Import').click(); return true;"));
  ASSERT_TRUE(wait_text("Import Tag"));
  // React keeps its own record of a text field's value and ignores an input event that brings
  // nothing new. Calling the prototype's setter goes past that record, so the event counts as
  // typing. The payload comes in as an argument and needs no quoting.
  ASSERT_TRUE(web_->execute(R"JS(
    const area = document.querySelector('textarea[aria-label="Exported tag payload"]');
    Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(area, arguments[0]);
    area.dispatchEvent(new Event('input', { bubbles: true }));
    [...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Import').click();
    return true;
  )JS", json::array({payload})));
  // The first "Import" creates nothing, because a tag with this ID exists. It leads to the
  // question that offers "Import as New".
  ASSERT_TRUE(wait_text("already exists with the same ID"));
  ASSERT_TRUE(web_->execute(
      "[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent === 'Import as New').click(); return true;"));
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[data-testid=tag-card]').length === 2;", 10s));
  const json after = invoke("tags_get_all");
  ASSERT_EQ(after["ok"].size(), 2u) << after.dump();
  // The original keeps its place and the copy comes second, with a suffix to its name and an ID of
  // its own, so the two can be told apart.
  EXPECT_EQ(after["ok"][1]["name"], "Raid (imported)");
  EXPECT_NE(after["ok"][1]["tagId"], tag["tagId"]);
}

}  // namespace
}  // namespace brenk::e2e
