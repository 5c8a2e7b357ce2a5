// tests/local_logs/summary_forms_test.cpp
// The summary pass and the search that run against the statements as
// written: the same rows for a table of filters on a hand-made library full
// of edge cases and on a generated one, fresh answers after the library
// changes, and plans that start from the filtered logs.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "groups/groups.h"
#include "library_fixture.h"
#include "library_gen/library_gen.h"
#include "local_logs/summary_lists.h"
#include "local_logs/summary_pass.h"

namespace brenk::local_logs {
namespace {

using nlohmann::json;
using testing::filter;

// Unparsed logs (two alike without a hash, one with), two characters of one
// account in a log, Ab.1234 beside ab.1234, player rows of a deleted log,
// a guild without a `guilds` row, NULL professions, durations and results,
// and a log whose player rows were not stored together.
constexpr const char* kEdgeLibrary = R"(
INSERT INTO evtcs (path, hash, status, log_id, start_time_unix, duration_ms, success, gw2_build) VALUES
  ('/e/1', 'e1', 'parsed', 10, 1000, 60000, 1, 150), ('/e/2', 'e2', 'parsed', 10, 2000, NULL, 0, 150),
  ('/e/3', 'e3', 'uploaded', 20, 3000, 45000, NULL, 160), ('/e/4', 'e4', 'parsed', 20, 4000, 30000, 1, 160),
  ('/e/5', 'e5', 'parsed', 30, 5000, 10000, 0, 170), ('/e/6', NULL, 'parsed', 30, 6000, 5000, 1, 170),
  ('/e/7', NULL, 'parsed', 30, 6000, 5000, 1, 170), ('/e/8', NULL, 'discovered', NULL, NULL, NULL, NULL, NULL),
  ('/e/9', NULL, 'discovered', NULL, NULL, NULL, NULL, NULL), ('/e/10', 'e10', 'processing', NULL, 7000, NULL, NULL, NULL);
INSERT INTO guilds (guild_id, name, tag, emblem_json, status) VALUES ('G1', 'guild one', 'ONE', '{}', 'fetched'),
  ('G2', NULL, NULL, NULL, 'pending');
INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, is_dps, is_boondps, is_support,
                          boon_type, power_damage, condi_damage, damage_taken, evaded_count, dead_count) VALUES
  ('e1', 'Ab.1234', 'a1', 1, 'G1', 1, 0, 0, 1187, 0.1, 0.2, NULL, 1, 0),
  ('e1', 'Ab.1234', 'a2', 2, 'G1', 0, 1, 0, 30328, 0.7, NULL, 3.3, 2, 1),
  ('e1', 'ab.1234', 'b1', NULL, 'G3', 0, 0, 1, NULL, 1e10, 0.3, 0.1, 0, 0),
  ('e2', 'ab.1234', 'b1', NULL, 'G3', 0, 0, 1, 1187, 1e-3, 0.0, 0.2, 0, 3),
  ('e2', 'Ab.1234', 'a1', 1, NULL, 1, 0, 0, NULL, NULL, NULL, NULL, 0, 0),
  ('e3', 'Cy.5', NULL, 3, 'G2', 0, 0, 0, 30328, 2.5, 2.5, 2.5, 5, 5),
  ('e3', 'Cy.5', 'c2', 3, 'G2', 0, 0, 0, NULL, 2.5, 2.5, 2.5, 5, 5),
  ('e4', 'Cy.5', 'c2', 4, 'G1', 1, 1, 1, 1187, 1.0, 1.0, 1.0, 1, 1),
  ('e4', 'ab.1234', 'b1', 5, 'G1', 0, 0, 0, NULL, 0.0, 0.0, 0.0, 0, 0),
  ('e5', 'Dee.6', 'd', 6, NULL, 1, 0, 0, NULL, 0.5, 0.5, 0.5, 0, 0),
  ('e10', 'Dee.6', 'd', 6, 'G1', 1, 0, 0, NULL, 0.5, 0.5, 0.5, 0, 0),
  ('gone', 'Ghost.0', 'g', 1, 'G9', 1, 1, 1, 1187, 9.0, 9.0, 9.0, 9, 9),
  ('gone', 'Cy.5', 'c2', 4, 'G1', 1, 1, 1, 1187, 9.0, 9.0, 9.0, 9, 9),
  ('e1', 'Ab.1234', 'a3', 1, 'G1', 0, 0, 1, 30328, 4.0, 4.0, 4.0, 4, 4);
INSERT INTO tags (tag_id, name) VALUES ('t1', 'Raid');
INSERT INTO evtc_tags (path, tag_id) VALUES ('/e/1', 't1'), ('/e/3', 't1'), ('/e/8', 't1'), ('/e/6', 't1');
)";

