// tests/e2e/summaries_e2e_test.cpp
//
// The players, guilds and encounters pages in the real window over a
// generated library: each lists the core's rows with the core's totals, the
// players list grows by pages of 50, a player opens the logs page filtered,
// emblems draw from the built-in art, and the pages show in both themes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app_session.h"
#include "library_gen/library_gen.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Waits on the page after work of the core: generous, as the machine may be loaded.
constexpr auto kSlow = 30s;

// Every field of the summary parameters, none restricting.
json no_filter() {
  json params = json::object();
  // The keys are sent as explicit nulls and not left out. Callers overwrite the ones they need,
  // such as `limit` and `offset`.
  for (const char* key : {"query", "tag", "professionId", "patchId", "dateFrom", "dateTo", "dates", "modes", "result",
                          "status", "bosses", "groups", "sortBy", "sortDesc", "limit", "offset"}) {
    params[key] = nullptr;
  }
  return params;
}

// A percentage with two decimals and "%".
std::string two_decimals(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f%%", value);
  return text;
}

// The share as the pages print it: 3 of 8 gives "37.50%". A whole of 0 gives "0.00%" instead of a
// division by zero.
std::string percent(int64_t part, int64_t whole) {
  return two_decimals(whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0);
}

// Each test gets its own generated library, and the program is not started by SetUp. That leaves
// room to change the database first, after which start() opens the window and core() supplies the
// figures that the page is compared with.
class SummariesE2eTest : public AppSessionTest {
 protected:
  // Also runs when an assertion has ended the test early, so no session is left behind.
  void TearDown() override { stop_session(); }

  void SetUp() override {
    // Comes first, because the files below are written into the folder that belongs to this test.
    AppSessionTest::SetUp();
    // With this version stored the one-time notes do not open, so no dialog covers the page.
    testing::write_file(app_data_dir() / "settings.json", json({{"lastVersion", "0.4.3"}}).dump());
    tools::LibraryOptions options;
    // Sized so that the players list runs past two pages of 50, which the players test checks
    // before relying on it.
    options.logs = 400;
    options.accounts = 600;
    auto made = tools::generate_library_file(app_data_dir(), options);
    ASSERT_TRUE(made) << made.error().message;
  }

  // Stores `emblem` for the guild `guild_id` before the program starts.
  void set_emblem(const std::string& guild_id, const json& emblem) {
    // Writes to the database directly, so it belongs before start() or after stop_session(). The
    // connection closes when the function returns.
    auto db = sqlite::Connection::open(app_data_dir() / "brenk.db", sqlite::OpenOptions{});
    ASSERT_TRUE(db) << db.error().message;
    auto stmt = db->prepare("UPDATE guilds SET emblem_json = ?, name = ?, tag = ?, status = 'fetched' WHERE guild_id = ?");
    ASSERT_TRUE(stmt) << stmt.error().message;
    // The numbers follow the order of the question marks in the statement, with the guild's id
    // last. The fixed name is what the test later looks for on the page.
    stmt->bind(1, emblem.dump()).bind(2, "Emblem Bearers").bind(3, "EMB").bind(4, guild_id);
    ASSERT_TRUE(stmt->run());
  }

  void start() { start_session("return !!document.querySelector('[data-testid=sidebar]');"); }

  // Unwraps the `ok` part of an answer. A refused command is recorded as a failure and yields
  // null, so the caller goes on with an empty value.
  json core(const std::string& command, json args) {
    const json answer = invoke(command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", json());
  }

  json counts() { return core("local_logs_summary_counts", {{"params", no_filter()}}); }

  // Every pass goes to the current bottom of the list. The scroll height grows as rows are added,
  // so it is read anew each time; with 40 passes of up to 500 ms the text has about 20 s to
  // appear.
  bool scroll_until(const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      web_->execute("const s = document.querySelector('[data-testid=data-table-scroll]'); s.scrollTop = s.scrollHeight; return true;");
      if (wait_text(text, 500ms)) return true;
    }
    return false;
  }

