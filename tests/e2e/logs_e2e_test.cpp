// tests/e2e/logs_e2e_test.cpp
//
// The logs page in the real window over the real core: a generated library
// paged, sorted and filtered; a log dropped into a scan folder followed live
// to Parsed; the row and bulk actions; the saved table layout.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <thread>

#include "app_session.h"
#include "library_gen/library_gen.h"
#include "testing/ei_standin.h"
#include "testing/real_logs.h"
#include "testing/temp_dir.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Waits on the page after work of the core: generous, as the machine may be loaded.
constexpr auto kSlow = 30s;

// Clicks the button whose text (or accessible name) is `label` inside the
// first element matching `scope`; false when there is none.
const char* kClickByText = R"JS(
  const [scope, label] = arguments;
  const root = document.querySelector(scope) || document;
  const b = [...root.querySelectorAll('button, [role=menuitem]')].find(
      (e) => e.textContent.trim() === label || e.getAttribute('aria-label') === label);
  if (!b) return false;
  b.click();
  return true;
)JS";

class LogsE2eTest : public AppSessionTest {
 protected:
  // gtest also calls this after a fatal assertion has ended the test early, so the program does
  // not outlive its test.
  void TearDown() override { stop_session(); }

  void write_settings(const json& settings) {
    // Works on a copy and replaces the whole file, so it belongs before start(): a later call
    // would drop whatever the program had stored there. The version set here wins over one given
    // by the caller.
    json all = settings;
    all["lastVersion"] = "0.4.3";
    testing::write_file(app_data_dir() / "settings.json", all.dump());
  }

  void generate(std::size_t logs) {
    tools::LibraryOptions options;
    options.logs = logs;
    auto made = tools::generate_library_file(app_data_dir(), options);
    ASSERT_TRUE(made) << made.error().message;
  }

  // Each start brings a new page, so the toast recorder is installed again here; the test that
  // restarts the program relies on that.
  void start() {
    start_session("return !!document.querySelector('[data-testid=sidebar]');");
    record_toasts();
  }

  bool click_text(const std::string& label, const std::string& scope = "body") {
    // The label must equal the trimmed text or the accessible name. A scope that matches nothing
    // widens the search to the whole document. This is a scripted click and no user gesture, so
    // copying to the clipboard needs web_->click instead.
    auto clicked = web_->execute(kClickByText, json::array({scope, label}));
    return clicked && *clicked == true;
  }

  // The `total` of the core's answer to the list query with `params`.
  int64_t total_of(json params) {
    // Only the total is of interest, so one row is enough. `params` is a copy, and the saved
    // filters are left out so that they cannot change the count.
    params["limit"] = 1;
    const json answer = invoke("local_logs_query", {{"params", params}, {"useSavedFilters", false}});
    return answer["ok"]["total"].get<int64_t>();
  }

  // `shown` is the number of rows loaded so far, not of those on screen: after the first page of
  // 250 logs the line reads "Showing 100 of 250 local logs".
  std::string header_for(int64_t shown, int64_t total) {
    return "Showing " + std::to_string(shown) + " of " + std::to_string(total) + " local logs";
  }

  // Scrolls the table to its end until the page shows `text` (each new page
  // arrives after a scroll near the end).
  bool scroll_until(const std::string& text) {
    // At most 40 rounds of half a second, about 20 seconds. The scroll is repeated in every round
    // because each page that arrives makes the table longer, and its old end is then no longer the
    // end.
    for (int i = 0; i < 40; ++i) {
      web_->execute("const s = document.querySelector('[data-testid=data-table-scroll]'); s.scrollTop = s.scrollHeight;"
                    "return true;");
      if (wait_text(text, 500ms)) return true;
    }
    return false;
  }

  void scroll_table_to_top() {
    ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=data-table-scroll]').scrollTop = 0; return true;"));
  }

  std::string first_fight() {
    return text_of("const b = document.querySelector('[role=row][data-index=\"0\"] button[title=\"Open in app\"]');"
                   "return b ? b.textContent : '';");
  }
};