// Changes only the bytes A to Z, by adding 32 ('A' 65 becomes 'a' 97), and leaves other bytes
// alone. That is the folding of SQLite's NOCASE collation, which a locale-aware function would not
// match.
std::string ascii_lower(std::string text) {
  for (char& c : text) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return text;
}

// The tolerance is relative: at 1e10 a difference of 10 still passes, while a value beside 0 must
// be 0 itself. The equality test comes first because equal infinities would give NaN when
// subtracted.
bool near(double a, double b) { return a == b || std::fabs(a - b) <= 1e-9 * std::max(std::fabs(a), std::fabs(b)); }

// Every field exact but the real sums, which the database adds in its own
// order.
void expect_same_player(const LocalPlayerSummary& fast, const LocalPlayerSummary& written) {
  SCOPED_TRACE(written.account);
  // These five fields are the real sums. The list stands here and again below, and both must name
  // the same fields: one missing here would go unchecked, one missing below would be compared
  // exactly.
  for (auto field : {&LocalPlayerSummary::power_damage, &LocalPlayerSummary::condi_damage,
                     &LocalPlayerSummary::breakbar_damage, &LocalPlayerSummary::damage_taken,
                     &LocalPlayerSummary::barrier_damage_taken}) {
    EXPECT_TRUE(near(fast.*field, written.*field)) << fast.*field << " vs " << written.*field;
  }
  // Works on copies with the five sums set to 0, so that comparing the serialized text covers
  // every other field without naming them.
  LocalPlayerSummary a = fast, b = written;
  for (auto field : {&LocalPlayerSummary::power_damage, &LocalPlayerSummary::condi_damage,
                     &LocalPlayerSummary::breakbar_damage, &LocalPlayerSummary::damage_taken,
                     &LocalPlayerSummary::barrier_damage_taken}) {
    a.*field = b.*field = 0;
  }
  EXPECT_EQ(serialize_player_summary(a).dump(), serialize_player_summary(b).dump());
}

// Indexes rows whose order does not matter. A key that comes up twice fails the test, because
// emplace keeps the first row and would otherwise hide the second.
template <class Row, class Key>
std::map<std::string, Row> by_key(const std::vector<Row>& rows, Key key) {
  std::map<std::string, Row> out;
  for (const auto& row : rows) EXPECT_TRUE(out.emplace(key(row), row).second) << key(row);
  return out;
}

// What an order compares: the sort key's value and the tie-break, without
// the case of ASCII letters (rows equal under it may come in any order).
std::vector<std::string> player_order(const std::vector<LocalPlayerSummary>& rows, const LocalLogsQueryParams& p) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    // Builds the compared text from the serialized row, so sort_by is looked up under its JSON
    // name. Sorted by dpsCount, a row with 2 and account Ab.1234 gives "2|ab.1234". Without a sort
    // key, or with one that is no key of the row, evtcCount is used.
    auto json = serialize_player_summary(row);
    std::string key = p.sort_by && json.contains(*p.sort_by) && *p.sort_by != "account" ? json[*p.sort_by].dump()
                                                                                        : json["evtcCount"].dump();
    // When sorting by account the account is itself the order, so the key stays empty and only the
    // part after the bar is compared.
    if (p.sort_by == "account") key.clear();
    out.push_back(key + "|" + ascii_lower(row.account));
  }
  return out;
}

// Works like player_order, but for a sort by tag it compares the tag alone. Guilds with equal
// tags, or with none, may then come in any order among themselves.
std::vector<std::string> guild_order(const std::vector<LocalGuildSummary>& rows, const LocalLogsQueryParams& p) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    if (p.sort_by == "guildTag") {
      out.push_back(row.guild_tag ? ascii_lower(*row.guild_tag) : "null");
      continue;
    }
    auto json = serialize_guild_summary(row);
    std::string key = p.sort_by && json.contains(*p.sort_by) && *p.sort_by != "guildName" ? json[*p.sort_by].dump()
                                                                                          : json["evtcCount"].dump();
    if (p.sort_by == "guildName") key.clear();
    // A guild without a name is ordered by its id, so G3, which has no `guilds` row in the edge
    // library, gives "g3" here.
    out.push_back(key + "|" + ascii_lower(row.guild_name.value_or(row.guild_id)));
  }
  return out;
}