  // The text of the cell under the header `header` in the row holding `key`.
  std::string cell(const std::string& key, const std::string& header) {
    // The column's position among the headers is used as the cell's position in the row, so both
    // must keep the same order. The first rendered row containing `key` is taken, and a row or
    // header that is not found gives "missing" instead of a script error.
    return text_of(
        "const [key, header] = arguments;"
        "const i = [...document.querySelectorAll('[role=columnheader]')].findIndex((t) => t.textContent.trim() === header);"
        "const r = [...document.querySelectorAll('[role=row][data-index]')].find((r) => r.innerText.includes(key));"
        "return r && i >= 0 ? r.children[i].innerText.trim() : 'missing';",
        json::array({key, header}));
  }

  // A failed script gives an empty string, so this can be used inside a failure message. Values
  // that are not strings come back as their JSON text.
  std::string text_of(const std::string& script, const json& args = json::array()) {
    const json value = web_->execute(script, args).value_or(json(""));
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // axe-core's naming rules over the page as it is now.
  void expect_every_control_named() {
    auto result = axe_naming_violations();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, json::array()) << result->dump(1);
  }

  void light_theme_reload(const std::string& ready_text) {
    // The mark on `window` disappears with the old document, so the wait that follows cannot
    // succeed on the page from before the reload.
    ASSERT_TRUE(web_->execute("localStorage.setItem('theme', 'brenk-light'); window.__old = true; location.reload(); return true;"));
    ASSERT_TRUE(web_->wait_until("return !window.__old && document.body.innerText.includes(" + js_string(ready_text) + ");", kSlow))
        << text_of("return document.body.innerText;");
  }
};