// With 250 logs and pages of 100 the header goes from 100 to 200 to 250, the last page bringing
// only 50.
TEST_F(LogsE2eTest, ListPagesByHundredsAndSortAndFiltersAskTheCoreForTheirRows) {
  write_settings(json::object());
  generate(250);
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text(header_for(100, 250), kSlow)) << text_of("return document.body.innerText;");
  save_screenshot("logs-brenk-dark");
  ASSERT_TRUE(scroll_until(header_for(200, 250)));
  ASSERT_TRUE(scroll_until(header_for(250, 250)));
  scroll_table_to_top();

  // Sorting by DPS: the first row is the core's first of that order.
  ASSERT_TRUE(click_text("DPS", "[role=table] > [role=rowgroup]"));
  ASSERT_TRUE(web_->wait_until("const t = document.querySelector('[role=columnheader][aria-sort]'); return !!t && t.textContent.includes('DPS');", kSlow));
  // The direction is read from the page and handed to the core, so the test holds whichever way
  // the first click sorts.
  const bool desc = text_of("return document.querySelector('[role=columnheader][aria-sort]').getAttribute('aria-sort');") == "descending";
  const json first = invoke("local_logs_query", {{"params", {{"sortBy", "dps"}, {"sortDesc", desc}, {"limit", 1}}},
                                                 {"useSavedFilters", false}})["ok"]["logs"][0];
  // The page shows whole numbers, so the core's value is rounded: 12345.6 becomes "12346". A log
  // without a figure becomes an empty string, matched below by the dash in the cell.
  const std::string dps = first["dps"].is_number() ? std::to_string(std::llround(first["dps"].get<double>())) : "";
  // The cell is found by the position of its column title, so the check does not rely on a fixed
  // column order. All but digits is removed, which makes "12,346" equal to "12346".
  auto sorted = web_->wait_until(
      "const i = [...document.querySelectorAll('[role=columnheader]')].findIndex((t) => t.textContent.trim() === 'DPS');"
      "const r = document.querySelector('[role=row][data-index=\"0\"]'); if (!r) return false;"
      "const cell = r.children[i].textContent; return (cell === '\u2014' ? '' : cell.replace(/\\D/g, '')) === " +
          js_string(dps) + ";",
      10s);
  EXPECT_TRUE(sorted) << dps << " " << desc << " "
                      << text_of("const r = document.querySelector('[role=row][data-index=\"0\"]'); return r ? r.innerText : 'no row';")
                      << text_of("return [...document.querySelectorAll('[role=columnheader]')].map((t) => t.textContent.trim()).join('|');");

  // Filters: the shown total is the core's total for the same parameters.
  ASSERT_TRUE(web_->click("button[aria-label=Fail]"));
  // The first page holds at most 100 rows: 37 failed logs give "Showing 37 of 37", while 180 give
  // "Showing 100 of 180".
  ASSERT_TRUE(wait_text(header_for(std::min<int64_t>(100, total_of({{"result", {"fail"}}})), total_of({{"result", {"fail"}}})), kSlow))
      << text_of("return document.body.innerText;");
  // The value goes through the prototype's own setter, past any setter a UI library has put on the
  // element itself. The change event bubbles so that handlers higher up see it.
  ASSERT_TRUE(web_->execute(R"JS(
    const select = document.querySelector('select[aria-label="Log status"]');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, 'uploaded');
    select.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  )JS"));
  // The result filter is still on, so the core is asked for both conditions together. No match is
  // a valid outcome, and the page then shows a message in place of the header.
  const int64_t both = total_of({{"result", {"fail"}}, {"status", "uploaded"}});
  ASSERT_TRUE(wait_text(both == 0 ? std::string("No logs found") : header_for(std::min<int64_t>(100, both), both), kSlow));
  ASSERT_TRUE(click_text("Clear Filters"));
  ASSERT_TRUE(wait_text(" of 250 local logs", kSlow));

  // The light theme too.
  ASSERT_TRUE(web_->execute("localStorage.setItem('theme', 'brenk-light'); window.__old = true; location.reload(); return true;"));
  ASSERT_TRUE(web_->wait_until("return !window.__old && document.body.innerText.includes(' of 250 local logs');", kSlow))
      << text_of("return document.body.innerText;");
  save_screenshot("logs-brenk-light");
}