// Gives only the values that set the order of a boss's players. The full rows are compared
// separately by account, so a wrong value and a wrong order show up as different failures.
std::vector<std::string> boss_player_order(const std::vector<LocalBossDetailPlayer>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    out.push_back(fmt::format("{}|{}|{}|{}", r.success_count, r.fail_count, r.evtc_count, ascii_lower(r.account)));
  }
  return out;
}

// One table serves two libraries, so a filter need not match in both: bosses 10 and 30 belong to
// the edge library, 100 to the small one. Filters that match nothing are useful too, since empty
// answers must agree as well.
const char* const kFilters[] = {
    "{}",
    R"({"status":"parsed"})",
    R"({"status":"discovered"})",
    R"({"tag":"t1"})",
    R"({"bosses":[10,30]})",
    R"({"bosses":[100]})",
    R"({"bosses":[999]})",
    R"({"result":["success"]})",
    R"({"result":["fail"]})",
    R"({"query":"ab"})",
    R"({"query":"guild one | cy"})",
    R"({"groups":[1]})",
    R"({"patchId":1})",
    R"({"professionId":1})",
    R"({"dateFrom":"1970-01-01","dateTo":"1970-01-02"})",
};

const char* const kPlayerSorts[] = {"account", "evtcCount", "appearancePct", "dpsCount", "supportCount",
                                    "quicknessCount", "alacrityCount", "boondpsCount"};
const char* const kGuildSorts[] = {"guildTag", "guildName", "evtcCount", "playerCount", "characterCount", "guildId"};

// Three more connections to a database file, and a watcher of its data
// version, as the kept passes give a pass.
class Readers {
 public:
  explicit Readers(const std::filesystem::path& path) : path_(path) {
    for (int i = 0; i < 3; ++i) {
      auto reader = sqlite::Connection::open(path);
      EXPECT_TRUE(reader.has_value());
      // A connection that fails to open is reported and left out, so the list holds only usable
      // ones.
      if (reader) connections_.push_back(std::move(*reader));
    }
  }
  //! The readers, handed work in pieces of `piece` logs or rowids.
  PassReaders options(std::int64_t piece) {
    PassReaders out;
    // Hands out pointers into connections_, and the lambda below keeps `this`. The Readers object
    // must therefore outlive the options, and connections_ may not grow after the constructor.
    for (auto& reader : connections_) out.connections.push_back(&reader);
    out.data_version = [this]() { return watcher_.read(path_); };
    out.logs_per_piece = piece;
    out.rowids_per_piece = piece;
    return out;
  }

 private:
  std::filesystem::path path_;
  std::vector<sqlite::Connection> connections_;
  DataVersionWatcher watcher_;
};

// The ways a pass reads: log by log or in table order, on its own
// connection or on four, in pieces so small that a log's rows are split
// between pieces and readers.
struct Way {
  const char* name;
  PassRead read;
  // False leaves the list of extra connections empty, so the pass reads on its own connection
  // only.
  bool readers;
  // Used for logs and for rowids alike; the read kind decides which of the two counts.
  std::int64_t piece;
};
// The sizes are chosen against the edge library's 14 player rows: 2 rowids a piece make about
// seven pieces, 7 make about two. Three rows of log e1 were inserted first and its fourth last, so
// its rows fall into different pieces and their partial results have to be merged.
constexpr Way kWays[] = {
    {"by log", PassRead::kByLog, false, 1024},
    {"all rows", PassRead::kAllRows, false, 16384},
    {"by log on four connections", PassRead::kByLog, true, 1},
    {"all rows on four connections", PassRead::kAllRows, true, 2},
    {"all rows on four connections, larger pieces", PassRead::kAllRows, true, 7},
};

