// tests/groups/matches_test.cpp
// get_group_matches and the recomputation of one group: what they store and
// answer, what a failure leaves, and the faster statements against the
// literal ones on a generated library.
#include <gtest/gtest.h>

#include "groups/detail/match_condition.h"
#include "groups/detail/matches.h"
#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "testing/pipeline_app.h"

namespace brenk::groups {
namespace {

using json = app::Json;
using testing::PipelineApp;

// Runs the match computation in two settings: through the get_group_matches command on a few
// hand-written logs, and through its SQL statements on a generated library. In the first, a call
// computes the requested paths that have no state row yet, stores matches and state, and answers
// from the stored rows; the tests change source rows in between to see what is read and what is
// computed again. In the second, a literal form of the rule runs first and its rows become the
// expected result for the faster statement. Query plans are checked there too, since equal rows
// say nothing about cost.
class GroupMatches : public ::testing::Test {
 protected:
  // Rows go in against the expected answer order: group 1 'beta' before group 2 'Alpha', and
  // '/l/b' before '/L/a'. An answer in insertion or id order would therefore differ. Both groups
  // have the same single member and need one player, so each parsed log matches both.
  void SetUp() override {
    p_.exec("INSERT INTO groups (group_id, name, color, min_players) VALUES (1, 'beta', '#1', 1), (2, 'Alpha', NULL, 1)");
    p_.exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'A.1'), (2, 'A.1')");
    // A log reaches its players through the hash, so '/l/new' with its NULL hash can have none.
    p_.exec("INSERT INTO evtcs (path, hash, status) VALUES ('/l/b', 'hb', 'parsed'), ('/L/a', 'ha', 'parsed'), "
            "('/l/new', NULL, 'discovered')");
    p_.exec("INSERT INTO evtc_players (evtc_hash, account, character_name) VALUES ('ha', 'A.1', 'x'), ('hb', 'A.1', 'x')");
  }
  // A failed call is recorded without ending the test and yields an empty Json value, so the
  // comparison that follows fails as well.
  app::Json matches(json paths) {
    auto answer = p_.call("get_group_matches", {{"paths", std::move(paths)}});
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message);
    return answer ? *answer : app::Json();
  }
  // The table name is pasted into the text because SQL cannot take a name as a bound parameter.
  int64_t count(const char* table) { return p_.number(std::string("SELECT COUNT(*) FROM ") + table); }
  PipelineApp p_;
};

