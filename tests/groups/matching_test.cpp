// tests/groups/matching_test.cpp
#include <algorithm>

#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "groups/detail/match_condition.h"
#include "groups/groups.h"
#include "library_gen/library_gen.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::groups {
namespace {

// Checks the rule that decides which groups a log belongs to, on small hand-made tables and then
// on a generated library. Helpers insert logs and players, recompute_matches_for_paths stores the
// result, and the tests read back two tables: the matches and the paths marked as computed. A
// roster group counts player rows whose account is a member, a guild group those that carry its
// guild, each against min_players. The same condition is also pasted into plain queries, where its
// rows are held against the literal form's and its plan is inspected.
class GroupMatching : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(dir_ / "brenk.db", {true, false, app_db::connection_pragmas()});
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(opened).value());
    ASSERT_TRUE(app_db::apply_migrations(*db_));
  }

  // ASSERT returns from this helper alone: the test is marked as failed, but the caller's next
  // line still runs.
  void exec(const std::string& sql) { ASSERT_TRUE(db_->exec(sql)) << sql << ": " << db_->last_error(); }

  // Values are pasted between single quotes, so they must not contain one.
  void add_log(const std::string& path, const std::string& hash) {
    exec("INSERT INTO evtcs (path, hash, status) VALUES ('" + path + "', '" + hash + "', 'parsed')");
  }
  // Without a guild the column is NULL, not an empty string. The hash is what links the player to
  // its log.
  void add_player(const std::string& hash, const std::string& account, const std::string& name,
                  const std::string& guild = "") {
    exec("INSERT INTO evtc_players (evtc_hash, account, character_name, guild_id) VALUES ('" + hash + "', '" +
         account + "', '" + name + "', " + (guild.empty() ? "NULL" : "'" + guild + "'") + ")");
  }

  // "path:group_id:label:type" of every stored match, in order.
  std::vector<std::string> matches() {
    std::vector<std::string> rows;
    auto stmt = db_->prepare(
        "SELECT path, group_id, label, group_type FROM evtc_group_matches ORDER BY path, group_id");
    while (*stmt->step()) {
      rows.push_back(stmt->column_text(0) + ":" + std::to_string(stmt->column_int64(1)) + ":" +
                     stmt->column_text(2) + ":" + stmt->column_text(3));
    }
    return rows;
  }
  std::vector<std::string> state_paths() {
    std::vector<std::string> rows;
    auto stmt = db_->prepare("SELECT path FROM evtc_group_match_state ORDER BY path");
    while (*stmt->step()) rows.push_back(stmt->column_text(0));
    return rows;
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

TEST_F(GroupMatching, RosterAndGuildRules) {
  exec("INSERT INTO guilds (guild_id, name, status) VALUES ('G-NAMED', 'Named Guild', 'fetched')");
  exec("INSERT INTO guilds (guild_id, status) VALUES ('G-NONAME', 'pending')");
  // 1: roster, min 3. 2: roster, min 1, no members. 3: guild with a name.
  // 4: guild without a name yet. 5: roster min 2 with one two-character account.
  exec("INSERT INTO groups (group_id, name, color, min_players, guild_id) VALUES "
       "(1, 'Three', '#111', 3, NULL), (2, 'Empty', NULL, 1, NULL), (3, 'GuildGroup', NULL, 2, 'G-NAMED'), "
       "(4, 'Pending', NULL, 1, 'G-NONAME'), (5, 'Twice', NULL, 2, NULL)");
  exec("INSERT INTO group_members (group_id, account_name) VALUES "
       "(1, 'A.1'), (1, 'B.2'), (1, 'C.3'), (1, 'd.4'), (3, 'Z.9'), (5, 'Alt.7')");

  add_log("/l/three", "h3");
  for (auto account : {"A.1", "B.2", "C.3"}) add_player("h3", account, std::string("c ") + account, "G-NAMED");
  add_log("/l/two", "h2");
  add_player("h2", "A.1", "x", "G-NONAME");
  add_player("h2", "D.4", "y");  // member is d.4: case differs, no match
  add_player("h2", "Alt.7", "first");
  add_player("h2", "Alt.7", "second");  // rows are counted, not accounts
  add_log("/l/unparsed", "hu");
  // add_log writes the hash as text, so NULL has to be set afterwards.
  exec("UPDATE evtcs SET hash = NULL WHERE path = '/l/unparsed'");

  // In '/l/three' three member rows reach group 1's threshold of 3, and the same rows carry
  // G-NAMED, enough for the 2 of group 3. In '/l/two' group 1 counts one row, A.1, and stays below
  // 3; group 4 needs one player of its guild and has one; group 5 gets its 2 from the two rows of
  // Alt.7. Group 2 has no members, so its count of 0 misses 1.
  ASSERT_TRUE(recompute_matches_for_paths(*db_, {"/l/three", "/l/two", "/l/unparsed", "/l/missing"}));
  EXPECT_EQ(matches(), (std::vector<std::string>{
                           "/l/three:1:Three:roster",
                           "/l/three:3:Named Guild:guild",  // guild name as label; members play no part
                           "/l/two:4:Pending:guild",        // group name until the guild has one
                           "/l/two:5:Twice:roster",
                       }));
  // Every path gets a state row, stored log or not.
  EXPECT_EQ(state_paths(), (std::vector<std::string>{"/l/missing", "/l/three", "/l/two", "/l/unparsed"}));
}

TEST_F(GroupMatching, ReplacesOnlyTheGivenPaths) {
  exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'R', 1)");
  exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'A.1')");
  add_log("/l/a", "ha");
  add_log("/l/b", "hb");
  add_player("ha", "A.1", "x");
  add_player("hb", "A.1", "x");
  ASSERT_TRUE(recompute_matches_for_paths(*db_, {"/l/a", "/l/b"}));
  EXPECT_EQ(matches().size(), 2u);

  // Both logs lose their players, but one is recomputed. The row of '/l/b' is then out of date and
  // must survive, which tells replacing by path from clearing the table.
  exec("DELETE FROM evtc_players WHERE evtc_hash = 'ha'");
  exec("DELETE FROM evtc_players WHERE evtc_hash = 'hb'");
  ASSERT_TRUE(recompute_matches_for_paths(*db_, {"/l/a"}));
  EXPECT_EQ(matches(), (std::vector<std::string>{"/l/b:1:R:roster"}));

  // An empty list touches nothing.
  exec("DROP TABLE evtc_group_match_state");
  // With the table gone, a statement that used it would fail, so success shows that an empty list
  // does not get that far. The next call is the counterpart: a single path is enough to bring up
  // SQLite's own error.
  EXPECT_TRUE(recompute_matches_for_paths(*db_, {}));
  auto failed = recompute_matches_for_paths(*db_, {"/l/b"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no such table: evtc_group_match_state");
}

TEST_F(GroupMatching, ConditionServesALiveQuery) {
  exec("INSERT INTO groups (group_id, name, min_players) VALUES (1, 'R', 2)");
  exec("INSERT INTO group_members (group_id, account_name) VALUES (1, 'A.1'), (1, 'B.2')");
  add_log("/l/a", "ha");
  add_player("ha", "A.1", "x");
  add_player("ha", "B.2", "y");
  // The condition is SQL text built for the two aliases it is given. The join pairs every group
  // with every log, so the condition alone decides; the count of 1 is the one pair, whose two
  // member rows reach min_players 2.
  auto stmt = db_->prepare_uncached("SELECT COUNT(*) FROM evtcs e INNER JOIN groups gr ON 1 = 1 WHERE " +
                                    group_match_condition("gr", "e"));
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 1);
}


