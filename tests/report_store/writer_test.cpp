// tests/report_store/writer_test.cpp
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_db/app_db.h"
#include "report_store/detail/prepared_report.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::report_store::detail {
namespace {

using nlohmann::json;

// Runs report storing end to end against a real SQLite file: a JSON document is parsed, turned
// into a prepared report, written by write_report, and the tables are then read back with plain
// SQL. The fixture makes a migrated database with one evtcs row in status 'processing', and its
// store() helper writes to that row's path, so several stores in one test update the same report.
// kNow stands in for the current time, which keeps the 24-hour upload window fixed. The later
// tests break a statement with a trigger, hold the write lock from a second connection, or write
// from several threads.
constexpr std::int64_t kNow = 1718216130;  // 2024-06-12 18:15:30 UTC
// Two distinct halves of 32 characters, so a test can tell hash_lower_bound from hash_upper_bound:
// swapped halves would show up as b's before a's.
const std::string kHash = std::string(32, 'a') + std::string(32, 'b');

// Uses EXPECT rather than ASSERT because gtest's fatal checks need a void function. A parse
// failure is recorded and the test goes on with an empty log.
ei_json::JsonLog parse(const json& document) {
  auto log = ei_json::parse_json_log(document.dump());
  EXPECT_TRUE(log) << log.error().message;
  return log ? std::move(log).value() : ei_json::JsonLog{};
}

json player(const std::string& account, const std::string& name, const std::string& profession,
            const std::string& guild = "") {
  // The braces around dps matter: they build an array holding one object. One pair fewer would
  // make dpsAll a bare object.
  return {{"account", account}, {"name", name}, {"profession", profession}, {"guildID", guild},
          {"dpsAll", {{{"dps", 1234.5}}}}};
}

class ReportWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.emplace(open(app_db::connection_pragmas()));
    ASSERT_TRUE(app_db::apply_migrations(*db_));
    // The evtcs row has to exist before a store: the tests look for its status and columns to
    // change, and several count on starting from 'processing'.
    exec("INSERT INTO evtcs (path, status) VALUES ('/logs/a.zevtc', 'processing')");
  }

  // Opens a further connection to the same file, with setup statements chosen by the caller. The
  // locking tests use this to get connections that wait for different lengths of time.
  sqlite::Connection open(std::vector<std::string> setup) {
    auto opened = sqlite::Connection::open(dir_ / "brenk.db", {true, false, std::move(setup)});
    EXPECT_TRUE(opened) << opened.error().message;
    return std::move(opened).value();
  }

  // ASSERT leaves only this helper, not the calling test, so a failed setup statement is reported
  // but the lines after it still run.
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql << ": " << db_->last_error(); }

  // Returns the first column of the first row. The query must yield a row, which is why the tests
  // wrap lists in group_concat or COUNT. SQL NULL comes back as the word "NULL", so a missing
  // value differs from an empty string.
  std::string text(const std::string& sql) {
    auto stmt = db_->prepare_uncached(sql);
    EXPECT_TRUE(stmt) << sql;
    auto row = stmt->step();
    EXPECT_TRUE(row && *row) << sql;
    return stmt->is_null(0) ? "NULL" : stmt->column_text(0);
  }

  Result<StoreOutcome> store(const json& document, bool upload_on = false,
                             std::optional<std::string> html = std::nullopt,
                             std::optional<std::string> json_path = std::nullopt) {
    // Preparing gets no connection, and the database is reached only in write_report. Tests that
    // need another connection or path call these two steps themselves.
    auto report = prepare_report("/logs/a.zevtc", kHash, parse(document), std::move(html), std::move(json_path),
                                 upload_on, kNow);
    return write_report(*db_, report);
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

TEST_F(ReportWriter, StoresPlayersGuildsAndColumns) {
  // One guild is already fetched and the other is unknown, so the same store shows both a guild
  // left alone and a guild newly added as pending.
  exec("INSERT INTO guilds (guild_id, name, status) VALUES ('G-FETCHED', 'Known', 'fetched')");
  // The group needs two members present. Both are in the document, so it matches only if the
  // account names are compared without the leading colon.
  exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'Roster', 2)");
  exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'Me.1234'), (1, 'You.5678')");
  // The values are chosen to need conversion. The start 22:52:38 +02:00 is 20:52:38 UTC, or
  // 1587502358, and the end is 1587502585, which is 227 seconds later and agrees with durationMS.
  // The third player is the first one again once the blank and the colon are removed.
  json document = {
      {"eiLogID", 15438},
      {"arcVersion", "20200414"},
      {"arcRevision", 1},
      {"timeStartStd", "2020-04-21 22:52:38 +02:00"},
      {"timeEndStd", "2020-04-21T20:56:25Z"},
      {"recordedAccountBy", ":Me.1234"},
      {"recordedBy", "Me"},
      {"gW2Build", 103340},
      {"durationMS", 227000},
      {"success", true},
      {"isCM", true},
      {"eliteInsightsVersion", "3.1.0.0"},
      {"targets", {{{"healthPercentBurned", 100.0}}}},
      {"players",
       {player(":Me.1234", "Me", "Firebrand", "G-NEW"), player("You.5678", "You", "Virtuoso", "G-FETCHED"),
        player(" :Me.1234", "Me again", "Weaver")}},
  };
  auto outcome = store(document, false, "/out/a.html", "/out/a.json.gz");
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_FALSE(outcome->upload_queued);
  EXPECT_TRUE(outcome->guilds_seeded);

  // Two rows come from three players: " :Me.1234" becomes Me.1234, and the earlier entry wins, so
  // profession 25 (Firebrand) and G-NEW stay instead of the Weaver's values. The sorted subquery
  // gives the rows a fixed order.
  EXPECT_EQ(text("SELECT group_concat(account || '/' || profession_id || '/' || guild_id, ' ') FROM "
                 "(SELECT * FROM evtc_players ORDER BY account)"),
            "Me.1234/25/G-NEW You.5678/28/G-FETCHED");
  EXPECT_EQ(text("SELECT group_concat(guild_id || '=' || status, ' ') FROM (SELECT * FROM guilds ORDER BY guild_id)"),
            "G-FETCHED=fetched G-NEW=pending");
  // In SQLite, joining a NULL with || makes the whole result NULL, so this one comparison also
  // proves that none of the listed columns was left empty. The health is what remains, 100 - 100.0
  // burned = 0.0, and player_count is 2 because the repeated account counts once.
  EXPECT_EQ(text("SELECT status || '|' || hash_lower_bound || '|' || hash_upper_bound || '|' || log_id || '|' || "
                 "start_time_unix || '|' || end_time_unix || '|' || arc_build || '|' || difficulty_id || '|' || "
                 "gw2_build || '|' || recorded_account_by || '|' || recorder_profession_id || '|' || recorder_dps "
                 "|| '|' || encounter_health_percent || '|' || elite_insights_version || '|' || duration_ms || '|' "
                 "|| success || '|' || player_count || '|' || html_path || '|' || json_path FROM evtcs"),
            "parsed|" + std::string(32, 'a') + "|" + std::string(32, 'b') +
                "|15438|1587502358|1587502585|20200414-1|1|103340|:Me.1234|25|1234.5|0.0|3.1.0.0|227000|1|2|"
                "/out/a.html|/out/a.json.gz");
  EXPECT_EQ(text("SELECT hash = '" + kHash + "' AND last_error IS NULL FROM evtcs"), "1");
  // The recorded account is stored as written (trimmed only); the group's
  // matches were recomputed with the report.
  EXPECT_EQ(text("SELECT group_concat(path || ':' || label) FROM evtc_group_matches"), "/logs/a.zevtc:Roster");
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_group_match_state"), "1");
}