// Compares every form with the written statements for one filter.
void expect_same_summaries(sqlite::Connection& db, const LocalLogsQueryParams& params) {
  // Two clauses are built from the same params, one for the written statements and one for the
  // pass. Each fills its own list of binds, and a clause works only with its own list.
  std::vector<SqlParam> written_binds;
  const std::string written_where = build_log_filter_clause(params, written_binds);
  std::vector<SqlParam> binds;
  const std::string where = build_fast_log_filter_clause(params, binds);

  // The written statements run once, before the loop, and are the reference for every way of
  // reading.
  auto written_players = run_player_summaries(db, player_summaries_statement(params));
  auto written_guilds = run_guild_summaries(db, guild_summaries_statement(params));
  auto written_bosses = run_boss_summaries(db, written_where, written_binds);
  auto written_counts = run_summary_counts(db, written_where, written_binds);
  ASSERT_TRUE(written_players && written_guilds && written_bosses && written_counts);

  // Opens the file behind db again, so the extra readers see the same library.
  Readers readers(db.path());
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    PassReaders options = way.readers ? readers.options(way.piece) : PassReaders{};
    // Set for both kinds of options, since a pass on its own connection also reads in pieces. For
    // ways with readers it repeats the size already given.
    options.logs_per_piece = options.rowids_per_piece = way.piece;
    auto pass = run_summary_pass(db, where, binds, way.read, options);
    ASSERT_TRUE(pass.has_value()) << pass.error().message;
    EXPECT_EQ(pass->counts(), *written_counts);
    // Bosses are compared in order. The players and guilds of a pass have no promised order until
    // order_player_summaries and order_guild_summaries sort them, so those are matched by key.
    EXPECT_EQ(pass->bosses, *written_bosses);

    auto fast_players = by_key(pass->players, [](const auto& p) { return p.account; });
    auto slow_players = by_key(*written_players, [](const auto& p) { return p.account; });
    // Has to hold before the loop, which walks only the written rows: an extra account in the pass
    // would otherwise go unnoticed. An account missing from the pass makes operator[] insert a
    // default row, which then fails the comparison.
    ASSERT_EQ(fast_players.size(), slow_players.size());
    for (const auto& [account, row] : slow_players) expect_same_player(fast_players[account], row);

    auto fast_guilds = by_key(pass->guilds, [](const auto& g) { return g.guild_id; });
    EXPECT_EQ(fast_guilds, by_key(*written_guilds, [](const auto& g) { return g.guild_id; }));

    // Asks the finished pass for the detail of every boss found, while the written form runs a new
    // query for each one.
    for (const auto& boss : *written_bosses) {
      SCOPED_TRACE(boss.log_id);
      auto written = run_boss_detail(db, written_where, written_binds, boss.log_id);
      // Two levels are checked: the outer one says that the query ran, the inner one that the boss
      // had logs under this filter.
      ASSERT_TRUE(written && *written);
      auto fast = pass->boss_detail(boss.log_id);
      ASSERT_TRUE(fast.has_value());
      EXPECT_EQ(fast->boss, (*written)->boss);
      // Compares the order without the case of letters, then the complete rows by account.
      EXPECT_EQ(boss_player_order(fast->players), boss_player_order((*written)->players));
      EXPECT_EQ(by_key(fast->players, [](const auto& p) { return p.account; }),
                by_key((*written)->players, [](const auto& p) { return p.account; }));
    }
    // No log has this id. The written query must succeed and return nothing, and the pass must
    // have no detail either.
    auto missing = run_boss_detail(db, written_where, written_binds, 424242);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->has_value());
    EXPECT_FALSE(pass->boss_detail(424242).has_value());
  }

  // Orders and pages, from the kept lists as the commands take them.
  auto pass = run_summary_pass(db, where, binds);
  ASSERT_TRUE(pass.has_value());
  // The pages include the edges: an offset without a limit, a limit of 0, and negative values.
  // SQLite takes a negative LIMIT as no limit and a negative OFFSET as 0, and the paging of the
  // kept lists must come out the same as the written statement's.
  const json pagings[] = {json::object(), {{"limit", 3}}, {{"limit", 2}, {"offset", 1}}, {{"offset", 2}},
                          {{"limit", 0}},  {{"limit", -1}, {"offset", -4}}};
  for (const auto& paging : pagings) {
    for (bool desc : {false, true}) {
      for (const char* sort : kPlayerSorts) {
        // A copy keeps the filter and changes only order and page. The pass was made once from the
        // filter alone and serves each of these combinations.
        LocalLogsQueryParams p = params;
        p.sort_by = sort;
        p.sort_desc = desc;
        // An absent key must become nullopt and not 0, because a limit of 0 asks for an empty
        // page.
        p.limit = paging.contains("limit") ? std::optional<std::int64_t>(paging["limit"]) : std::nullopt;
        p.offset = paging.contains("offset") ? std::optional<std::int64_t>(paging["offset"]) : std::nullopt;
        SCOPED_TRACE(fmt::format("{} {} {}", sort, desc, paging.dump()));
        auto written = run_player_summaries(db, player_summaries_statement(p));
        ASSERT_TRUE(written.has_value());
        // Only the order texts are compared here, since the values were checked above. Paging
        // before sorting, or a different tie-break, would show up as other rows on the page.
        EXPECT_EQ(player_order(order_player_summaries(pass->players, p), p), player_order(*written, p));
      }
      for (const char* sort : kGuildSorts) {
        LocalLogsQueryParams p = params;
        p.sort_by = sort;
        p.sort_desc = desc;
        p.limit = paging.contains("limit") ? std::optional<std::int64_t>(paging["limit"]) : std::nullopt;
        p.offset = paging.contains("offset") ? std::optional<std::int64_t>(paging["offset"]) : std::nullopt;
        SCOPED_TRACE(fmt::format("{} {} {}", sort, desc, paging.dump()));
        // The guild lists go through the same combinations, with their own sort keys and
        // tie-break.
        auto written = run_guild_summaries(db, guild_summaries_statement(p));
        ASSERT_TRUE(written.has_value());
        EXPECT_EQ(guild_order(order_guild_summaries(pass->guilds, p), p), guild_order(*written, p));
      }
    }
  }
}