TEST_F(GroupMatching, FasterConditionGivesTheLiteralRowsAndLooksPlayersUpByLog) {
  tools::LibraryOptions options;
  options.logs = 400;
  options.accounts = 60;  // few accounts and guilds, so that groups match often
  options.guilds = 6;
  ASSERT_TRUE(tools::generate_library(*db_, options));
  // Guild groups whose threshold some logs meet and others do not.
  exec("INSERT INTO groups (group_id, name, min_players, guild_id) "
       "SELECT 100 + rowid, 'G' || rowid, 1 + rowid % 3, guild_id FROM guilds");
  // The third column is 1 for a roster group and 0 for a guild group. It ends the text, so the
  // last character tells the kind.
  auto rows = [&](const std::string& condition) {
    std::vector<std::string> found;
    auto stmt = db_->prepare_uncached(
        "SELECT e.path, gr.group_id, gr.guild_id IS NULL FROM evtcs e INNER JOIN groups gr ON 1 = 1 WHERE " +
        condition + " ORDER BY e.path, gr.group_id");
    EXPECT_TRUE(stmt);
    while (*stmt->step()) {
      found.push_back(stmt->column_text(0) + ":" + std::to_string(stmt->column_int64(1)) + ":" +
                      std::to_string(stmt->column_int64(2)));
    }
    return found;
  };
  const auto literal = rows(detail::group_match_condition_literal("gr", "e"));
  EXPECT_EQ(rows(group_match_condition("gr", "e")), literal);
  // What is not a roster match is a guild match. Both kinds must occur, or one branch of the
  // condition would go uncompared.
  const auto roster = std::count_if(literal.begin(), literal.end(), [](const auto& r) { return r.back() == '1'; });
  EXPECT_GT(roster, 0);
  EXPECT_GT(literal.size() - roster, 0u);
  EXPECT_LT(literal.size(), 400u * 10);  // not every pair matches

  // Both branches find a log's players through the evtc_hash index, never
  // through the guild_id index (thousands of rows per guild in a library).
  auto plan = db_->prepare_uncached(
      "EXPLAIN QUERY PLAN SELECT e.path FROM evtcs e INNER JOIN groups gr ON 1 = 1 WHERE e.path IN (?) AND " +
      group_match_condition("gr", "e"));
  ASSERT_TRUE(plan);
  std::vector<std::string> player_lookups;
  while (*plan->step()) {
    const std::string detail = plan->column_text(3);
    // The spaces around ep keep out steps in which those letters are part of a longer name.
    if (detail.find(" ep ") != std::string::npos) player_lookups.push_back(detail);
  }
  // One lookup belongs to the roster branch and one to the guild branch. The count is fatal
  // because the loop below would prove nothing on an empty list.
  ASSERT_EQ(player_lookups.size(), 2u);
  for (const auto& lookup : player_lookups) {
    EXPECT_NE(lookup.find("(evtc_hash=?)"), std::string::npos) << lookup;
    EXPECT_EQ(lookup.find("guild_id"), std::string::npos) << lookup;
  }
}

}  // namespace
}  // namespace brenk::groups