TEST_F(SummariesE2eTest, PlayersListGrowsByFiftyWithTheCoreTotalsAndAPlayerOpensTheLogsPageFiltered) {
  start();
  const int64_t total = counts()["players"].get<int64_t>();
  // Both counts checked below, 50 and 100, must be less than the total, or the list could not be
  // seen growing.
  ASSERT_GT(total, 100);
  go("/players");
  // Builds the line above the list; for 50 of 600 it reads "Showing 50 of 600 players".
  auto header = [&](int64_t shown) { return "Showing " + std::to_string(shown) + " of " + std::to_string(total) + " players"; };
  ASSERT_TRUE(wait_text(header(50), kSlow)) << text_of("return document.body.innerText;");

  // The first row is the core's first, with its EVTC count and appearance.
  json params = no_filter();
  // One row from the start, with the sort fields left null, to be matched against the top of the
  // page's list.
  params["limit"] = 1;
  params["offset"] = 0;
  const json first = core("local_logs_summary_players", {{"params", params}})[0];
  const std::string account = first["account"];
  // The cell joins the count and the appearance share, in the form "12 (3.00%)".
  EXPECT_EQ(cell(account, "EVTCs"),
            std::to_string(first["evtcCount"].get<int64_t>()) + " (" + two_decimals(first["appearancePct"].get<double>()) + ")");
  save_screenshot("players-brenk-dark");
  expect_every_control_named();

  // By keyboard: Enter on an account opens its detail, Escape closes it.
  ASSERT_TRUE(web_->execute("document.querySelector('button[title=\"Open player summary\"]').focus(); return true;"));
  ASSERT_TRUE(web_->press_keys({kEnter}));
  // The dialog opens before its contents are complete, so the wait asks for two of its headings
  // and both charts. The picture and the key press come after that.
  ASSERT_TRUE(web_->wait_until("const d = document.querySelector('[role=dialog]'); return !!d && d.innerText.includes('Boss Outcomes') && d.innerText.includes('Resurrects') && d.querySelectorAll('svg.chart-plot').length === 2;", kSlow))
      << text_of("return document.body.innerText;");
  save_screenshot("player-detail-brenk-dark");
  ASSERT_TRUE(web_->press_keys({kEscape}));
  // The list is scrolled next, so the dialog must be gone.
  ASSERT_TRUE(web_->wait_until("return !document.querySelector('[role=dialog]');", kSlow));

  // The second page raises the shown count from 50 to 100 while the total stays the same.
  ASSERT_TRUE(scroll_until(header(100))) << text_of("return document.body.innerText;");

  // Three selected players start a roster on the groups page.
  ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=data-table-scroll]').scrollTop = 0; return true;"));
  // After the jump back to the top the rows there may still have to be drawn, so three checkboxes
  // are awaited before any is clicked.
  ASSERT_TRUE(web_->wait_until("return document.querySelectorAll('[role=row][data-index] [role=checkbox][aria-label=\"Select row\"]').length >= 3;", kSlow));
  ASSERT_TRUE(web_->execute("[...document.querySelectorAll('[role=row][data-index] [role=checkbox][aria-label=\"Select row\"]')].slice(0, 3).forEach((c) => c.click()); return true;"));
  // The toolbar button acts on the selection, so the page must have counted all three first.
  ASSERT_TRUE(web_->wait_until("return document.body.innerText.includes('(3 selected)');", kSlow));
  ASSERT_TRUE(web_->execute("[...document.querySelectorAll('[role=toolbar] button')].find((b) => b.textContent.includes('Create group')).click(); return true;"));
  // The roster's name sits in an input's value, which the page's text does not include, so the
  // inputs are searched directly.
  EXPECT_TRUE(web_->wait_until("return location.hash.startsWith('#/groups') && [...document.querySelectorAll('input')].some((i) => i.value === 'Roster (3)');", kSlow))
      << text_of("return location.hash + ' ' + document.body.innerText;");
  save_screenshot("players-roster-on-groups-brenk-dark");
  go("/players");
  ASSERT_TRUE(wait_text(" of " + std::to_string(total) + " players", kSlow));

  // The player's logs: the logs page with the account as its search.
  ASSERT_TRUE(web_->execute("document.querySelector('[data-testid=data-table-scroll]').scrollTop = 0; return true;"));
  // The account's row has to be drawn again before its button can be found.
  ASSERT_TRUE(web_->wait_until("return [...document.querySelectorAll('[role=row][data-index]')].some((r) => r.innerText.includes(" + js_string(account) + "));", kSlow));
  ASSERT_TRUE(web_->execute(
      "const r = [...document.querySelectorAll('[role=row][data-index]')].find((r) => r.innerText.includes(arguments[0]));"
      "r.querySelector('button[title=\"Open player in logs page\"]').click(); return true;",
      json::array({account})));
  // A limit of 1 is enough, as just the total is used. Saved filters are turned off so that the
  // expected number depends on the account alone.
  const json logs = core("local_logs_query", {{"params", {{"query", account}, {"limit", 1}}}, {"useSavedFilters", false}});
  const int64_t logs_total = logs["total"].get<int64_t>();
  ASSERT_GT(logs_total, 0);
  ASSERT_TRUE(web_->wait_until("return location.hash.startsWith('#/logs');", kSlow));
  // The logs page starts with at most 100 rows: a total of 250 reads "100 of 250", a total of 7
  // reads "7 of 7".
  EXPECT_TRUE(wait_text("Showing " + std::to_string(std::min<int64_t>(100, logs_total)) + " of " + std::to_string(logs_total) + " local logs", kSlow))
      << text_of("return document.body.innerText;");
  EXPECT_EQ(text_of("return document.querySelector('[data-testid=log-filter-bar] input').value;"), account);

  go("/players");
  light_theme_reload("players");
  // The word "players" may be on the page before the list has loaded; the total shows that the
  // rows are in.
  ASSERT_TRUE(wait_text(" of " + std::to_string(total) + " players", kSlow));
  save_screenshot("players-brenk-light");
}

