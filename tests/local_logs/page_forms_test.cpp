// tests/local_logs/page_forms_test.cpp
// The page statement that runs against the page statement as written, on a
// generated library with everything that can go wrong in the aggregates:
// unparsed logs, NULLs, tags, group matches, both kinds of patch era,
// player rows of deleted logs and two characters of one account in a log.
#include <sqlite3.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "library_fixture.h"
#include "local_logs/db/grouped_details.h"
#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"
#include "support/sqlite_sum.h"
#include "testing/pipeline_app.h"

namespace brenk::local_logs {
namespace {

// Builds a library of 300 generated logs and compares statements and C++ groupings written for
// speed with the plain statements that define the right answer. A test makes a filter clause and
// an order, runs both forms on the same data and compares the serialized records, so a difference
// in a value, a NULL or an order shows as a difference in text. Where speed is the point, the test
// reads SQLite's query plan and checks which indexes, scans and sorts it names. Stored group
// matches are computed last in the constructor, because they depend on the logs and players
// changed before.
class GeneratedLibrary : public testing::PipelineApp {
 public:
  GeneratedLibrary() {
    tools::LibraryOptions options;
    options.logs = 300;
    options.accounts = 150;
    auto stats = tools::generate_library(db(), options);
    EXPECT_TRUE(stats.has_value()) << stats.error().message;
    // Eras 1 and 2 meet at 1609459200, and only Era 1 asks for a minimum build. Era 3 is disabled
    // and spans both. Zeroing the build of every 17th row leaves logs that cannot be placed by
    // build. The 'Second' rows give an account two characters in one log, and Orphan.1 belongs to
    // a hash that no log has.
    exec(R"(
      DELETE FROM patches;
      INSERT INTO patches (patch_id, name, from_date, until_date, min_game_build, disabled) VALUES
        (1, 'Era 1', 1577836800, 1609459200, 150000, 0), (2, 'Era 2', 1609459200, 1700000000, 0, 0),
        (3, 'Era 3', 1577836800, 1700000000, 155000, 1);
      UPDATE evtcs SET gw2_build = 0 WHERE rowid % 17 = 0;
      INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id)
        SELECT hash, recorded_account_by, 'Second ' || rowid, 9 FROM evtcs WHERE hash IS NOT NULL AND rowid % 5 = 0;
      INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id)
        VALUES ('deleted-log-hash', 'Orphan.1', 'Ghost', 1);
    )");
    std::vector<std::string> paths;
    auto stmt = db().prepare("SELECT path FROM evtcs");
    while (*stmt->step()) paths.push_back(stmt->column_text(0));
    // Group matches are stored rows and do not follow later edits. A test that changes players
    // afterwards keeps these matches, which is fine for a comparison, since both forms read the
    // same ones.
    EXPECT_TRUE(groups::recompute_matches_for_paths(db(), paths).has_value());
  }

  // Both forms go through the same reader and serializer, so a difference between two results
  // comes from the SQL. Filter values must stand first in binds, with limit and offset after them.
  std::vector<std::string> rows(const std::string& sql, const std::vector<SqlParam>& binds) {
    auto stmt = prepare_with_binds(db(), sql, binds);
    // gtest allows ASSERT only in functions that return void, so a failure is recorded here and an
    // empty list is returned. Callers that need rows check for that themselves.
    EXPECT_TRUE(stmt.has_value()) << stmt.error().message << "\n" << sql;
    std::vector<std::string> out;
    if (!stmt) return out;
    auto logs = collect_stored_local_logs(*stmt);
    EXPECT_TRUE(logs.has_value()) << logs.error().message;
    if (logs) {
      for (const auto& log : *logs) out.push_back(serialize_stored_local_log(log).dump());
    }
    return out;
  }

  // The fourth column of EXPLAIN QUERY PLAN holds the readable step, such as "SCAN e" or "SEARCH
  // ep USING INDEX ...". The tests search this text, so it depends on the table aliases used in
  // the statements.
  std::string plan(const std::string& sql, const std::vector<SqlParam>& binds) {
    auto stmt = prepare_with_binds(db(), "EXPLAIN QUERY PLAN " + sql, binds);
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    while (stmt && *stmt->step()) out += stmt->column_text(3) + "\n";
    return out;
  }
};

// Several of these have few distinct values, success or the commander flag for example, so ties
// are common and the handling of equal rows is put to the test.
const char* const kSortKeys[] = {"dps",        "profession", "result",  "status",   "fractalScale", "characterName",
                                 "startTimeUnix", "players",  "duration", "fightName", "commander",  "none"};

