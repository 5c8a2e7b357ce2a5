// tests/local_logs/stored_log_test.cpp
// Reading stored rows into StoredLocalLog, its JSON form, row events and
// marking a log failed.
#include <cmath>

#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"
#include "testing/test_app.h"

namespace brenk::local_logs {
namespace {

using testing::TestApp;

// An App with brenk.db open, and a connection for arranging rows.
struct Fixture {
  // Declared before db, so the connection is closed before the app is torn down.
  TestApp t;
  std::optional<sqlite::Connection> db;
  Fixture() {
    // Has to come before the open below, which creates no tables itself; the tests insert into the
    // tables straight away.
    EXPECT_TRUE(app_db::init_app_db(t.app()).has_value());
    auto conn = sqlite::Connection::open(t.data_dir() / "brenk.db");
    EXPECT_TRUE(conn.has_value());
    db.emplace(std::move(*conn));
  }
  // ASSERT_TRUE returns from exec only. A failed statement marks the test as failed, but the test
  // goes on with its next line.
  void exec(std::string_view sql) { ASSERT_TRUE(db->exec(sql).has_value()) << sql; }
  // ASSERT macros cannot be used in a function that returns a value, so a failed read is recorded
  // and a default StoredLocalLog is returned. The checks after it then run on empty fields instead
  // of on an error.
  StoredLocalLog read(std::string_view path) {
    auto log = select_stored_local_log(*db, path);
    EXPECT_TRUE(log.has_value()) << (log ? "" : log.error().message);
    return log ? *log : StoredLocalLog{};
  }
};

// A result row of 32 columns: NULL everywhere except the given ones.
Result<StoredLocalLog> read_row(const std::map<int, std::string>& sql_values) {
  // An empty in-memory database is enough, because the statement selects only literals and reads
  // no table.
  auto db = sqlite::Connection::open(":memory:");
  std::string sql = "SELECT ";
  for (int c = 0; c < 32; ++c) {
    if (c > 0) sql += ", ";
    auto it = sql_values.find(c);
    // The given values are SQL text, so strings bring their own quotes: {5, "'not a number'"} puts
    // a TEXT into column 5. Column 0 is the path and gets a literal when none is given; the other
    // columns fall back to NULL.
    sql += it == sql_values.end() ? (c == 0 ? "'/p.zevtc'" : "NULL") : it->second;
    // The names c0 to c31 show up in decoding errors, which is how a test can tell the column that
    // failed.
    sql += " AS c" + std::to_string(c);
  }
  auto stmt = db->prepare(sql);
  EXPECT_TRUE(stmt.has_value());
  EXPECT_TRUE(*stmt->step());
  return read_stored_local_log(*stmt);
}

// Players are attached to a log by its hash and tags by its path, so a log that has no hash yet
// can carry tags but no players.
TEST(StoredLocalLog, DiscoveredRowWithoutHashHasNoPlayersButItsTags) {
  Fixture f;
  f.exec("INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES ('/l/a.zevtc', 'discovered', 100, 5)");
  f.exec("INSERT INTO tags (tag_id, name) VALUES ('t1', 'Raid'), ('t2', 'Night')");
  f.exec("INSERT INTO evtc_tags (path, tag_id) VALUES ('/l/a.zevtc', 't1'), ('/l/a.zevtc', 't2')");
  f.exec("INSERT INTO evtcs (path) VALUES ('/l/b.zevtc')");
  // The insert left status to the column's default, so an explicit UPDATE is needed to get a NULL,
  // which must read as "discovered".
  f.exec("UPDATE evtcs SET status = NULL WHERE path = '/l/b.zevtc'");

  const StoredLocalLog a = f.read("/l/a.zevtc");
  EXPECT_EQ(a.hash, std::nullopt);
  EXPECT_TRUE(a.players.empty());
  EXPECT_EQ(a.player_search, std::nullopt);
  EXPECT_TRUE(a.player_search_items.empty());
  // The order in which the tags are joined is not fixed, so both orders pass. Ids are joined with
  // a comma and names with a space.
  EXPECT_TRUE(a.tag_ids == "t1,t2" || a.tag_ids == "t2,t1") << a.tag_ids.value_or("-");
  EXPECT_TRUE(a.tag_search == "Raid Night" || a.tag_search == "Night Raid");
  EXPECT_EQ(a.start_time_unix, 100);

  const StoredLocalLog b = f.read("/l/b.zevtc");
  EXPECT_EQ(b.status, "discovered");
  EXPECT_FALSE(b.is_uploaded);
  EXPECT_EQ(b.tag_ids, std::nullopt);
  EXPECT_EQ(b.tag_search, std::nullopt);
}

TEST(StoredLocalLog, PlayersAndSearchTextsComeFromThePlayerRows) {
  Fixture f;
  // The instabilities are stored as JSON text in one column and are read back as a list of
  // integers.
  f.exec("INSERT INTO evtcs (path, hash, status, present_fractal_instabilities) "
         "VALUES ('/l/a.zevtc', 'h1', 'uploaded', '[54, 57]')");
  f.exec("INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, subgroup, "
         "has_commander_tag, dps) VALUES "
         "('h1', 'Alice.1234', 'Bob.5678', 1, 'g1', 2, 1, 1234.5), "
         "('h1', 'Bob.5678', '  ', NULL, NULL, NULL, 0, NULL)");
  const StoredLocalLog a = f.read("/l/a.zevtc");
  // Nothing but the status was inserted to mark the upload, so the flag follows from status
  // 'uploaded'.
  EXPECT_TRUE(a.is_uploaded);
  EXPECT_EQ(a.present_fractal_instabilities, (std::vector<int64_t>{54, 57}));
  ASSERT_EQ(a.players.size(), 2u);
  EXPECT_EQ(a.players[0].account, "Alice.1234");
  EXPECT_EQ(a.players[0].character_name, "Bob.5678");
  EXPECT_EQ(a.players[0].profession_id, 1);
  EXPECT_EQ(a.players[0].guild_id, "g1");
  EXPECT_EQ(a.players[0].subgroup, 2);
  EXPECT_TRUE(a.players[0].has_commander_tag);
  EXPECT_EQ(a.players[0].dps, 1234.5);
  EXPECT_FALSE(a.players[1].has_commander_tag);
  EXPECT_EQ(a.players[1].dps, std::nullopt);
  // An account that equals another player's character name is listed once;
  // blank names are not listed.
  EXPECT_EQ(a.player_search_items, (std::vector<std::string>{"Alice.1234", "Bob.5678"}));
  // Unlike the item list, the search text keeps repeats. The first row gives "Alice.1234
  // Bob.5678", the second gives "Bob.5678" and drops its blank name, so Bob.5678 stands there
  // twice.
  EXPECT_EQ(a.player_search, "Alice.1234 Bob.5678 Bob.5678");

  const Json j = serialize_stored_local_log(a);
  // These two keys are present even though the read fills neither: guildTag is null although the
  // first player has guild g1, and dpsAll is an empty array, not null.
  for (const auto& player : j["players"]) {
    EXPECT_TRUE(player["guildTag"].is_null());
    EXPECT_EQ(player["dpsAll"], Json::array());
  }
}

// The row must still be read when a JSON column is bad. One bad element empties the whole list
// instead of being skipped: '[54, 1.5]' gives 0 instabilities, not 1.
TEST(StoredLocalLog, UnreadableJsonColumnsBecomeEmptyLists) {
  struct Case {
    const char* name;
    std::map<int, std::string> columns;
    size_t players;
    size_t items;
    size_t instabilities;
  };
  // The unknown key "extra" must not spoil the player. The text is placed between single quotes in
  // SQL, so it may not contain one itself.
  const std::string good_player = R"({"account":"A.1","characterName":"C","professionId":3,"guildId":null,"subgroup":1,"hasCommanderTag":false,"dps":2.5,"extra":[1]})";
  // Column 23 holds the players, 22 the search items and 14 the instabilities; the three numbers
  // are the expected sizes in that order. Columns a case leaves out are NULL and must read as
  // empty lists too. 18446744073709551615 is 2^64 - 1, an integer in JSON but above the largest
  // signed 64-bit value, 9223372036854775807.
  const Case cases[] = {
      {"readable", {{23, "'[" + good_player + "]'"}, {22, "'[\"A.1\"]'"}, {14, "'[1, 2]'"}}, 1, 1, 2},
      {"array form of a player", {{23, R"('[["A.1", "C", 3, null, 1, true, null, 2.5]]')"}}, 1, 0, 0},
      {"missing account", {{23, R"('[{"characterName":"C"}]')"}}, 0, 0, 0},
      {"key given twice", {{23, R"('[{"account":"A.1","account":"B.2"}]')"}}, 0, 0, 0},
      {"commander flag null", {{23, R"('[{"account":"A.1","hasCommanderTag":null}]')"}}, 0, 0, 0},
      {"fractional profession", {{23, R"('[{"account":"A.1","professionId":1.5}]')"}}, 0, 0, 0},
      {"text after the array", {{23, "'[] x'"}, {22, "'[] 1'"}}, 0, 0, 0},
      {"whitespace around", {{23, "'  [" + good_player + "]\n'"}}, 1, 0, 0},
      {"not JSON", {{23, "'nope'"}, {22, "'nope'"}, {14, "'nope'"}}, 0, 0, 0},
      {"fraction among instabilities", {{14, "'[54, 1.5]'"}}, 0, 0, 0},
      {"instability beyond 64 bits", {{14, "'[18446744073709551615]'"}}, 0, 0, 0},
      {"search item not a text", {{22, "'[\"a\", 1]'"}}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = read_row(c.columns);
    ASSERT_TRUE(log.has_value()) << log.error().message;
    EXPECT_EQ(log->players.size(), c.players);
    EXPECT_EQ(log->player_search_items.size(), c.items);
    EXPECT_EQ(log->present_fractal_instabilities.size(), c.instabilities);
  }
}

TEST(StoredLocalLog, ColumnOfTheWrongTypeFailsTheRowAndDefaultsApply) {
  // A plain column is stricter than the JSON ones: a TEXT where an integer belongs fails the whole
  // row instead of reading as empty.
  auto bad = read_row({{5, "'not a number'"}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message,
            "error occurred while decoding column \"c5\": mismatched types; i64 is not compatible with SQL type TEXT");

  // With everything but the path NULL, the plain flags read as false, while success stays unset
  // because a log's result can be unknown.
  auto defaults = read_row({});
  ASSERT_TRUE(defaults.has_value());
  EXPECT_EQ(defaults->status, "discovered");
  EXPECT_FALSE(defaults->recorder_is_commander);
  EXPECT_FALSE(defaults->is_uploaded);
  EXPECT_EQ(defaults->success, std::nullopt);

  // Columns 9, 20 and 26 are success, the commander flag and the upload flag. The 0 in column 9
  // must give a known false, not the unset value of a NULL.
  auto flags = read_row({{9, "0"}, {20, "1"}, {26, "1"}});
  ASSERT_TRUE(flags.has_value());
  EXPECT_EQ(flags->success, false);
  EXPECT_TRUE(flags->recorder_is_commander);
  EXPECT_TRUE(flags->is_uploaded);
}

TEST(StoredLocalLog, JsonHasThe32KeysInOrderWithNullsAndFiniteNumbers) {
  StoredLocalLog log;
  log.path = "/l/a.zevtc";
  // JSON has no NaN, so a number that is not finite has to come out as null.
  log.dps = std::nan("");
  log.encounter_health_percent = 12.5;
  const Json j = serialize_stored_local_log(log);
  std::vector<std::string> keys;
  // Keys are collected in iteration order, so a key in the wrong place fails just as a missing one
  // does.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {
      "path", "hash", "hashLowerBound", "hashUpperBound", "status", "logId", "startTimeUnix", "endTimeUnix",
      "durationMs", "success", "encounterHealthPercent", "playerCount", "difficultyId", "fractalScale",
      "presentFractalInstabilities", "professionId", "dps", "gw2Build", "recordedBy", "recordedAccountBy",
      "recorderIsCommander", "players", "playerSearch", "playerSearchItems", "eliteInsightsVersion", "arcBuild",
      "isUploaded", "htmlPath", "dpsReportUrl", "lastError", "tagSearch", "tagIds"};
  EXPECT_EQ(keys, expected);
  EXPECT_TRUE(j["dps"].is_null());
  EXPECT_TRUE(j["hash"].is_null());
  EXPECT_EQ(j["encounterHealthPercent"], 12.5);
  EXPECT_EQ(j["status"], "discovered");

  StoredLocalLogPlayer p;
  p.account = "A.1";
  // One default entry is enough to see the keys of a dpsAll element, since its unset values are
  // written out too.
  p.dps_all.push_back({});
  const Json players = serialize_stored_local_log_players({p});
  std::vector<std::string> player_keys;
  for (auto it = players[0].begin(); it != players[0].end(); ++it) player_keys.push_back(it.key());
  EXPECT_EQ(player_keys, (std::vector<std::string>{"account", "characterName", "professionId", "guildId", "subgroup",
                                                   "hasCommanderTag", "guildTag", "dps", "dpsAll"}));
  EXPECT_EQ(players[0]["dpsAll"][0].size(), 14u);
  EXPECT_EQ(players[0]["dpsAll"][0].begin().key(), "dps");

  // An empty page still has both keys, with an empty array for the logs.
  EXPECT_EQ(serialize_local_logs_page({}).dump(), R"({"total":0,"logs":[]})");
}

// Only the status and the error may change: claimed_at 77 and retry_count 2 are set beforehand so
// that a reset of either would show.
TEST(MarkLogFailed, StoresTheErrorAndEmitsTheRow) {
  Fixture f;
  f.exec("INSERT INTO evtcs (path, status, claimed_at, retry_count) VALUES ('/l/a.zevtc', 'upload_queued', 77, 2)");
  // block_on waits for the asynchronous call to finish, so the row and the event can be checked
  // right after it.
  auto done = f.t.app().runtime().block_on(mark_log_failed(f.t.app(), "/l/a.zevtc", "Upload failed: 500"));
  ASSERT_TRUE(done.has_value());
  auto stmt = f.db->prepare("SELECT status, last_error, claimed_at, retry_count FROM evtcs WHERE path = '/l/a.zevtc'");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "failed");
  EXPECT_EQ(stmt->column_text(1), "Upload failed: 500");
  EXPECT_EQ(stmt->column_int64(2), 77);
  EXPECT_EQ(stmt->column_int64(3), 2);
  auto events = f.t.sink().payloads("local_logs:row_updated");
  ASSERT_EQ(events.size(), 1u);
  // The payload is the row as it stands after the update, so it already shows the new status and
  // error.
  EXPECT_EQ(events[0]["status"], "failed");
  EXPECT_EQ(events[0]["lastError"], "Upload failed: 500");

  // No row: success, nothing emitted.
  done = f.t.app().runtime().block_on(mark_log_failed(f.t.app(), "/l/none.zevtc", "x"));
  EXPECT_TRUE(done.has_value());
  // The sink still holds the event of the first call; a count of 1 therefore means the second call
  // added none.
  EXPECT_EQ(f.t.sink().count("local_logs:row_updated"), 1u);
}

// Uses TestApp directly, because Fixture would initialize the database. The call must return an
// error, unlike the call for a path without a row, which succeeds.
TEST(MarkLogFailed, FailsWithoutADatabase) {
  TestApp t;
  auto done = t.app().runtime().block_on(mark_log_failed(t.app(), "/l/a.zevtc", "x"));
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().message, "App database URL is not initialized");
}

// The payload is the bare path string, not an object. No database is opened here, so the event
// does not depend on one.
TEST(RowEvents, DeletedRowEventCarriesThePath) {
  TestApp t;
  ASSERT_TRUE(emit_row_deleted(t.app(), "/l/a.zevtc").has_value());
  auto events = t.sink().payloads("local_logs:row_deleted");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], "/l/a.zevtc");
}

}  // namespace
}  // namespace brenk::local_logs