TEST_F(ReportWriter, StoringAgainKeepsWhatTheNewReportLacks) {
  // Fills columns with values that the reports below do not supply, so each later check can tell a
  // kept value from an overwritten or cleared one.
  exec("UPDATE evtcs SET arc_build = 'old-7', recorder_profession_id = 9, recorder_dps = 5.5, "
       "recorder_is_commander = 1, encounter_health_percent = 12.0, html_path = '/h', json_path = '/j'");
  // This report names no recorder, yet the recorder's 9 and 5.5 give way to the player's 25 and
  // 1234.5, as the last check of the test shows.
  json first = {{"players", {player("Me.1234", "Me", "Firebrand")}}};
  ASSERT_TRUE(store(first));
  EXPECT_EQ(text("SELECT profession_id FROM evtc_players"), "25");

  // Unknown profession now: the one stored before stays.
  json second = {{"arcVersion", "   "}, {"players", {player("Me.1234", "Me", "Nothing")}}};
  ASSERT_TRUE(store(second));
  EXPECT_EQ(text("SELECT profession_id FROM evtc_players"), "25");
  EXPECT_EQ(text("SELECT arc_build FROM evtcs"), "old-7");

  // No players: rows go, the recorder's profession and dps stay, the flag is
  // cleared; no targets clears the health; unkept outputs clear the paths.
  ASSERT_TRUE(store(json::object()));
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_players"), "0");
  EXPECT_EQ(text("SELECT player_count || '|' || recorder_profession_id || '|' || recorder_dps || '|' || "
                 "recorder_is_commander || '|' || ifnull(encounter_health_percent, 'NULL') || '|' || "
                 "ifnull(html_path, 'NULL') || '|' || ifnull(json_path, 'NULL') FROM evtcs"),
            "0|25|1234.5|0|NULL|NULL|NULL");
}