// Adds a patch and a group to the edge rows, so that the patchId and groups filters have something
// to match.
class EdgeLibrary : public testing::PipelineApp {
 public:
  EdgeLibrary() {
    exec(kEdgeLibrary);
    // Patches already present are removed first, so patch 1 is the one defined here. Its range of
    // 0 to 4500 takes in the start times of logs 1 to 4 (1000 to 4000) and leaves out the later
    // ones. The group needs one member present, and Cy.5 plays in logs 3 and 4 only.
    exec(R"(DELETE FROM patches;
      INSERT INTO patches (patch_id, name, from_date, until_date, min_game_build, disabled) VALUES
        (1, 'Era 1', 0, 4500, 150, 0);
      INSERT INTO groups (group_id, name, min_players, guild_id) VALUES (1, 'Static', 1, NULL);
      INSERT INTO group_members (group_id, account_name) VALUES (1, 'Cy.5');)");
    // Has to follow the inserts: group matches are computed for the paths and members that exist
    // at this moment.
    recompute();
  }
  // Collects all paths before the matches are computed, so the statement has run to its end by the
  // time the recomputation starts.
  void recompute() {
    std::vector<std::string> paths;
    auto stmt = db().prepare("SELECT path FROM evtcs");
    while (*stmt->step()) paths.push_back(stmt->column_text(0));
    EXPECT_TRUE(groups::recompute_matches_for_paths(db(), paths).has_value());
  }
};

TEST(SummaryForms, PassEqualsTheWrittenStatementsOnEdgeCases) {
  EdgeLibrary lib;
  for (const char* text : kFilters) {
    SCOPED_TRACE(text);
    expect_same_summaries(lib.db(), filter(text));
  }
}

// Runs the same filters on the library that the command tests use, whose guilds, tags and bosses
// differ from those of the edge library.
TEST(SummaryForms, PassEqualsTheWrittenStatementsOnTheSmallLibrary) {
  testing::SmallLibrary lib;
  for (const char* text : kFilters) {
    SCOPED_TRACE(text);
    expect_same_summaries(lib.db(), filter(text));
  }
}