// Follows one log through its whole life, each step building on the last: it is parsed, uploaded,
// tagged, untagged and deleted. The upload has to come before the deletion, since only an uploaded
// log leaves a row behind.
TEST_F(LogsE2eTest, ALogDroppedIntoAScanFolderAppearsAndTurnsParsedWithoutARefresh) {
  const fs::path scan = dir_ / "scan";
  fs::create_directories(scan);
  testing::install_ei_standin(app_data_dir() / "EliteInsights");
  write_settings({{"scanDirectories", {scan.string()}}, {"autoProcess", true}, {"autoProcessBacklog", true},
                  {"logDataCacheDirectory", (dir_ / "cache").string()}});
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text("No logs found", kSlow));
  testing::write_file(dir_ / "incoming.tmp", "EVTC stand-in input");
  // The file is written outside the scan folder and moved in, so the watcher meets it complete and
  // under its final name. Both places lie under dir_, which keeps this a plain rename.
  fs::rename(dir_ / "incoming.tmp", scan / "20240612-201530.zevtc");
  auto parsed = web_->wait_until(
      "const r = document.querySelector('[role=row][data-index=\"0\"]'); return !!r && r.innerText.includes('Parsed');", 60s);
  // The core's rows and the engine's status go into the message, to tell a log that was never
  // found from one that was not parsed.
  ASSERT_TRUE(parsed) << parsed.error().message << "\n"
                      << invoke("local_logs_query", {{"useSavedFilters", false}}).dump() << "\n"
                      << invoke("engine_get_status").dump();
  EXPECT_TRUE(wait_text(header_for(1, 1), kSlow));
  save_screenshot("logs-live-parsed");

  // Parse from the row's menu, from the keyboard.
  ASSERT_TRUE(web_->execute("document.querySelector('[role=row][data-index=\"0\"] button[aria-label=\"Open menu\"]').focus(); return true;"));
  ASSERT_TRUE(web_->press_keys({kEnter}));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=menu]');", kSlow));
  const std::string items = text_of("return [...document.querySelectorAll('[role=menuitem]')].map((e) => e.textContent).join('|');");
  // The order counts as well as the names: the two arrow presses below go from "Tag" over "Open
  // HTML (parse)" to "Parse".
  EXPECT_EQ(items, "Tag|Open HTML (parse)|Parse|Debug|Upload|Show in Folder|Delete");
  // The keys go to whatever has focus, so the test waits until the focus has moved into the menu.
  ASSERT_TRUE(web_->wait_until("return document.activeElement && document.activeElement.getAttribute('role') === 'menuitem';", kSlow));
  ASSERT_TRUE(web_->press_keys({kArrowDown, kArrowDown}));
  ASSERT_TRUE(web_->wait_until("return document.activeElement && document.activeElement.textContent === 'Parse';", kSlow))
      << text_of("return document.activeElement ? document.activeElement.outerHTML : '';");
  // Toasts stay in the recorded list, so the length before the key press is what tells a new one
  // from those already there.
  const std::string before = text_of("return String(window.__toasts.length);");
  ASSERT_TRUE(web_->press_keys({kEnter}));
  // The Parse reaches the core and succeeds: the log's own queue job, which
  // the Parse wakes, never runs its parser beside the Parse's.
  ASSERT_TRUE(web_->wait_until("return window.__toasts.length > " + before + ";", kSlow));
  EXPECT_TRUE(wait_toast("Log has been queued for processing")) << text_of("return JSON.stringify(window.__toasts);");

  // Upload with the row's own button: the stand-in reports a dps.report link.
  ASSERT_TRUE(web_->click("[role=row][data-index=\"0\"] button[title=Upload]"));
  EXPECT_TRUE(wait_toast("Queued for upload"));
  // Waits for the copy button along with the text, because the next step clicks it.
  auto uploaded = web_->wait_until(
      "const r = document.querySelector('[role=row][data-index=\"0\"]'); return !!r && r.innerText.includes('Uploaded') && "
      "!!r.querySelector('button[title=\"Copy Url with details\"]');",
      60s);
  ASSERT_TRUE(uploaded) << uploaded.error().message << "\n" << text_of("return document.body.innerText;");

  // Copy the link (a real click: the clipboard needs a user's gesture).
  ASSERT_TRUE(web_->click("[role=row][data-index=\"0\"] button[title=\"Copy Url with details\"]"));
  EXPECT_TRUE(wait_toast("URL with details copied to clipboard")) << text_of("return document.body.innerText;");

  // Manage Log Tags: the chosen tag is stored on the log.
  ASSERT_EQ(invoke("tags_create", {{"input", {{"tagId", "t-raid"}, {"name", "Raid"}, {"color", "#c5a369"}, {"icon", "star"},
                                              {"disableAutoUpload", false}, {"disableAutoProcess", false}}}})
                .count("ok"),
            1u);
  // The tag was created through the core and not by the page, so the row's button is awaited
  // before the click.
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=row][data-index=\"0\"] button[title=\"Manage tags\"]');", kSlow));
  ASSERT_TRUE(web_->click("[role=row][data-index=\"0\"] button[title=\"Manage tags\"]"));
  ASSERT_TRUE(wait_text("Manage Log Tags", kSlow));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=dialog] input[type=checkbox]');", kSlow));
  ASSERT_TRUE(web_->click("[role=dialog] input[type=checkbox]"));
  ASSERT_TRUE(click_text("Save", "[role=dialog]"));
  ASSERT_TRUE(wait_toast("Log tags updated"));
  const std::string path = (scan / "20240612-201530.zevtc").string();
  EXPECT_EQ(invoke("tags_get_for_evtc", {{"path", path}})["ok"][0]["tagId"], "t-raid");
  ASSERT_TRUE(web_->wait_until("const r = document.querySelector('[role=row][data-index=\"0\"]'); return !!r && r.innerText.includes('Raid');", kSlow));

  // Bulk: select every row, remove the tag.
  ASSERT_TRUE(web_->click("input[aria-label='Select all rows']"));
  ASSERT_TRUE(click_text("Tag", "[role=toolbar]"));
  ASSERT_TRUE(wait_text("Select tags to apply the action below to 1 selected log.", kSlow));
  // Only one tag exists in this library, so the first checkbox in the dialog is the right one.
  ASSERT_TRUE(web_->click("[role=dialog] input[type=checkbox]"));
  ASSERT_TRUE(click_text("Remove", "[role=dialog]"));
  ASSERT_TRUE(wait_toast("Tags removed from 1 log"));
  EXPECT_EQ(invoke("tags_get_for_evtc", {{"path", path}})["ok"], json::array());

  // Delete through the confirmation, from the keyboard: the row and its file go.
  ASSERT_TRUE(web_->execute("document.querySelector('[role=row][data-index=\"0\"] button[aria-label=\"Open menu\"]').focus(); return true;"));
  ASSERT_TRUE(web_->press_keys({kEnter}));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=menu]');", kSlow));
  // The menu item and the confirming button are both called "Delete"; the scopes keep the two
  // steps apart.
  ASSERT_TRUE(click_text("Delete", "[role=menu]"));
  ASSERT_TRUE(wait_text("Are you sure? This cannot be undone.", kSlow));
  save_screenshot("logs-delete-confirmation");
  ASSERT_TRUE(click_text("Delete", "[role=dialog]"));
  EXPECT_TRUE(wait_toast("Deleted 1 log locally"));
  // An uploaded log stays, kept only on the server.
  EXPECT_TRUE(web_->wait_until(
      "const r = document.querySelector('[role=row][data-index=\"0\"]'); return !!r && r.innerText.includes('Server Only');", kSlow));
  EXPECT_FALSE(fs::exists(path));
}