// The JSON fields an order compares, to check that two results follow the
// same order where equal values may come in either order.
std::string order_projection(const std::string& row_json, std::string_view key) {
  auto row = nlohmann::json::parse(row_json);
  auto field = [&](const char* name) { return row[name].dump(); };
  if (key == "dps") return field("dps");
  if (key == "profession") return field("professionId");
  if (key == "result") return field("success");
  if (key == "status") return field("status");
  if (key == "fractalScale") return field("fractalScale");
  // This order compares two values, so both go into the projection; with one alone, a wrong order
  // among equal names would pass unseen.
  if (key == "characterName") return field("recordedBy") + "|" + field("recordedAccountBy");
  if (key == "players") return field("playerCount");
  if (key == "duration") return field("durationMs");
  if (key == "commander") return field("recorderIsCommander");
  // Comparing the path demands the same log at each position, the strictest check, and it is fair
  // only because these orders leave no ties.
  return field("path");  // the orders that end with the path are total
}

// Each entry must match at least one log, since the test refuses an empty result. A filter that
// finds nothing needs a test of its own.
const char* const kFilters[] = {
    R"({})",
    R"({"query": "storm | tag 3"})",
    R"({"tag": "x"})",  // replaced by a real tag id below
    R"({"patchId": 1})",
    R"({"patchId": 2})",
    R"({"patchId": 3})",
    R"({"groups": [1, 2]})",
    R"({"status": "parsed", "modes": ["cm", "nm"]})",
};