TEST_F(GroupMatches, ComputesNewLogsOnceAndAnswersInByteAndNocaseOrder) {
  // An empty list answers with an empty array and must not leave a state row behind.
  EXPECT_EQ(matches(json::array()), json::array());
  EXPECT_EQ(count("evtc_group_match_state"), 0);

  // Five entries, two of them in the answer: the repeated '/l/b' is answered once, '/l/new' has no
  // players to match, and '/l/missing' has no log. '/L/a' comes first because 'L' is a smaller
  // byte than 'l'; within a log 'Alpha' precedes 'beta' although its id is larger.
  const app::Json answer = matches({"/l/b", "/L/a", "/l/b", "/l/new", "/l/missing"});
  // Comparing the dumped text checks the order of the keys and the explicit nulls as well as the
  // values.
  EXPECT_EQ(answer.dump(),
            R"([{"path":"/L/a","groups":[{"groupId":2,"name":"Alpha","color":null,"label":"Alpha","groupType":"roster"},)"
            R"({"groupId":1,"name":"beta","color":"#1","label":"beta","groupType":"roster"}]},)"
            R"({"path":"/l/b","groups":[{"groupId":2,"name":"Alpha","color":null,"label":"Alpha","groupType":"roster"},)"
            R"({"groupId":1,"name":"beta","color":"#1","label":"beta","groupType":"roster"}]}])");
  // Stored logs get a state row, the unparsed one too; a path without a log none.
  EXPECT_EQ(p_.text("SELECT group_concat(path, ' ') FROM (SELECT path FROM evtc_group_match_state ORDER BY path)"),
            "/L/a /l/b /l/new");

  // Computed logs are read, not computed again: a stale row stands, with the
  // group's current name beside it.
  p_.exec("UPDATE evtc_group_matches SET label = 'old' WHERE path = '/l/b' AND group_id = 1");
  p_.exec("UPDATE groups SET name = 'renamed' WHERE group_id = 1");
  // Index 1 is still group 1, because 'renamed' sorts after 'Alpha' just as 'beta' did. Its label
  // comes from the altered match row, its name from the groups table.
  EXPECT_EQ(matches({"/l/b"})[0]["groups"][1].dump(),
            R"({"groupId":1,"name":"renamed","color":"#1","label":"old","groupType":"roster"})");
}

TEST_F(GroupMatches, AFailedComputationLeavesNoPathHalfComputed) {
  // The trigger refuses the state row of '/l/b' alone. ABORT undoes just the statement that raised
  // it, so anything earlier statements wrote for '/L/a' would remain unless the whole call is
  // rolled back.
  p_.exec("CREATE TRIGGER refuse BEFORE INSERT ON evtc_group_match_state WHEN NEW.path = '/l/b' "
          "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = p_.call("get_group_matches", {{"paths", {"/L/a", "/l/b"}}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "refused");
  // Both tables must be empty: a state row without its matches would let the log pass for computed
  // and hide it from later calls.
  EXPECT_EQ(count("evtc_group_matches"), 0);
  EXPECT_EQ(count("evtc_group_match_state"), 0);
  p_.exec("DROP TRIGGER refuse");
  // With the trigger gone the same request succeeds for both logs, so the failed call left no mark
  // that keeps either from being computed.
  EXPECT_EQ(matches({"/L/a", "/l/b"}).size(), 2u);
}

TEST_F(GroupMatches, RecomputingOneGroupReplacesOnlyItsRows) {
  // Stores four rows, two groups for each of two logs, before the source rows change underneath
  // them.
  matches({"/L/a", "/l/b"});
  p_.exec("DELETE FROM evtc_players WHERE evtc_hash = 'hb'");
  p_.exec("INSERT INTO groups (group_id, name, min_players) VALUES (3, 'fresh', 1)");
  p_.exec("INSERT INTO group_members (group_id, account_name) VALUES (3, 'A.1')");
  // Group 1 loses '/l/b', whose players are gone, and keeps '/L/a'. Group 3 is new and gains
  // '/L/a'. Id 99 has no group, which counts as success and writes nothing.
  ASSERT_TRUE(recompute_group_matches(p_.db(), 1));
  ASSERT_TRUE(recompute_group_matches(p_.db(), 3));
  ASSERT_TRUE(recompute_group_matches(p_.db(), 99));
  // '/l/b:2' shows the narrow scope: that log has no players left for group 2 either, but group 2
  // was not recomputed.
  EXPECT_EQ(p_.text("SELECT group_concat(m, ' ') FROM (SELECT path || ':' || group_id AS m FROM evtc_group_matches "
                    "ORDER BY path, group_id)"),
            "/L/a:1 /L/a:2 /L/a:3 /l/b:2");
}

// A generated library with groups of every kind; the built statements must
// give the literal statements' rows.
class GroupMatchForms : public ::testing::Test {
 protected:
  // The fatal ASSERT macros need a function that returns void, which is why the connection is
  // opened here. Migrations run before the generator, which needs the tables.
  void SetUp() override {
    auto opened = sqlite::Connection::open(dir_ / "brenk.db", {true, false, app_db::connection_pragmas()});
    ASSERT_TRUE(opened);
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(app_db::apply_migrations(*db_));
    tools::LibraryOptions options;
    // Few accounts and guilds for 600 logs let the same players meet often, so that groups asking
    // for 2 or 3 of them still find matches.
    options.logs = 600;
    options.accounts = 80;
    options.guilds = 5;
    // The insert below numbers guild groups 100 + rowid, so five guilds give 101 to 105. Their
    // threshold is 1 + rowid % 3: rowid 1 needs 2 players, rowid 2 needs 3, rowid 3 needs 1.
    ASSERT_TRUE(tools::generate_library(*db_, options));
    // Roster groups over frequent accounts (one with a two-character account
    // and a member of another case), guild groups with and without a name.
    ASSERT_TRUE(db_->exec(
        "INSERT INTO groups (group_id, name, color, min_players, guild_id) "
        "SELECT 100 + rowid, 'G' || rowid, '#' || rowid, 1 + rowid % 3, guild_id FROM guilds;"
        "INSERT INTO groups (group_id, name, min_players) VALUES (200, 'R2', 2), (201, 'R1', 1), (202, 'Empty', 1);"
        "INSERT INTO group_members (group_id, account_name) SELECT 200, account FROM evtc_players "
        "GROUP BY account ORDER BY COUNT(*) DESC LIMIT 6;"
        "INSERT INTO group_members (group_id, account_name) SELECT 201, UPPER(account) FROM evtc_players LIMIT 1;"
        "INSERT INTO group_members (group_id, account_name) SELECT 201, account FROM evtc_players LIMIT 1 OFFSET 500;"
        "UPDATE guilds SET name = NULL WHERE rowid = 1;"
        "INSERT INTO evtc_players (evtc_hash, account, character_name, guild_id) "
        "SELECT evtc_hash, account, 'second', guild_id FROM evtc_players LIMIT 40;"));
  }
  // Turns each row into one text with a bar after every column and NULL spelled out: ('a', NULL)
  // becomes 'a|NULL|'. Whole results can then be compared with ==, while callers that want a
  // single column cut off the last character.
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto stmt = db_->prepare_uncached(sql);
    EXPECT_TRUE(stmt) << sql;
    if (!stmt) return out;
    while (*stmt->step()) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) row += (stmt->is_null(i) ? "NULL" : stmt->column_text(i)) + "|";
      out.push_back(row);
    }
    return out;
  }
  // Column 3 of EXPLAIN QUERY PLAN holds the readable step. Each step ends with a newline, so a
  // search for 'SCAN e' plus newline finds the alias e but not ep.
  std::string plan(const std::string& sql) {
    std::string details;
    auto stmt = db_->prepare_uncached("EXPLAIN QUERY PLAN " + sql);
    EXPECT_TRUE(stmt) << sql;
    while (stmt && *stmt->step()) details += stmt->column_text(3) + "\n";
    return details;
  }
  // Declared before db_ and so destroyed after it: the connection goes first, its directory last.
  testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

TEST_F(GroupMatchForms, OneGroupsRecomputationEqualsTheRuleOverEveryLog) {
  // Ordering by path is enough here, since the table holds one group's rows at a time.
  const std::string stored = "SELECT path, group_id, label, color, group_type FROM evtc_group_matches ORDER BY path";
  size_t roster = 0, guild = 0;
  // 101 to 105 are backed by guilds, 200 and 201 are rosters, 202 is a roster without members, and
  // 999 has no group row.
  for (int64_t group : {101, 102, 103, 104, 105, 200, 201, 202, 999}) {
    SCOPED_TRACE(group);
    // Otherwise rows of the previous group would stay and be counted into this one's result.
    ASSERT_TRUE(db_->exec("DELETE FROM evtc_group_matches"));
    auto literal = db_->prepare_uncached(detail::recompute_group_matches_literal_sql());
    ASSERT_TRUE(literal);
    literal->bind(1, group);
    ASSERT_TRUE(literal->run());
    const auto expected = rows(stored);
    // The literal rows are still in place, so the recomputation has to replace them and not add
    // its own beside them.
    ASSERT_TRUE(recompute_group_matches(*db_, group));
    EXPECT_EQ(rows(stored), expected);
    (group >= 200 ? roster : guild) += expected.size();
  }
  // Two empty results are equal too, so these floors make sure that both kinds of group had rows
  // to compare.
  EXPECT_GT(roster, 20u);
  EXPECT_GT(guild, 20u);

  // Both start from the group's own player rows, through an index.
  const std::string roster_plan = plan(std::string(detail::recompute_roster_sql()));
  EXPECT_NE(roster_plan.find("SEARCH gm USING"), std::string::npos) << roster_plan;
  EXPECT_NE(roster_plan.find("SEARCH ep USING INDEX idx_evtc_players_account (account=?)"), std::string::npos)
      << roster_plan;
  const std::string guild_plan = plan(std::string(detail::recompute_guild_sql()));
  EXPECT_NE(guild_plan.find("SEARCH ep USING INDEX idx_evtc_players_guild_id (guild_id=?)"), std::string::npos)
      << guild_plan;
  // Without a newline the search is broad on purpose: it rejects a full read under an alias that
  // begins with e, so both e and ep.
  for (const auto& p : {roster_plan, guild_plan}) EXPECT_EQ(p.find("SCAN e"), std::string::npos) << p;
}

TEST_F(GroupMatchForms, ReadsOfTheRequestedPathsEqualTheOnesWithAPlaceholderEach) {
  std::vector<std::string> paths;
  // rows ends its text with a bar, which is cut off here to get the path back.
  for (const auto& row : rows("SELECT path FROM evtcs ORDER BY hash LIMIT 150")) paths.push_back(row.substr(0, row.size() - 1));
  paths.push_back(paths[0]);
  // The list now has 152 entries: 150 logs, the first of them a second time, and one path without
  // a log.
  paths.push_back("/not/stored");
  std::vector<std::string> half(paths.begin(), paths.begin() + 60);
  // Computes 60 of the 150 logs, so that the list mixes computed and uncomputed ones.
  ASSERT_TRUE(recompute_matches_for_paths(*db_, half));

  // The same paths reach a statement in one of two ways: as a JSON array in a single parameter,
  // where the SQL stays the same for a list of any length, or with one parameter for each entry,
  // numbered from 1 as SQLite counts them.
  auto run = [&](const std::string& sql, bool one_list) {
    std::vector<std::string> out;
    auto stmt = db_->prepare_uncached(sql);
    EXPECT_TRUE(stmt);
    if (one_list) {
      stmt->bind(1, nlohmann::json(paths).dump());
    } else {
      for (size_t i = 0; i < paths.size(); ++i) stmt->bind(static_cast<int>(i + 1), paths[i]);
    }
    while (*stmt->step()) {
      std::string row;
      for (int i = 0; i < stmt->column_count(); ++i) row += (stmt->is_null(i) ? "NULL" : stmt->column_text(i)) + "|";
      out.push_back(row);
    }
    return out;
  };
  const auto uncomputed = run(detail::uncomputed_literal_sql(paths.size()), false);
  // Works on a copy. The uncomputed paths are compared without regard to order, while the stored
  // matches below are compared unsorted, so their order must agree too.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(run(std::string(detail::uncomputed_sql()), true)), sorted(uncomputed));
  // 150 logs less the 60 computed. The repeated path is among those 60, and the path without a log
  // is not reported.
  EXPECT_EQ(uncomputed.size(), 90u);
  const auto stored = run(detail::stored_matches_literal_sql(paths.size()), false);
  EXPECT_EQ(run(std::string(detail::stored_matches_sql()), true), stored);
  EXPECT_GT(stored.size(), 10u);

  // Each requested path is looked up through a key, not by reading a table.
  for (auto sql : {detail::uncomputed_sql(), detail::stored_matches_sql()}) {
    const std::string p = plan(std::string(sql));
    EXPECT_EQ(p.find("SCAN e\n"), std::string::npos) << p;
    EXPECT_EQ(p.find("SCAN egm"), std::string::npos) << p;
    // SQLite gives the name sqlite_autoindex_ to the index it builds for a primary key or unique
    // constraint, so finding it shows a lookup through a key.
    EXPECT_NE(p.find("INDEX sqlite_autoindex_"), std::string::npos) << p;
    EXPECT_NE(p.find("(path=?)"), std::string::npos) << p;
  }
}

TEST_F(GroupMatchForms, ManyLogsAtOnceGiveTheMatchesOfTheRuleForEachLog) {
  // A guild group's member rows play no part; two groups share a label but
  // for its case. Accounts are compared as SQLite compares them: a member
  // written as a blob matches only a player row written as the same blob.
  // A member row whose group id is not an integer (foreign keys off) names
  // no group.
  ASSERT_TRUE(db_->exec("INSERT INTO group_members (group_id, account_name) "
                        "SELECT 101, account FROM evtc_players GROUP BY account ORDER BY COUNT(*) DESC LIMIT 3;"
                        "INSERT INTO groups (group_id, name, min_players) VALUES (203, 'r2', 1), (204, 'Blobs', 1);"
                        "INSERT INTO group_members (group_id, account_name) SELECT 203, account_name FROM group_members "
                        "WHERE group_id = 200;"
                        "INSERT INTO group_members (group_id, account_name) SELECT 204, CAST(account_name AS BLOB) "
                        "FROM group_members WHERE group_id = 200 LIMIT 1;"
                        "INSERT INTO group_members (group_id, account_name) VALUES (204, CAST('Blob.1' AS BLOB));"
                        "INSERT INTO evtc_players (evtc_hash, account, character_name) "
                        "SELECT hash, CAST('Blob.1' AS BLOB), 'blob' FROM evtcs WHERE hash IS NOT NULL LIMIT 7;"
                        "PRAGMA foreign_keys = OFF;"
                        "INSERT INTO group_members (group_id, account_name) SELECT 'x', account_name FROM group_members "
                        "WHERE group_id = 200;"
                        "INSERT INTO group_members (group_id, account_name) SELECT 201.5, account_name FROM group_members "
                        "WHERE group_id = 200;"
                        "PRAGMA foreign_keys = ON;"
                        "INSERT INTO evtcs (path, status) VALUES ('/unhashed', 'discovered');"
                        "INSERT INTO evtc_group_matches (path, group_id, label, group_type) "
                        "SELECT path, 999, 'stale', 'roster' FROM evtcs LIMIT 30;"));
  std::vector<std::string> paths;
  // NULL sorts first in SQLite, so '/unhashed' heads the list.
  for (const auto& row : rows("SELECT path FROM evtcs ORDER BY hash")) paths.push_back(row.substr(0, row.size() - 1));
  // A repeated entry must change neither matches nor state. It stands last so that the baseline
  // below can drop it with end() - 1.
  paths.push_back(paths[3]);
  const std::string list = nlohmann::json(paths).dump();
  const std::string matches = "SELECT path, group_id, label, color, group_type FROM evtc_group_matches ORDER BY path, group_id";
  const std::string state = "SELECT path FROM evtc_group_match_state ORDER BY path";
  // The baseline is computed inside a savepoint and undone once its rows are read, so both forms
  // start from the same tables, the thirty stale rows of group 999 included.
  ASSERT_TRUE(db_->exec("SAVEPOINT literal"));
  ASSERT_TRUE(recompute_matches_for_paths(*db_, std::vector<std::string>(paths.begin(), paths.end() - 1)));
  const auto expected = rows(matches);
  const auto expected_state = rows(state);
  // ROLLBACK TO undoes the changes but keeps the savepoint open; RELEASE then removes it.
  ASSERT_TRUE(db_->exec("ROLLBACK TO literal; RELEASE literal"));
  EXPECT_GT(expected.size(), 200u);
  EXPECT_EQ(expected_state.size(), paths.size() - 1);
  // These are the seven logs that were given a player written as the blob 'Blob.1'. The group's
  // other blob member has the bytes of an account that the player rows hold as text, so it adds no
  // match. The search text spans the id and label columns.
  EXPECT_EQ(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& row) { return row.find("|204|Blobs|") != std::string::npos; }),
            7);

  // Both forms take the paths as one JSON text and share a signature, so a single loop can hold
  // them to the same baseline.
  const std::pair<const char*, Status (*)(sqlite::Connection&, std::string_view)> forms[] = {
      {"listed", recompute_matches_for_listed_paths}, {"counted", count_matches_for_listed_paths}};
  for (const auto& [name, form] : forms) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(db_->exec("SAVEPOINT form"));
    ASSERT_TRUE(form(*db_, list));
    // A stale row of group 999 left in place, or a match doubled by the repeated path, would show
    // up here.
    EXPECT_EQ(rows(matches), expected);
    EXPECT_EQ(rows(state), expected_state);
    // Without this the second form would run over the first one's result and could pass by leaving
    // it alone.
    ASSERT_TRUE(db_->exec("ROLLBACK TO form; RELEASE form"));
  }

  // Each listed log's players are read through an index on the hash; the
  // counted form reads them from the player key alone, and the guilds'
  // player rows from the guild index alone. No table is read whole.
  const std::string listed = plan(std::string(detail::recompute_listed_sql()));
  EXPECT_NE(listed.find("SEARCH ep USING INDEX idx_evtc_players_evtc_hash (evtc_hash=?)"), std::string::npos) << listed;
  EXPECT_NE(listed.find("SEARCH gm USING INDEX idx_group_members_account_name (account_name=?)"), std::string::npos)
      << listed;
  EXPECT_EQ(listed.find("SCAN gg"), std::string::npos) << listed;
  const std::string counted = plan(std::string(detail::counted_players_sql()));
  // COVERING means that the index holds all the columns this step needs, so the table's own rows
  // are not visited.
  EXPECT_NE(counted.find("SEARCH ep USING COVERING INDEX sqlite_autoindex_evtc_players_1 (evtc_hash=?)"),
            std::string::npos)
      << counted;
  const std::string guilds = plan(std::string(detail::guild_group_players_sql()));
  EXPECT_NE(guilds.find("SEARCH ep USING COVERING INDEX idx_evtc_players_guild_id (guild_id=?)"), std::string::npos)
      << guilds;
  for (const auto& p : {listed, counted, guilds}) {
    for (const char* scan : {"SCAN e\n", "SCAN ep", "SCAN gm"}) EXPECT_EQ(p.find(scan), std::string::npos) << p;
  }
}

}  // namespace
}  // namespace brenk::groups