// Clicking the log's title must parse it on demand and show the report inside the app. The frame's
// srcdoc is examined as text, so the checks do not depend on how the report renders.
TEST_F(LogsE2eTest, OpeningALogsReportParsesItAndShowsItSelfContainedInAFrame) {
  const fs::path scan = dir_ / "scan";
  fs::create_directories(scan);
  testing::install_ei_standin(app_data_dir() / "EliteInsights");
  // Written straight into the folder, as the program is not running yet and cannot catch the file
  // half written.
  testing::write_file(scan / "20240612-201530.zevtc", "EVTC stand-in input");
  // No engine: the report is made by the click itself.
  write_settings({{"scanDirectories", {scan.string()}}, {"logDataCacheDirectory", (dir_ / "cache").string()}});
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text(header_for(1, 1), kSlow)) << text_of("return document.body.innerText;");
  ASSERT_TRUE(web_->click("[role=row][data-index=\"0\"] button[title=\"Open in app\"]"));
  // The attribute is null until the report is filled in, hence the empty fallback. The minute
  // covers the parser's run.
  auto shown = web_->wait_until(
      "const f = document.querySelector('[role=dialog] iframe');"
      "return !!f && (f.getAttribute('srcdoc') || '').includes('Stand-in report of');",
      60s);
  ASSERT_TRUE(shown) << shown.error().message << "\n" << text_of("return document.body.innerText;");
  const std::string srcdoc = text_of("return document.querySelector('[role=dialog] iframe').getAttribute('srcdoc');");
  // The parser's stylesheet and script are inside, the page's base is the
  // report's folder, and the frame keeps the report away from the app.
  EXPECT_NE(srcdoc.find("<style>body{font-family:sans-serif}"), std::string::npos) << srcdoc;
  EXPECT_NE(srcdoc.find("<script >window.eiStandin=true;"), std::string::npos) << srcdoc;
  // The script's file name must be gone: its content stands in the page, and no link to the file
  // is left.
  EXPECT_EQ(srcdoc.find("ei-standin.js"), std::string::npos) << srcdoc;
  EXPECT_NE(srcdoc.find("<base href=\"file://"), std::string::npos) << srcdoc;
  // Without allow-same-origin a sandboxed frame gets an origin of its own, so scripts in the
  // report cannot reach the app's document or storage.
  EXPECT_EQ(text_of("return document.querySelector('[role=dialog] iframe').getAttribute('sandbox');").find("allow-same-origin"),
            std::string::npos);
  save_screenshot("logs-report-dialog");
  // Opening the report also has to leave its mark in the core: the row is stored as parsed, with
  // the path of the report.
  const json row = invoke("local_logs_query", {{"useSavedFilters", false}})["ok"]["logs"][0];
  EXPECT_EQ(row["status"], "parsed");
  EXPECT_TRUE(row["htmlPath"].is_string());
}