TEST(PageForms, ReturnTheRowsOfTheWrittenPageStatement) {
  GeneratedLibrary lib;
  // The tag on the most logs, so the tag filter is sure to find some.
  const std::string tag = lib.text("SELECT tag_id FROM evtc_tags GROUP BY tag_id ORDER BY COUNT(*) DESC LIMIT 1");
  for (const char* filter_text : kFilters) {
    auto params = deserialize_local_logs_query_params(nlohmann::json::parse(filter_text));
    ASSERT_TRUE(params.has_value());
    if (params->tag) params->tag = tag;
    std::vector<SqlParam> binds;
    const std::string where = build_log_filter_clause(*params, binds);
    for (const char* key : kSortKeys) {
      for (bool descending : {false, true}) {
        SCOPED_TRACE(std::string(filter_text) + " " + key + (descending ? " desc" : " asc"));
        const std::string order = log_order_clause(key, descending);
        // One page holding every match: the same rows, in the same order of
        // the compared values.
        auto all_binds = binds;
        // Far above the 300 logs, so the limit never cuts anything off and both forms return every
        // match.
        all_binds.emplace_back(std::int64_t{100'000});
        all_binds.emplace_back(std::int64_t{0});
        auto literal = lib.rows(local_logs_page_reference_sql(where, order), all_binds);
        auto fast = lib.rows(local_logs_page_sql(where, order), all_binds);
        // Must stop the test on a mismatch, because the loop below reads both lists with the same
        // index.
        ASSERT_EQ(literal.size(), fast.size());
        ASSERT_FALSE(literal.empty());
        for (std::size_t i = 0; i < literal.size(); ++i) {
          ASSERT_EQ(order_projection(literal[i], key), order_projection(fast[i], key)) << i;
        }
        // Without a limit the statement has no placeholders for limit and offset, so it gets the
        // plain filter values.
        auto unlimited = lib.rows(local_logs_page_sql(where, order, /*limited=*/false), binds);
        auto unlimited_literal = lib.rows(stored_logs_select() + " " + where + " " + order, binds);
        // Compared unsorted: the same statement with and without a limit has to agree on ties as
        // well.
        EXPECT_EQ(unlimited, fast);
        // Sorting comes after the order checks, since it destroys the order. It then shows that
        // both forms hold the same records, duplicates included, wherever ties landed.
        std::sort(literal.begin(), literal.end());
        std::sort(fast.begin(), fast.end());
        std::sort(unlimited_literal.begin(), unlimited_literal.end());
        EXPECT_EQ(literal, fast);
        EXPECT_EQ(unlimited_literal, fast);
      }
    }
  }
}

std::vector<std::string> matching_paths(sqlite::Connection& db, const std::string& where,
                                        const std::vector<SqlParam>& binds) {
  // Sorted by path, so two clauses that choose the same logs give equal lists. Only paths are
  // read, which keeps the invalid UTF-8 set by the caller away from the JSON dump, which would
  // throw on it.
  auto stmt = prepare_with_binds(db, "SELECT e.path FROM evtcs e " + where + " ORDER BY e.path", binds);
  EXPECT_TRUE(stmt.has_value()) << stmt.error().message << "\n" << where;
  std::vector<std::string> out;
  while (stmt && *stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

TEST(FastFilterClause, SelectsTheLogsOfTheWrittenClause) {
  GeneratedLibrary lib;
  // More eras: two sharing a build (the later one wins), a disabled one by
  // build, one whose build no log reaches, and a date era over the
  // unparsed logs' dates.
  lib.exec(R"(INSERT INTO patches (patch_id, name, from_date, until_date, min_game_build, disabled) VALUES
      (4, 'Era 4', 1600000000, 1600000100, 150000, 0), (5, 'Era 5', 1500000000, 1500000100, 999999, 0),
      (6, 'Era 6', 1640000000, 1680000000, 0, 1), (7, 'Era 7', 1560000000, 1660000000, 0, 0);)");
  // Texts the free-text test must treat as written: missing names and
  // recorders, a character name with a non-ASCII capital, a wildcard and
  // a space, invalid UTF-8 at the end of a part.
  lib.exec(R"(
      UPDATE evtc_players SET character_name = NULL WHERE rowid % 23 = 0;
      UPDATE evtc_players SET character_name = 'Élan Storm_x' WHERE rowid % 29 = 0;
      UPDATE evtcs SET recorded_by = CAST(X'41E2' AS TEXT) WHERE rowid % 31 = 0;
      UPDATE evtcs SET recorded_by = NULL, recorded_account_by = NULL WHERE rowid % 37 = 0;)");
  // Terms across the space between two parts of a joined text: an
  // account's end and its character's start; a path's end and the status.
  const std::string account_end = lib.text(
      "SELECT lower(substr(account, -3) || ' ' || substr(character_name, 1, 3)) FROM evtc_players "
      "WHERE character_name IS NOT NULL AND rowid % 29 <> 0 LIMIT 1");
  // The last four characters of a path, a space and the first three of the status: a path ending
  // in .zevtc with status parsed gives "evtc par". Only a search over the joined text can find
  // that.
  const std::string path_end = lib.text(
      "SELECT lower(substr(path, -4) || ' ' || substr(status, 1, 3)) FROM evtcs WHERE status IS NOT NULL LIMIT 1");
  std::vector<std::string> filters = {
      R"({"query": "storm"})", R"({"query": "Storm & ash | tag 1"})", R"({"query": "group 1 & kill"})",
      R"({"query": "guild_"})", R"({"query": "%"})", R"({"query": "_"})", R"({"query": "discovered | wipe & vale"})",
      R"({"query": "no such words"})", R"({"query": "ghost | orphan"})", R"({"query": "STORM_X"})",
      R"({"query": "élan | ÉLAN"})", R"({"query": "an st"})", R"({"query": "m_x & a%b | s%m"})",
      R"({"query": "parsed success | ed fail w | success kill"})", R"({"query": "a | e & i | tag 1 | zz"})",
      R"({"query": "storm", "patchId": 2, "status": "parsed"})"};
  for (const auto& spanning : {account_end, path_end}) {
    // Without a space the term would lie inside one part and no longer test the seam.
    ASSERT_NE(spanning.find(' '), std::string::npos);
    // Built as a JSON value and not pasted together, so quotes or backslashes from the data are
    // escaped.
    filters.push_back(nlohmann::json({{"query", spanning}}).dump());
    // The same term as the second alternative, after one unlikely to match, so the seam is also
    // tried within an OR.
    filters.push_back(nlohmann::json({{"query", "zz | " + spanning}}).dump());
  }
  // Eras 1 to 7 exist; 0 and 8 name none, and both clauses must agree on those too. The doubled
  // braces are fmt's way of writing one, so 3 gives {"patchId": 3}.
  for (int patch = 0; patch <= 8; ++patch) filters.push_back(fmt::format(R"({{"patchId": {}}})", patch));
  for (const auto& text : filters) {
    SCOPED_TRACE(text);
    auto params = deserialize_local_logs_query_params(nlohmann::json::parse(text));
    ASSERT_TRUE(params.has_value());
    // Separate lists, because the two clauses may bind different values in a different number.
    std::vector<SqlParam> written_binds, fast_binds;
    const std::string written = build_log_filter_clause(*params, written_binds);
    const std::string fast = build_fast_log_filter_clause(*params, fast_binds);
    const auto expected = matching_paths(lib.db(), written, written_binds);
    EXPECT_EQ(matching_paths(lib.db(), fast, fast_binds), expected);
    // Every query here but four finds logs, so the forms are compared on
    // matches and not only on empty answers.
    const bool finds_nothing = text.find("no such") != std::string::npos || text.find("ghost") != std::string::npos ||
                               text.find("élan") != std::string::npos || text.find("guild_") != std::string::npos;
    // Patch filters are left out of this check, as an era may rightly hold no log.
    if (text.find("query") != std::string::npos && !finds_nothing) {
      EXPECT_FALSE(expected.empty());
    }
  }
  // The player rows are searched in one pass, not once per log.
  LocalLogsQueryParams params;
  params.query = "storm";
  std::vector<SqlParam> binds;
  const std::string where = build_fast_log_filter_clause(params, binds);
  const std::string plan = lib.plan("SELECT COUNT(*) FROM evtcs e " + where, binds);
  // SQLite marks a subquery that it runs again for each outer row as CORRELATED.
  EXPECT_EQ(plan.find("CORRELATED"), std::string::npos) << plan;
  // A LIST SUBQUERY is the set behind an IN, built once and then looked up for each log.
  EXPECT_NE(plan.find("LIST SUBQUERY"), std::string::npos) << plan;
}

// Equal JSON, except that sums of reals may differ in their last bits: SQLite
// adds them in the order its plan meets the rows, and the written statement
// itself meets them in another order under another filter.
void expect_same(const OrderedJson& fast, const OrderedJson& written, const std::string& at = "") {
  if (written.is_number_float() && fast.is_number_float()) {
    const double a = fast.get<double>(), b = written.get<double>();
    // The tolerance grows with the values: sums near 1,000,000 may differ by about 0.000001. Two
    // zeros give 0 <= 0 and pass.
    EXPECT_LE(std::abs(a - b), 1e-12 * std::max(std::abs(a), std::abs(b))) << at;
    return;
  }
  // Only two reals get the tolerance. An integer against a real fails here even when the numbers
  // are equal, so a sum that changed its storage type is noticed.
  ASSERT_EQ(fast.type(), written.type()) << at;
  if (written.is_object() || written.is_array()) {
    // Equal sizes are a must before the loop, which moves both iterators while testing only one
    // for the end.
    ASSERT_EQ(fast.size(), written.size()) << at;
    auto f = fast.begin();
    for (auto w = written.begin(); w != written.end(); ++w, ++f) {
      if (written.is_object()) {
        // OrderedJson keeps its keys in the order they were added, so the fields must match in
        // order as well as in name.
        ASSERT_EQ(f.key(), w.key()) << at;
      }
      // The path grows on the way down, with "[]" for an array element, so a failure says which
      // field differs but not which element.
      expect_same(*f, *w, at + "/" + (written.is_object() ? w.key() : std::string("[]")));
    }
    return;
  }
  EXPECT_EQ(fast, written) << at;
}

TEST(DetailForms, ReturnTheRowsOfTheWrittenStatements) {
  GeneratedLibrary lib;
  // Two characters of one account in a log, and a name played with two
  // professions.
  lib.exec("UPDATE evtc_players SET character_name = 'Shared Name' WHERE account = "
           "(SELECT account FROM evtc_players GROUP BY account ORDER BY COUNT(*) DESC LIMIT 1) AND rowid % 2 = 0");
  // NULLs in every column a list groups or counts by.
  lib.exec(R"(
      UPDATE evtc_players SET profession_id = NULL WHERE rowid % 11 = 0;
      UPDATE evtc_players SET character_name = NULL WHERE rowid % 13 = 0;
      UPDATE evtc_players SET power_damage = NULL, evaded_count = 0 WHERE rowid % 3 = 0;
      UPDATE evtcs SET log_id = NULL WHERE rowid % 19 = 0;
      UPDATE evtcs SET success = NULL WHERE rowid % 7 = 0;)");
  // Two edge cases before the busy accounts: one with player rows but no log, and one without any
  // rows.
  std::vector<std::string> accounts = {"Orphan.1", "nobody"};
  auto top = lib.db().prepare("SELECT account FROM evtc_players GROUP BY account ORDER BY COUNT(*) DESC, account LIMIT 4");
  while (*top->step()) accounts.push_back(top->column_text(0));
  std::vector<std::string> guilds = {"no-such-guild"};
  auto g = lib.db().prepare("SELECT guild_id FROM evtc_players WHERE guild_id IS NOT NULL GROUP BY guild_id "
                            "ORDER BY COUNT(*) DESC LIMIT 3");
  while (*g->step()) guilds.push_back(g->column_text(0));
  const std::string tag = lib.text("SELECT tag_id FROM evtc_tags LIMIT 1");
  for (const char* filter_text : {R"({})", R"({"patchId": 1})", R"({"status": "parsed"})", R"({"query": "a | tag"})",
                                  R"({"tag": "x"})", R"({"result": ["fail"]})"}) {
    auto params = deserialize_local_logs_query_params(nlohmann::json::parse(filter_text));
    ASSERT_TRUE(params.has_value());
    if (params->tag) params->tag = tag;
    std::vector<SqlParam> binds, fast_binds;
    const std::string where = build_log_filter_clause(*params, binds);
    const std::string fast_where = build_fast_log_filter_clause(*params, fast_binds);
    for (const auto& account : accounts) {
      SCOPED_TRACE(std::string(filter_text) + " " + account);
      auto written = run_player_detail(lib.db(), player_detail_statements(where, binds, account));
      auto fast = run_player_detail(lib.db(), fast_player_detail_statements(fast_where, fast_binds, account));
      ASSERT_TRUE(written.has_value()) << written.error().message;
      ASSERT_TRUE(fast.has_value()) << fast.error().message;
      // A missing detail is an answer too, so both forms must agree on whether there is one before
      // their contents are compared.
      ASSERT_EQ(written->has_value(), fast->has_value());
      if (*written) expect_same(serialize_player_detail(**fast), serialize_player_detail(**written));
      // Grouped in C++ from one read, each row meeting its log in the join
      // or in memory: the same detail, and no hand-over to the statements
      // on the library's own values.
      for (bool in_memory : {false, true}) {
        // The result has three layers: the outer one carries a database error, the middle one is
        // empty when the grouping hands over to the statements, and the inner one is empty when
        // there is no detail to show.
        auto grouped = grouped_player_detail(lib.db(), account, fast_where, fast_binds, in_memory);
        ASSERT_TRUE(grouped.has_value()) << grouped.error().message;
        ASSERT_TRUE(grouped->has_value());
        ASSERT_EQ(written->has_value(), (*grouped)->has_value());
        if (*written) expect_same(serialize_player_detail(***grouped), serialize_player_detail(**written));
      }
    }
    for (const auto& guild : guilds) {
      SCOPED_TRACE(std::string(filter_text) + " " + guild);
      auto written = run_guild_detail(lib.db(), guild_detail_statements(where, binds, guild));
      auto fast = run_guild_detail(lib.db(), fast_guild_detail_statements(fast_where, fast_binds, guild));
      ASSERT_TRUE(written.has_value()) << written.error().message;
      ASSERT_TRUE(fast.has_value()) << fast.error().message;
      ASSERT_EQ(written->has_value(), fast->has_value());
      if (*written) expect_same(serialize_guild_detail(**fast), serialize_guild_detail(**written));
    }
  }

  // The fast forms read the key's player rows once, from the key's index.
  auto occurrences = [](const std::string& text, std::string_view what) {
    std::size_t n = 0;
    // Moves on by one character after a hit. The plan checks need the exact number, since a step
    // listed twice means the rows are read twice.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // The last account is one of the busiest four, and an empty filter leaves the plan to depend on
  // the key alone.
  const auto player = fast_player_detail_statements("", {}, accounts.back());
  ASSERT_EQ(player.sql.size(), 1u);
  const std::string player_plan = lib.plan(player.sql[0], player.binds[0]);
  EXPECT_EQ(occurrences(player_plan, "SEARCH ep USING INDEX idx_evtc_players_account (account=?)"), 1u) << player_plan;
  // The key's rows are stored once as detail_rows and the lists are drawn from that, so a second
  // MATERIALIZE would mean the work was repeated.
  EXPECT_EQ(occurrences(player_plan, "MATERIALIZE detail_rows"), 1u) << player_plan;
  // A scan of the player table would cost time in step with the whole library and not with one
  // account.
  EXPECT_EQ(player_plan.find("SCAN ep"), std::string::npos) << player_plan;
  const auto guild = fast_guild_detail_statements("", {}, guilds.back());
  ASSERT_EQ(guild.sql.size(), 1u);
  const std::string guild_plan = lib.plan(guild.sql[0], guild.binds[0]);
  EXPECT_EQ(occurrences(guild_plan, "SEARCH ep USING INDEX idx_evtc_players_guild_id (guild_id=?)"), 1u) << guild_plan;
  EXPECT_EQ(occurrences(guild_plan, "MATERIALIZE detail_rows"), 1u) << guild_plan;
  EXPECT_EQ(guild_plan.find("SCAN ep"), std::string::npos) << guild_plan;
}

std::vector<LocalSummaryProfessionCount> written_distribution(sqlite::Connection& db) {
  // Rows keep the order the statement gives them, so the comparisons below check the order too.
  auto written = db.prepare(profession_distribution_reference_sql());
  EXPECT_TRUE(written.has_value());
  std::vector<LocalSummaryProfessionCount> out;
  while (written && *written->step()) out.push_back({written->column_int64(0), written->column_int64(1)});
  return out;
}

TEST(DistributionForms, MinimumProfessionEqualsTheFirstRankedRow) {
  GeneratedLibrary lib;
  // NULL professions, a log whose every player has none, and logs that are
  // not processed.
  lib.exec(R"(
      UPDATE evtc_players SET profession_id = NULL WHERE rowid % 7 = 0;
      UPDATE evtc_players SET profession_id = NULL WHERE evtc_hash = (SELECT hash FROM evtcs WHERE rowid = 40);
      UPDATE evtcs SET status = 'failed' WHERE rowid % 9 = 0;)");
  const auto expected = written_distribution(lib.db());
  auto fast = select_profession_distribution(lib.db());
  ASSERT_TRUE(fast.has_value()) << fast.error().message;
  EXPECT_EQ(*fast, expected);
  // Guards against two empty or tiny results that would agree without proving much.
  EXPECT_GT(expected.size(), 10u);
  auto grouped = grouped_profession_distribution(lib.db());
  ASSERT_TRUE(grouped.has_value()) << grouped.error().message;
  // NULLs alone do not make the grouping give up; it has to answer them itself.
  ASSERT_TRUE(grouped->has_value());
  EXPECT_EQ(**grouped, expected);
}

// Values the C++ grouping does not follow SQLite's rules for are answered
// by the statements: a text among the professions (MIN orders texts after
// numbers), a real among the counters (the sum turns real, which the
// totals reader refuses), a text among the damage (summed as 0).
TEST(DetailForms, ValuesOfOtherStorageClassesAreAnsweredByTheStatements) {
  GeneratedLibrary lib;
  // The account with the most rows, ties settled by name, so the changes below have several rows
  // to work on.
  const std::string account =
      lib.text("SELECT account FROM evtc_players GROUP BY account ORDER BY COUNT(*) DESC, account LIMIT 1");
  auto detail = [&](const std::string& who) {
    auto written = run_player_detail(lib.db(), player_detail_statements("", {}, who));
    auto runs = select_player_detail(lib.db(), who, "", {});
    // Both have to fail or both succeed. A real among the counters makes the written form fail,
    // and then the error texts must be equal too.
    ASSERT_EQ(written.has_value(), runs.has_value());
    if (!written) {
      EXPECT_EQ(runs.error().message, written.error().message);
      return;
    }
    ASSERT_TRUE(written->has_value());
    ASSERT_TRUE(runs->has_value());
    expect_same(serialize_player_detail(**runs), serialize_player_detail(**written));
  };
  // The changes pile up, as none is undone: the second round still has the text among the damage,
  // and the third has all three oddities.
  for (const char* change :
       {"UPDATE evtc_players SET power_damage = 'much' WHERE rowid = (SELECT MIN(rowid) FROM evtc_players WHERE "
        "account = ?1)",
        "UPDATE evtc_players SET evaded_count = 1.5 WHERE rowid = (SELECT MAX(rowid) FROM evtc_players WHERE "
        "account = ?1)",
        "UPDATE evtc_players SET profession_id = 'x' WHERE rowid IN (SELECT rowid FROM evtc_players WHERE "
        "account = ?1 LIMIT 3)"}) {
    SCOPED_TRACE(change);
    auto stmt = lib.db().prepare(change);
    ASSERT_TRUE(stmt.has_value());
    stmt->bind(1, account);
    ASSERT_TRUE(stmt->run().has_value());
    for (bool in_memory : {false, true}) {
      auto grouped = grouped_player_detail(lib.db(), account, "", {}, in_memory);
      ASSERT_TRUE(grouped.has_value());
      // An empty middle layer is the hand-over: no error, but no answer from the grouping either.
      EXPECT_FALSE(grouped->has_value());
    }
    detail(account);
    auto distribution = grouped_profession_distribution(lib.db());
    ASSERT_TRUE(distribution.has_value());
    // The distribution reads professions, so odd damage or counter values do not disturb it. Only
    // the round that writes 'x' makes it hand over.
    EXPECT_EQ(distribution->has_value(), std::string(change).find("'x'") == std::string::npos);
    auto runs = select_profession_distribution(lib.db());
    ASSERT_TRUE(runs.has_value());
    EXPECT_EQ(*runs, written_distribution(lib.db()));
  }
}

// The damage sums of the cancelling-damage logs, grouped in C++, are the
// written statement's to the last bit on the running SQLite.
TEST(DetailForms, DamageSumsEqualTheWrittenStatementsToTheLastBit) {
  // Starts from an app without the generated library, so the account holds just the rows made to
  // cancel out.
  testing::PipelineApp lib;
  testing::add_cancelling_damage_logs(lib.db());
  auto written = run_player_detail(lib.db(), player_detail_statements("", {}, "Sum.1"));
  ASSERT_TRUE(written.has_value()) << written.error().message;
  ASSERT_TRUE(written->has_value());
  const auto written_json = serialize_player_detail(**written);
  for (const auto& column : testing::kCancellingDamage) {
    SCOPED_TRACE(column.name);
    // Plain and compensated addition must differ on these values, or the test could not tell them
    // apart. In doubles, 1e16 + 1 - 1e16 gives 0 when added plainly and 1 when the lost part is
    // carried along.
    ASSERT_NE(column.sum(false), column.sum(true));
    // Which sum is right depends on the SQLite in use, so the expected one is chosen at run time.
    EXPECT_EQ(written_json[column.name].get<double>(), column.sum(sqlite::sum_is_compensated()))
        << "SQLite " << sqlite3_libversion();
  }
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "in memory" : "joined");
    auto grouped = grouped_player_detail(lib.db(), "Sum.1", "", {}, in_memory);
    ASSERT_TRUE(grouped.has_value()) << grouped.error().message;
    ASSERT_TRUE(grouped->has_value() && **grouped);
    const auto grouped_json = serialize_player_detail(***grouped);
    for (const auto& column : testing::kCancellingDamage) {
      // Exact equality on purpose; the tolerance of expect_same would hide the very bits this test
      // is about.
      EXPECT_EQ(grouped_json[column.name], written_json[column.name]) << column.name;
    }
  }
}

TEST(PageForms, WalkingThePagesListsEveryLogOnce) {
  GeneratedLibrary lib;
  // Orders with many equal values: if ties were left open, a log could show up on two pages and
  // another on none.
  for (const char* key : {"status", "result", "commander", "dps", "none"}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(key) + (descending ? " desc" : " asc"));
      const std::string order = log_order_clause(key, descending);
      auto whole = lib.rows(local_logs_page_sql("", order), {std::int64_t{1000}, std::int64_t{0}});
      ASSERT_EQ(whole.size(), 300u);
      std::vector<std::string> walked;
      // Offsets run from 0 to 296 in steps of 37, so nine pages are read and the last one holds 4
      // logs.
      for (std::int64_t offset = 0; offset < 300; offset += 37) {
        auto page = lib.rows(local_logs_page_sql("", order), {std::int64_t{37}, offset});
        walked.insert(walked.end(), page.begin(), page.end());
      }
      // Equality with the one big page, order included, rules out gaps and repeats at once.
      EXPECT_EQ(walked, whole);
    }
  }
}

TEST(PageForms, PagesAtAnOffsetMatchTheWrittenFormUnderTotalOrders) {
  GeneratedLibrary lib;
  // These orders end with the path, so even a page cut from the middle holds the same logs in both
  // forms and can be compared without sorting.
  for (const char* key : {"none", "startTimeUnix", "fightName"}) {
    for (bool descending : {false, true}) {
      SCOPED_TRACE(std::string(key) + (descending ? " desc" : " asc"));
      const std::string order = log_order_clause(key, descending);
      // With 25 logs a page, offset 290 leaves a short page of 10.
      for (std::int64_t offset : {0, 25, 290}) {
        const std::vector<SqlParam> binds = {std::int64_t{25}, offset};
        EXPECT_EQ(lib.rows(local_logs_page_sql("", order), binds),
                  lib.rows(local_logs_page_reference_sql("", order), binds));
      }
    }
  }
}

// A walked page counts its matches and picks its rows in the walk; both must
// be those of the count statement and the limited page statement.
TEST(PageForms, WalkedPagesMatchTheCountAndTheLimitedPage) {
  GeneratedLibrary lib;
  for (const char* filter_text : {R"({})", R"({"query": "storm | tag 3"})", R"({"query": "zzzz"})",
                                  R"({"groups": [1, 2], "status": "parsed"})"}) {
    auto params = deserialize_local_logs_query_params(nlohmann::json::parse(filter_text));
    ASSERT_TRUE(params.has_value());
    std::vector<SqlParam> binds;
    const std::string where = build_fast_log_filter_clause(*params, binds);
    // The count uses the same clause and values but no limit, so it is the total that each page
    // must report.
    auto count = prepare_with_binds(lib.db(), "SELECT COUNT(*) FROM evtcs e " + where, binds);
    ASSERT_TRUE(count.has_value());
    ASSERT_TRUE(*count->step());
    const std::int64_t total = count->column_int64(0);
    for (const char* key : kSortKeys) {
      for (bool descending : {false, true}) {
        const std::string order = log_order_clause(key, descending);
        // A first page, a page near the end, one starting past the last log and one larger than
        // the library. Without a filter, the third is empty while its total stays 300.
        const std::pair<std::int64_t, std::int64_t> pages[] = {{25, 0}, {25, 290}, {25, 300}, {1000, 0}};
        for (auto [limit, offset] : pages) {
          SCOPED_TRACE(fmt::format("{} {} {} limit {} offset {}", filter_text, key, descending, limit, offset));
          auto page_binds = binds;
          page_binds.emplace_back(limit);
          page_binds.emplace_back(offset);
          const auto expected = lib.rows(local_logs_page_sql(where, order), page_binds);
          // The last argument asks for the walk, whatever this filter would really cost.
          auto walked = select_local_logs_page(lib.db(), where, order, binds, limit, offset, /*costly_filter=*/true);
          ASSERT_TRUE(walked.has_value()) << walked.error().message;
          // The total covers all matches and must not depend on where the page starts or how long
          // it is.
          EXPECT_EQ(walked->total, total);
          std::vector<std::string> rows;
          for (const auto& log : walked->logs) rows.push_back(serialize_stored_local_log(log).dump());
          // Not sorted first, so the walk must also settle ties the way the limited statement
          // does.
          EXPECT_EQ(rows, expected);
        }
      }
    }
  }
}

TEST(PageForms, WalkSortsOnlyTheOrderedPathsAndReadsThePageByPath) {
  GeneratedLibrary lib;
  const std::string by_time = lib.plan(local_logs_walk_sql("", log_order_clause({}, false)), {});
  EXPECT_NE(by_time.find("idx_evtcs_start_time_path"), std::string::npos) << by_time;
  // The index already yields this order, so no sort step may appear.
  EXPECT_EQ(by_time.find("TEMP B-TREE"), std::string::npos) << by_time;
  const std::string by_dps = lib.plan(local_logs_walk_sql("", log_order_clause("dps", true)), {});
  // For dps a sort is expected. The walk keeps it small by sorting paths and not whole records.
  EXPECT_NE(by_dps.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << by_dps;

  // The paths need not exist, since the plan is made without running the statement.
  const std::vector<SqlParam> paths = {std::string("/a"), std::string("/b")};
  const std::string page = lib.plan(
      local_logs_page_sql("WHERE e.path IN (?, ?)", log_order_clause("dps", true), /*limited=*/false), paths);
  // The automatic index is the one SQLite makes for the unique path column, so each page row is
  // looked up directly.
  EXPECT_NE(page.find("SEARCH e USING INDEX sqlite_autoindex_evtcs_1 (path=?)"), std::string::npos) << page;
  EXPECT_EQ(page.find("SCAN e"), std::string::npos) << page;
  EXPECT_EQ(page.find("SCAN ep"), std::string::npos) << page;
}

TEST(AllLogs, TextIsTheDumpOfEveryRecord) {
  GeneratedLibrary lib;
  // Invalid UTF-8 in a text is replaced, as the answer writer replaces it.
  lib.exec("UPDATE evtcs SET recorded_by = CAST(X'41FF42' AS TEXT) WHERE rowid = 3");
  // The records are read and serialized one by one as the reference for the text that is written
  // in one go.
  auto records = select_all_local_logs(lib.db());
  ASSERT_TRUE(records.has_value()) << records.error().message;
  ASSERT_EQ(records->size(), 300u);
  OrderedJson tree = OrderedJson::array();
  for (const auto& log : *records) tree.push_back(serialize_stored_local_log(log));
  // The statement's temporary storage goes to a file; the connection's
  // own setting is left as it was.
  lib.exec("PRAGMA temp_store = MEMORY");
  auto text = write_all_local_logs_json(lib.db());
  ASSERT_TRUE(text.has_value()) << text.error().message;
  // By default dump throws on invalid UTF-8; the replace handler puts the replacement character
  // there, so the 0xFF between A and B does not end the test.
  EXPECT_EQ(std::string(text->begin(), text->end()), tree.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
  // SQLite reports MEMORY as 2, so a setting left on FILE, which is 1, would show here.
  EXPECT_EQ(lib.text("PRAGMA temp_store"), "2");

  lib.exec("DELETE FROM evtcs");
  text = write_all_local_logs_json(lib.db());
  ASSERT_TRUE(text.has_value());
  // An empty library must still give a valid JSON array and not an empty text.
  EXPECT_EQ(std::string(text->begin(), text->end()), "[]");
}

TEST(PageForms, PlanReachesPlayersThroughThePageHashes) {
  GeneratedLibrary lib;
  const std::vector<SqlParam> page_binds = {std::int64_t{100}, std::int64_t{0}};
  for (const char* key : kSortKeys) {
    SCOPED_TRACE(key);
    const std::string plan = lib.plan(local_logs_page_sql("", log_order_clause(key, true)), page_binds);
    // Players may only be reached through the hashes of the page's logs. A scan would read the
    // player rows of the whole library for every page shown.
    EXPECT_EQ(plan.find("SCAN ep"), std::string::npos) << plan;
    EXPECT_NE(plan.find("SEARCH ep USING INDEX idx_evtc_players_evtc_hash (evtc_hash=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN et"), std::string::npos) << plan;
  }
  const std::string by_time = lib.plan(local_logs_page_sql("", log_order_clause({}, false)), page_binds);
  EXPECT_NE(by_time.find("idx_evtcs_start_time_path"), std::string::npos) << by_time;
  // First and last occurrence are the same when the step appears once or not at all, so at most
  // one sort is allowed, whichever part of the statement needs it.
  EXPECT_EQ(by_time.find("USE TEMP B-TREE FOR ORDER BY"), by_time.rfind("USE TEMP B-TREE FOR ORDER BY")) << by_time;
}

}  // namespace
}  // namespace brenk::local_logs