TEST_F(ReportWriter, NextStatusFollowsUploadSettingsAndStartTime) {
  struct Case {
    const char* name;
    bool upload_on;
    std::string start;
    std::string status;
  };
  // kNow is 2024-06-12 18:15:30 UTC, so the limit is 18:15:30 the day before, and a start exactly
  // on it still counts as recent. A start time that cannot be parsed is not treated as recent.
  // With uploads off, even a start 15 minutes ago ends as parsed.
  const Case cases[] = {
      {"23 hours ago", true, "2024-06-11T19:15:30Z", "upload_queued"},
      {"exactly 24 hours ago", true, "2024-06-11T18:15:30Z", "upload_queued"},
      {"25 hours ago", true, "2024-06-11T17:15:30Z", "parsed"},
      {"no start time", true, "yesterday", "parsed"},
      {"uploads off", false, "2024-06-12T18:00:00Z", "parsed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one row, so the third one also shows that a report can go from upload_queued
    // back to parsed.
    auto outcome = store({{"timeStartStd", c.start}}, c.upload_on);
    ASSERT_TRUE(outcome) << outcome.error().message;
    // The returned flag and the stored status must agree, since a caller learns from the flag
    // alone that an upload is waiting.
    EXPECT_EQ(outcome->upload_queued, c.status == "upload_queued");
    EXPECT_EQ(text("SELECT status FROM evtcs"), c.status);
  }
}

TEST_F(ReportWriter, FailedStatementRollsEverythingBack) {
  ASSERT_TRUE(store({{"players", {player("Old.1", "Old", "Mesmer")}}}));
  // The first store left the row as parsed. Resetting it makes a status written by the failed
  // store visible.
  exec("UPDATE evtcs SET status = 'processing'");
  // The trigger is made after the first store and fires when the guild is inserted. RAISE(ABORT)
  // undoes just that statement, so the rest of the report goes away only if the writer rolls back
  // its transaction.
  exec("CREATE TRIGGER refuse_guild BEFORE INSERT ON guilds BEGIN SELECT RAISE(ABORT, 'guild refused'); END");
  auto failed = store({{"players", {player("New.1", "New", "Mesmer", "G-1")}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "guild refused");
  // Old.1 is still there and New.1 is not, so the replacement of the player rows was undone
  // together with the guild.
  EXPECT_EQ(text("SELECT group_concat(account) FROM evtc_players"), "Old.1");
  EXPECT_EQ(text("SELECT status FROM evtcs"), "processing");
  // The connection is usable again: no transaction was left open.
  EXPECT_TRUE(db_->autocommit());
}

TEST_F(ReportWriter, KnownGuildsKeepFetchedAndProcessingAndGoBackToPendingFromAnyOtherStatus) {
  // Each guild has its own name and tag, so the check can also tell whether a store overwrites
  // details that are already known.
  exec("INSERT INTO guilds (guild_id, name, tag, status) VALUES ('G-PENDING', 'P', 'p', 'pending'), "
       "('G-PROCESSING', 'R', 'r', 'processing'), ('G-FETCHED', 'F', 'f', 'fetched'), "
       "('G-FAILED', 'X', 'x', 'failed')");
  auto outcome = store({{"players",
                         {player("A.1", "A", "Mesmer", "G-PENDING"), player("B.2", "B", "Mesmer", "G-PROCESSING"),
                          player("C.3", "C", "Mesmer", "G-FETCHED"), player("D.4", "D", "Mesmer", "G-FAILED")}}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(outcome->guilds_seeded);  // the guild worker is woken even when no row changed
  // Each entry reads as id, name, tag and status run together: G-FAILED=Xxpending is name X, tag
  // x, status pending. Only the failed guild changes status, and names and tags stay as they were.
  EXPECT_EQ(text("SELECT group_concat(guild_id || '=' || name || tag || status, ' ') FROM "
                 "(SELECT * FROM guilds ORDER BY guild_id)"),
            "G-FAILED=Xxpending G-FETCHED=Fffetched G-PENDING=Pppending G-PROCESSING=Rrprocessing");
}

TEST_F(ReportWriter, FailedMatchRecomputeKeepsTheEarlierMatchesButNotTheReport) {
  exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'Roster', 1)");
  exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'A.1')");
  ASSERT_TRUE(store({{"players", {player("A.1", "A", "Mesmer")}}}));
  exec("UPDATE evtcs SET status = 'processing'");
  // Blocks the match state row, which is written after the report's own transaction. The first
  // store already left one match and one state row to compare with.
  exec("CREATE TRIGGER refuse_state BEFORE INSERT ON evtc_group_match_state BEGIN SELECT RAISE(ABORT, 'state "
       "refused'); END");
  // B.2 is not in the group, so a finished recompute would leave no match. This makes the count of
  // 1 below a real sign that the old match was restored.
  auto failed = store({{"players", {player("B.2", "B", "Mesmer")}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "state refused");
  // The report itself was committed ...
  EXPECT_EQ(text("SELECT group_concat(account) FROM evtc_players"), "B.2");
  EXPECT_EQ(text("SELECT status FROM evtcs"), "parsed");
  // ... while the matches are all or nothing: the earlier ones still stand
  // with their state row, rather than a state row without its matches.
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_group_matches"), "1");
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_group_match_state"), "1");
  EXPECT_TRUE(db_->autocommit());
}

TEST_F(ReportWriter, LockedDatabaseFailsBeforeWritingAnything) {
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without any write, and holds it until the
  // ROLLBACK below.
  sqlite::Connection other = open({"PRAGMA busy_timeout = 0"});
  ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
  // Waits 20 milliseconds for the lock before giving up, which keeps the test short. The store()
  // helper is not used here because it writes through db_.
  sqlite::Connection impatient = open({"PRAGMA busy_timeout = 20"});
  auto report = prepare_report("/logs/a.zevtc", kHash, parse({{"players", {player("A.1", "A", "Mesmer")}}}),
                               std::nullopt, std::nullopt, false, kNow);
  auto failed = write_report(impatient, report);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "database is locked");
  // Gives the lock back before the fixture's connection looks at the tables, which must be as
  // SetUp left them.
  ASSERT_TRUE(other.exec("ROLLBACK"));
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_players"), "0");
  EXPECT_EQ(text("SELECT status FROM evtcs"), "processing");
}


TEST_F(ReportWriter, EightConcurrentWritersNeverSeeALockedDatabase) {
  // Eight stores at a time on connections set up as the pool's are: BEGIN
  // IMMEDIATE queues them on the busy time-out instead of failing one.
  constexpr int kWriters = 8;
  // 8 writers with 25 stores each make 200 reports, the number behind the totals at the end.
  constexpr int kStoresEach = 25;
  exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'Roster', 1)");
  // P0.1000 is in the shared player list and one member is enough, so each stored report must give
  // exactly one match.
  exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'P0.1000')");
  json players = json::array();
  for (int i = 0; i < 10; ++i) {
    // Ten accounts share the guilds G-0 to G-2, so the writers keep touching the same three guild
    // rows as well as their own reports.
    players.push_back(player(fmt::format("P{}.1000", i), "Name", "Mesmer", fmt::format("G-{}", i % 3)));
  }
  const ei_json::JsonLog report = parse({{"players", players}, {"timeStartStd", "2024-06-12 20:15:30 +02:00"}});
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kStoresEach; ++i) {
      // The rows are made before the threads start, so the threads compete only through
      // write_report.
      exec(fmt::format("INSERT INTO evtcs (path, status) VALUES ('/logs/{}-{}.zevtc', 'processing')", w, i));
    }
  }
  // One list per writer: a thread appends to its own list alone, so no mutex is needed, and the
  // lists are read after the joins.
  std::vector<std::string> errors[kWriters];
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The loop counter w is captured by value because it moves on while the thread runs. The other
    // names are captured by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, w] {
      sqlite::Connection db = open(app_db::connection_pragmas());
      for (int i = 0; i < kStoresEach; ++i) {
        // Gives each report its own 64-digit hash. As i stays below 1000, no two pairs collide: w
        // = 3 and i = 7 give 3007, which is bbf in hex after 61 zeros.
        const std::string hash = fmt::format("{:064x}", w * 1000 + i);
        auto prepared = prepare_report(fmt::format("/logs/{}-{}.zevtc", w, i), hash, report, std::nullopt,
                                       std::nullopt, false, kNow);
        auto written = write_report(db, prepared);
        if (!written) errors[w].push_back(written.error().message);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  for (int w = 0; w < kWriters; ++w) EXPECT_TRUE(errors[w].empty()) << errors[w].front();
  // SetUp's own row is still 'processing' and falls outside the filter, which leaves 200. The
  // players come to 200 * 10 = 2000.
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtcs WHERE status = 'parsed'"), std::to_string(kWriters * kStoresEach));
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_players"), std::to_string(kWriters * kStoresEach * 10));
  EXPECT_EQ(text("SELECT COUNT(*) FROM evtc_group_matches"), std::to_string(kWriters * kStoresEach));
}

}  // namespace
}  // namespace brenk::report_store::detail