TEST_F(LogsE2eTest, TableLayoutSurvivesARestartAndEveryControlHasAName) {
  write_settings(json::object());
  generate(30);
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text(header_for(30, 30), kSlow));

  auto result = axe_naming_violations();
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(*result, json::array()) << result->dump(1);

  // Hide the Patch column in the table's settings.
  ASSERT_TRUE(web_->click("button[aria-label='Table settings']"));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=dialog]');", kSlow));
  // The checkbox is reached through its label's exact text, so the order of the columns in the
  // dialog does not matter.
  ASSERT_TRUE(web_->execute(R"JS(
    const label = [...document.querySelectorAll('[role=dialog] label')].find((l) => l.textContent.trim() === 'Patch');
    label.querySelector('input').click();
    return true;
  )JS"));
  ASSERT_TRUE(web_->press_keys({kEscape}));
  ASSERT_TRUE(web_->wait_until("return ![...document.querySelectorAll('[role=columnheader]')].some((t) => t.textContent.trim() === 'Patch');", kSlow));
  std::this_thread::sleep_for(500ms);  // the layout is written after the change

  // The second session runs on the same data folder and write_settings is not called again, so the
  // layout can only come from what the first session stored.
  stop_session();
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text(header_for(30, 30), kSlow));
  EXPECT_FALSE(text_of("return [...document.querySelectorAll('[role=columnheader]')].map((t) => t.textContent.trim()).join('|');").find("|Patch|") !=
               std::string::npos);
  // Counterpart to the check before it: an empty header row would also lack "Patch", so a column
  // that was not hidden must be present.
  EXPECT_NE(text_of("return [...document.querySelectorAll('[role=columnheader]')].map((t) => t.textContent.trim()).join('|');").find("Tags"),
            std::string::npos);
}