TEST_F(SummariesE2eTest, GuildsDrawTheirEmblemsAndEncountersShowTheCoreCountsWithTheirShares) {
  // The guild the core lists first gets an emblem with both flips.
  {
    // The first run serves just to learn which guild the core lists first. It is stopped before
    // the database is changed, and the second start then reads the new emblem.
    json params = no_filter();
    params["limit"] = 1;
    params["offset"] = 0;
    start();
    const json first = core("local_logs_summary_guilds", {{"params", params}})[0];
    stop_session();
    // One background colour and two foreground colours make the three layers expected below.
    set_emblem(first["guildId"], {{"background", {{"id", 3}, {"colors", {12}}}},
                                  {"foreground", {{"id", 40}, {"colors", {200, 300}}}},
                                  {"flags", {"FlipBackgroundHorizontal", "FlipBackgroundVertical"}}});
  }
  start();
  const json totals = counts();
  const int64_t guilds = totals["guilds"].get<int64_t>();
  go("/guilds");
  ASSERT_TRUE(wait_text("Showing " + std::to_string(std::min<int64_t>(50, guilds)) + " of " + std::to_string(guilds) + " guilds", kSlow))
      << text_of("return document.body.innerText;");
  ASSERT_TRUE(wait_text("Emblem Bearers", kSlow));
  // The layers take their masks and colours from the built-in art.
  const json layers = web_->execute(R"JS(
    const box = document.querySelector('[aria-label="Emblem of Emblem Bearers"]');
    return [...box.querySelectorAll('[data-layer]')].map((l) => {
      const s = getComputedStyle(l);
      return [l.dataset.layer, (s.maskImage || s.webkitMaskImage).startsWith('url('), s.backgroundColor, s.transform];
    });
  )JS").value_or(json());
  ASSERT_EQ(layers.size(), 3u) << layers.dump();
  EXPECT_EQ(layers[0][0], "background");
  // Flipping both ways scales x and y by -1, which the browser reports as this matrix.
  EXPECT_EQ(layers[0][3], "matrix(-1, 0, 0, -1, 0, 0)");
  for (const auto& layer : layers) {
    EXPECT_TRUE(layer[1].get<bool>()) << layer.dump();
    // This is how a browser reports a transparent background, so a layer whose colour was not
    // found would show up here.
    EXPECT_NE(layer[2], "rgba(0, 0, 0, 0)") << layer.dump();
  }
  save_screenshot("guilds-brenk-dark");
  expect_every_control_named();

  go("/encounters");
  const int64_t bosses = totals["bosses"].get<int64_t>();
  // All encounters are expected at once, so the shown number and the total are the same.
  ASSERT_TRUE(wait_text("Showing " + std::to_string(bosses) + " of " + std::to_string(bosses) + " encounters", kSlow))
      << text_of("return document.body.innerText;");
  const json rows = core("local_logs_summary_bosses", {{"params", no_filter()}});
  // The two commands must agree on the number of bosses before their rows are compared with the
  // page.
  ASSERT_EQ(static_cast<int64_t>(rows.size()), bosses);
  // Every row's Successes and Fails: the count and its share of the row's logs.
  const json shown = web_->execute(R"JS(
    const heads = [...document.querySelectorAll('[role=columnheader]')].map((t) => t.textContent.trim());
    const at = (r, h) => r.children[heads.indexOf(h)].innerText.trim();
    return [...document.querySelectorAll('[role=row][data-index]')].map((r) => [at(r, 'EVTCs'), at(r, 'Successes'), at(r, 'Fails')]).sort();
  )JS").value_or(json());
  // Holds the same three texts per row as the script returns. Both sides are sorted, so the page's
  // row order does not matter. The script compares rows joined by commas and this side compares
  // element by element, yet they agree: a comma sorts before a digit, so "1" comes before "10" in
  // both.
  json expected = json::array();
  for (const auto& row : rows) {
    const int64_t logs = row["evtcCount"], ok = row["successCount"], failed = row["failCount"];
    expected.push_back({std::to_string(logs), std::to_string(ok) + " (" + percent(ok, logs) + ")",
                        std::to_string(failed) + " (" + percent(failed, logs) + ")"});
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);

  // A boss's detail: its cards, the wiki link and the profession chart.
  ASSERT_TRUE(web_->execute("document.querySelector('button[title=\"Open boss summary\"]').click(); return true;"));
  // The chart can arrive after the heading, so both are awaited before the picture.
  ASSERT_TRUE(web_->wait_until("const d = document.querySelector('[role=dialog]'); return !!d && d.innerText.includes('Profession Distribution') && !!d.querySelector('svg.chart-plot');", kSlow))
      << text_of("return document.body.innerText;");
  EXPECT_TRUE(wait_text("Open Wiki Page"));
  save_screenshot("encounter-detail-brenk-dark");
  expect_every_control_named();
  ASSERT_TRUE(web_->press_keys({kEscape}));
  ASSERT_TRUE(web_->wait_until("return !document.querySelector('[role=dialog]');", kSlow));

  light_theme_reload("encounters");
  save_screenshot("encounters-brenk-light");
  go("/guilds");
  // The reload happened on the encounters page; the theme is kept in local storage, so moving to
  // the guilds page needs no second one.
  ASSERT_TRUE(wait_text("Emblem Bearers", kSlow));
  save_screenshot("guilds-brenk-light");
}

}  // namespace
}  // namespace brenk::e2e