TEST(SummaryForms, PassEqualsTheWrittenStatementsOnAGeneratedLibrary) {
  testing::PipelineApp lib;
  tools::LibraryOptions options;
  options.logs = 300;
  options.accounts = 120;
  ASSERT_TRUE(tools::generate_library(lib.db(), options).has_value());
  // Gives the recording account a second character in every fifth row of evtcs that has a hash and
  // a recorder, so logs and player rows no longer count the same. The new rows have no profession
  // and a damage of 0.1, which binary fractions cannot hold exactly. The last row belongs to no
  // log and must not appear in any summary.
  lib.exec(R"(
    INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, boon_type, power_damage)
      SELECT hash, recorded_account_by, 'Second ' || rowid, NULL, 30328, 0.1 FROM evtcs
      WHERE hash IS NOT NULL AND rowid % 5 = 0 AND recorded_account_by IS NOT NULL;
    INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id) VALUES ('deleted', 'Orphan.1', 'o', 1);
  )");
  // The generated ids are not known in advance. Ordering by count puts the most frequent boss, tag
  // and account first, so the filters built from them match many logs and not just one.
  auto one = [&](const char* sql) { return lib.text(sql); };
  const std::string boss = one("SELECT log_id FROM evtcs WHERE log_id IS NOT NULL GROUP BY log_id ORDER BY COUNT(*) DESC");
  const std::string tag = one("SELECT tag_id FROM evtc_tags GROUP BY tag_id ORDER BY COUNT(*) DESC");
  const std::string account = one("SELECT account FROM evtc_players GROUP BY account ORDER BY COUNT(*) DESC");
  // Doubled braces are how fmt writes a single one. The query takes only the first four characters
  // of the account, so it can match other accounts as well.
  const std::string filters[] = {
      "{}",
      fmt::format(R"({{"bosses":[{}]}})", boss),
      fmt::format(R"({{"tag":"{}"}})", tag),
      R"({"status":"parsed","result":["success"]})",
      fmt::format(R"({{"query":"{}"}})", account.substr(0, 4)),
      R"({"dateFrom":"2021-01-01","dateTo":"2021-03-31"})",
  };
  for (const auto& text : filters) {
    SCOPED_TRACE(text);
    expect_same_summaries(lib.db(), filter(text.c_str()));
  }
}

// The damage sums of the cancelling-damage logs are the written statement's
// to the last bit on the running SQLite, whichever way the pass reads.
TEST(SummaryForms, PassDamageSumsEqualTheWrittenStatementToTheLastBit) {
  testing::PipelineApp lib;
  // Large values that cancel make the rounding visible. In doubles, 1e16 + 1 - 1e16 gives 0 when
  // added plainly and 1 when the lost part is carried along, so a pass that added in another way
  // would differ here.
  testing::add_cancelling_damage_logs(lib.db());
  const auto params = filter("{}");
  auto written = run_player_summaries(lib.db(), player_summaries_statement(params));
  // All the added rows belong to one account, so front() is the whole result on both sides.
  ASSERT_TRUE(written.has_value() && written->size() == 1u);
  const auto written_json = serialize_player_summary(written->front());
  std::vector<SqlParam> binds;
  const std::string where = build_fast_log_filter_clause(params, binds);
  Readers readers(lib.db().path());
  for (const Way& way : kWays) {
    SCOPED_TRACE(way.name);
    PassReaders options = way.readers ? readers.options(way.piece) : PassReaders{};
    options.logs_per_piece = options.rowids_per_piece = way.piece;
    auto pass = run_summary_pass(lib.db(), where, binds, way.read, options);
    ASSERT_TRUE(pass.has_value()) << pass.error().message;
    ASSERT_EQ(pass->players.size(), 1u);
    const auto pass_json = serialize_player_summary(pass->players.front());
    for (const auto& column : testing::kCancellingDamage) {
      // Compares without a tolerance, unlike expect_same_player, because the way of adding is what
      // this test is about.
      EXPECT_EQ(pass_json[column.name], written_json[column.name]) << column.name;
      // SQLite builds differ in whether SUM compensates for rounding. The expected sum is chosen
      // by what the running library does, so two equally wrong results cannot pass by agreeing
      // with each other.
      EXPECT_EQ(pass_json[column.name].get<double>(), column.sum(sqlite::sum_is_compensated())) << column.name;
    }
  }
}