TEST_F(LogsE2eTest, DebugOpensTheExplorerOnARealLogWithItsTabsAndCounts) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const fs::path fixture = testing::real_fixtures_dir() / "vg-20200421.zevtc";
  const fs::path scan = dir_ / "scan";
  fs::create_directories(scan);
  // The program gets a copy, which leaves the fixture itself untouched.
  fs::copy_file(fixture, scan / fixture.filename());
  write_settings({{"scanDirectories", {scan.string()}}});
  start();
  go("/logs/");
  ASSERT_TRUE(wait_text(header_for(1, 1), 30s)) << text_of("return document.body.innerText;");

  ASSERT_TRUE(web_->execute("document.querySelector('[role=row][data-index=\"0\"] button[aria-label=\"Open menu\"]').focus(); return true;"));
  ASSERT_TRUE(web_->press_keys({kEnter}));
  ASSERT_TRUE(web_->wait_until("return !!document.querySelector('[role=menu]');", kSlow));
  ASSERT_TRUE(click_text("Debug", "[role=menu]"));
  auto shown = web_->wait_until("return !!document.querySelector('[data-testid=debug-explorer]');", 60s);
  ASSERT_TRUE(shown) << shown.error().message << "\n" << text_of("return document.body.innerText;");
  // rfind with position 0 tests for a prefix; the rest of the id depends on the log and is left
  // open.
  EXPECT_EQ(text_of("return location.hash;").rfind("#/logs/debug/local-", 0), 0u);
  EXPECT_EQ(text_of("return [...document.querySelectorAll('[role=tab]')].map((t) => t.textContent).join('|');"),
            "Agents|Skills|Events|Strikes|Buffs|Breakbar|Effects|Markers|Missiles|Positions|Status|Metadata|Elite Insights JSON");

  // Every tab's count is the length of the core's list for it (counted in the
  // page: the payload itself is too large to hand through the driver).
  auto counted = web_->execute_async(R"JS(
    const done = arguments[arguments.length - 1];
    window.__BRENK_IPC__.invoke('local_logs_get_debug_by_path', { path: arguments[0] }).then((p) => done({
      agents: p.evtcParseRaw.agents.length, skills: p.evtcParseRaw.skills.length, events: p.evtcParseRaw.events.length,
      strikes: p.evtcParseTransformed.events.filter((e) => e && e.kind === 'Strike').length,
    }), (e) => done({ err: String(e) }));
  )JS", json::array({(scan / fixture.filename()).string()}));
  ASSERT_TRUE(counted) << counted.error().message;
  ASSERT_FALSE(counted->contains("err")) << counted->dump();
  struct Case {
    const char* tab;
    std::string count;
  };
  const std::size_t strikes = (*counted)["strikes"].get<std::size_t>();
  const auto count = [&](const char* list) { return std::to_string((*counted)[list].get<std::size_t>()); };
  // "Strikes" has to stay last: the loop leaves its tab open, and the search below types into that
  // panel.
  const Case cases[] = {{"Agents", count("agents")}, {"Skills", count("skills")}, {"Events", count("events")},
                        {"Strikes", std::to_string(strikes)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    ASSERT_TRUE(click_text(c.tab, "[role=tablist]"));
    EXPECT_TRUE(web_->wait_until(
        "const n = document.querySelector('[data-testid=debug-count]'); return !!n && n.textContent === " + js_string(c.count) + ";",
        10s))
        << c.count << " " << text_of("const n = document.querySelector('[data-testid=debug-count]'); return n ? n.textContent : '';");
  }
  // If both sides were 0 the comparison above would prove nothing, so the log must contain
  // strikes.
  EXPECT_NE(strikes, 0u);
  save_screenshot("debug-explorer");

  // Searching narrows the list; the count names both figures.
  ASSERT_TRUE(web_->click("[data-testid=debug-panel-strikes] input[type=search]"));
  ASSERT_TRUE(web_->press_keys({"C", "r", "i", "t"}));
  // Only the total is fixed, for example " / 1200 total"; how many strikes match the search is not
  // checked.
  EXPECT_TRUE(web_->wait_until(
      "const n = document.querySelector('[data-testid=debug-count]'); return !!n && n.textContent.endsWith(' / " +
          std::to_string(strikes) + " total');",
      10s));

  // A bad id is the not-found page.
  go("/logs/debug/local-@@@");
  EXPECT_TRUE(wait_text("Page not found", kSlow));
}

}  // namespace
}  // namespace brenk::e2e