TEST(SummaryForms, PlayerRowsAreSoughtNeverScanned) {
  EdgeLibrary lib;
  struct Case {
    PassRead read;
    const char* plan;
  };
  // Log by log on the hash index; in table order by a rowid range, so that
  // readers share the table out.
  const Case cases[] = {
      {PassRead::kByLog, "SEARCH ep USING INDEX idx_evtc_players_evtc_hash (evtc_hash=?)"},
      {PassRead::kAllRows, "SEARCH ep USING INTEGER PRIMARY KEY (rowid>? AND rowid<?)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plan);
    // Explains the statement that the pass itself uses. EXPLAIN QUERY PLAN needs no values bound
    // to its parameters.
    auto stmt = lib.db().prepare_uncached("EXPLAIN QUERY PLAN " + summary_pass_players_sql(c.read));
    ASSERT_TRUE(stmt.has_value());
    std::string plan;
    while (*stmt->step()) plan += stmt->column_text(3) + "\n";
    EXPECT_NE(plan.find(c.plan), std::string::npos) << plan;
    // Excludes a full scan of any table in the statement, not just of the player rows.
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
  }
}

// Readers of another state of the database must not take part: here they
// read a copy of the library without player rows. While the data version stays they do (and
// the players are missing); when it moves between the reads that open
// their transactions, the pass reads on its own connection alone. (Pieces
// of one log or rowid go to every reader in turn.)
TEST(SummaryForms, ReadersAreLeftOutWhenACommitMayHaveComeBetween) {
  EdgeLibrary lib;
  const auto other = lib.data_dir() / "other.db";
  // VACUUM INTO writes a complete copy to a new file, so the two databases differ only by the
  // delete that follows.
  lib.exec(fmt::format("VACUUM INTO '{}'", other.string()));
  {
    // The inner block closes this connection once the delete is done, before the readers open the
    // file.
    auto copy = sqlite::Connection::open(other);
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->exec("DELETE FROM evtc_players").has_value());
  }
  Readers readers(other);
  std::vector<SqlParam> binds;
  const std::string where = build_fast_log_filter_clause(filter("{}"), binds);
  // The reference: without options, the pass reads everything on its own connection.
  auto alone = run_summary_pass(lib.db(), where, binds, PassRead::kAllRows);
  ASSERT_TRUE(alone.has_value());
  // Without this, two empty results would be equal and the comparison below would mean nothing.
  ASSERT_FALSE(alone->players.empty());
  for (bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "version moves" : "version stays");
    PassReaders options = readers.options(1);
    std::int64_t version = 0;
    // Replaces the watcher with a number under the test's control. While moving, each call gives a
    // new value (1, 2, 3), so any two reads differ; otherwise it stays 0.
    options.data_version = [&]() -> Result<DataVersion> { return DataVersion{0, moving ? ++version : version}; };
    for (PassRead read : {PassRead::kByLog, PassRead::kAllRows}) {
      auto pass = run_summary_pass(lib.db(), where, binds, read, options);
      ASSERT_TRUE(pass.has_value()) << pass.error().message;
      // Checks both directions. With a moving version the result must equal the reference, and
      // with a steady one it must differ, which proves that the readers really took part.
      EXPECT_EQ(pass->players.size() == alone->players.size(), moving);
      EXPECT_EQ(pass->counts() == alone->counts(), moving);
    }
  }
}

// The boss detail comes from the filter's pass when one is kept, else from
// a pass over that boss's logs alone: both answer what the filter's whole
// pass answers, also for a boss the filter leaves out or that has no logs.
TEST(SummaryForms, BossDetailEqualsTheDetailOfTheFiltersPass) {
  EdgeLibrary lib;
  const char* const filters[] = {"{}", R"({"tag":"t1"})", R"({"bosses":[10,30]})", R"({"bosses":[20]})",
                                 R"({"result":["success"]})", R"({"status":"parsed"})"};
  for (const char* text : filters) {
    // Boss 999 has no logs at all, and 10, 20 and 30 are each left out by at least one filter, so
    // absent details are covered as well.
    for (std::int64_t boss : {10, 20, 30, 999}) {
      SCOPED_TRACE(fmt::format("{} boss {}", text, boss));
      const auto params = filter(text);
      std::vector<SqlParam> binds;
      const std::string where = build_fast_log_filter_clause(params, binds);
      auto pass = run_summary_pass(lib.db(), where, binds);
      ASSERT_TRUE(pass.has_value());
      auto detail = pass->boss_detail(boss);
      // The command answers a boss without logs with JSON null, so a missing detail is expected as
      // that text.
      const std::string expected = detail ? serialize_boss_detail(*detail).dump() : std::string("null");
      const json args = {{"logId", boss}, {"params", json::parse(text)}};
      // Changes a column that no summary shows. The expected text stays valid, but the library has
      // changed, so the next call cannot use an earlier pass and has to read that boss's logs
      // alone.
      lib.exec("UPDATE evtcs SET retry_count = retry_count + 1 WHERE path = '/e/9'");  // nothing kept
      auto alone = lib.call("local_logs_summary_boss_detail", args);
      ASSERT_TRUE(alone.has_value()) << alone.error().message;
      EXPECT_EQ(alone->dump(), expected);
      // Asking for the counts with the same params makes the commands keep a pass for this filter,
      // which the second detail call can then use.
      ASSERT_TRUE(lib.call("local_logs_summary_counts", {{"params", json::parse(text)}}).has_value());
      auto kept = lib.call("local_logs_summary_boss_detail", args);
      ASSERT_TRUE(kept.has_value()) << kept.error().message;
      EXPECT_EQ(kept->dump(), expected);
    }
  }
}

// The commands keep a pass while nothing changes; every change to the logs,
// their players, guild names or tags gives the answer a fresh run gives.
TEST(SummaryForms, AChangedLibraryIsNeverAnsweredFromAKeptPass) {
  EdgeLibrary lib;
  // Joins the answers of five commands into one text, so a single comparison covers everything
  // that could come from a kept pass.
  auto answers = [&](const json& params) {
    std::string out;
    for (const char* command : {"local_logs_summary_players", "local_logs_summary_guilds",
                                "local_logs_summary_bosses", "local_logs_summary_counts"}) {
      auto answer = lib.call(command, {{"params", params}});
      EXPECT_TRUE(answer.has_value());
      out += answer->dump() + "\n";
    }
    auto detail = lib.call("local_logs_summary_boss_detail", {{"logId", 10}, {"params", params}});
    EXPECT_TRUE(detail.has_value());
    return out + detail->dump();
  };
  // Builds the same text from a new pass on the test's own connection, without going through the
  // commands. The parts and line breaks must follow the order in `answers`, or equal data would
  // compare as different.
  auto fresh = [&](const json& params) {
    auto p = filter(params.dump().c_str());
    std::vector<SqlParam> binds;
    const std::string where = build_fast_log_filter_clause(p, binds);
    auto pass = run_summary_pass(lib.db(), where, binds);
    EXPECT_TRUE(pass.has_value());
    std::string out;
    OrderedJson players = OrderedJson::array(), guilds = OrderedJson::array(), bosses = OrderedJson::array();
    // The lists are sorted here as the commands sort them; without this the players and guilds
    // would have no promised order.
    for (const auto& row : order_player_summaries(pass->players, p)) players.push_back(serialize_player_summary(row));
    for (const auto& row : order_guild_summaries(pass->guilds, p)) guilds.push_back(serialize_guild_summary(row));
    for (const auto& row : pass->bosses) bosses.push_back(serialize_boss_summary(row));
    auto detail = pass->boss_detail(10);
    return players.dump() + "\n" + guilds.dump() + "\n" + bosses.dump() + "\n" +
           serialize_summary_counts(pass->counts()).dump() + "\n" +
           (detail ? serialize_boss_detail(*detail).dump() : std::string("null"));
  };
  const json tagged = {{"tag", "t1"}};
  // The changes add up and their order matters: the second one tags the log that the first one
  // inserts. Two of them touch only `guilds`, G2 getting a name and G3 its first row, so a kept
  // pass has to be dropped even when no log or player row has changed.
  const char* changes[] = {
      "INSERT INTO evtcs (path, hash, status, log_id, duration_ms, success) VALUES ('/n/1', 'n1', 'parsed', 10, 1, 1);"
      "INSERT INTO evtc_players (evtc_hash, account, character_name, guild_id, is_dps) VALUES"
      " ('n1', 'New.1', 'n', 'G2', 1);",
      "INSERT INTO evtc_tags (path, tag_id) VALUES ('/n/1', 't1');",
      "UPDATE guilds SET name = 'Aardvark', tag = 'AA' WHERE guild_id = 'G2';",
      "DELETE FROM evtc_tags WHERE path = '/e/1';",
      "DELETE FROM evtcs WHERE path = '/e/4';",
      "UPDATE evtcs SET success = 0 WHERE path = '/e/3';",
      "INSERT INTO guilds (guild_id, name, tag, status) VALUES ('G3', 'Third', 'T3', 'fetched');",
  };
  for (const json& params : {json::object(), tagged}) {
    // Compares once on the untouched library, so a failure further down points to a change and not
    // to the setup.
    EXPECT_EQ(answers(params), fresh(params));
  }
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    // Makes sure a pass for this filter exists before the change; otherwise the answer after it
    // would be a new one in any case and would show nothing.
    const std::string before = answers(tagged);
    EXPECT_EQ(answers(tagged), before);  // kept
    lib.exec(change);
    // Compares with and without the tag, because a change can alter one filter's answer and leave
    // the other's as it was.
    for (const json& params : {json::object(), tagged}) {
      EXPECT_EQ(answers(params), fresh(params)) << params.dump();
    }
  }
}

}  // namespace
}  // namespace brenk::local_logs
