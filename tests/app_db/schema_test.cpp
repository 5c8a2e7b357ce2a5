// tests/app_db/schema_test.cpp
#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app_db {
namespace {

using brenk::testing::TestApp;

// Pins the database schema: its exact text by digest and length, the tables and indexes it
// creates, selected columns and defaults, and the constraints as SQLite enforces them. The fixture
// opens the application's database the way the program does and keeps a handle to its pool. Its
// query and statement helpers each borrow a connection for one call, so consecutive statements of
// a test may run on different connections and see each other's work only because each one commits
// by itself.
std::string hex(std::string_view bytes) {
  std::string out;
  // Unsigned bytes keep values from 0x80 up positive, so each byte gives exactly two digits: 0xb0
  // becomes b0, and the 48 bytes of a SHA-384 digest become 96 digits.
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Changing the schema text changes its checksum, and every existing
// database then refuses to start ("... has been modified"). This digest is
// the one recorded by every database created so far.
TEST(SchemaTest, SchemaTextIsFrozen) {
  const auto& migration = schema_migration();
  EXPECT_EQ(migration.version, 1);
  EXPECT_EQ(migration.description, "create schema");
  // The digest covers the raw bytes, so a change of white space or of an SQL comment breaks it
  // just as a changed column does.
  EXPECT_EQ(hex(sha384(migration.sql)),
            "b0a949bf2674b287b49fd2d09c3431e701c8daeae292d024d8e7cfba10a53bea8a59d8e3cc912be090f59812c715814d");
  // Tells an added or removed character from an edit of equal length, which the digest alone
  // cannot do.
  EXPECT_EQ(migration.sql.size(), 7230u);
}

// Gives each test a freshly created database. A fatal assertion in SetUp makes GoogleTest skip the
// test body, so the bodies may use the pool without checking that it is set.
class InitializedDb : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = shell::open_database(t_.app());
    ASSERT_TRUE(opened) << opened.error().message;
    auto pool = app_db_pool(t_.app());
    ASSERT_TRUE(pool);
    pool_.emplace(*pool);
  }

  // Collects the first column of each row as text. The statement is declared after the lease and
  // therefore destroyed before it, so the connection goes back with no query open on it. Queries
  // that can yield NULL wrap the value in coalesce to make it visible in the result.
  std::vector<std::string> column(std::string_view sql) {
    auto lease = pool_->acquire();
    EXPECT_TRUE(lease);
    auto stmt = lease->connection().prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    std::vector<std::string> out;
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }

  // Hands back the Status unchanged, because the constraint tests compare the SQLite message
  // inside it.
  Status exec(std::string_view sql) {
    auto lease = pool_->acquire();
    return lease->connection().exec(sql);
  }

  TestApp t_;
  // Optional because the pool can be fetched only after SetUp has opened the database. Being
  // declared last, it is destroyed before the application it came from.
  std::optional<AppDbPool> pool_;
};

TEST_F(InitializedDb, CreatesFifteenTablesAndTwentyThreeIndexesInOrder) {
  // The first filter hides SQLite's internal objects, such as the automatic indexes behind PRIMARY
  // KEY and UNIQUE, and the second hides the migration bookkeeping table. Ordering by rowid gives
  // the order of creation, so moving a statement within the schema also fails the comparison.
  auto objects = column(
      "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_%' "
      "AND name <> '_brenk_migrations' ORDER BY rowid");
  std::vector<std::string> expected{
      "table evtcs",
      "index idx_evtcs_status_path",
      "index idx_evtcs_status_priority_time_size",
      "index idx_evtcs_start_time_path",
      "table evtc_players",
      "index idx_evtc_players_evtc_hash",
      "index idx_evtc_players_account",
      "index idx_evtc_players_guild_id",
      "index idx_evtc_players_profession_id",
      "table guilds",
      "index idx_guilds_status",
      "table tags",
      "table evtc_tags",
      "table active_tags",
      "index idx_tags_name",
      "index idx_evtc_tags_path",
      "index idx_evtc_tags_tag_id",
      "index idx_active_tags_ends_at",
      "table api_keys",
      "index idx_api_keys_is_default",
      "table patches",
      "index idx_patches_from_date_desc",
      "index idx_patches_min_game_build",
      "index idx_patches_disabled_from_date",
      "table patch_sync_meta",
      "table groups",
      "index idx_groups_name",
      "index idx_groups_guild_id",
      "table group_members",
      "index idx_group_members_group_id",
      "index idx_group_members_account_name",
      "table group_boss_exclusions",
      "index idx_group_boss_exclusions_group_id",
      "index idx_group_boss_exclusions_boss_id",
      "table evtc_group_matches",
      "table evtc_group_match_state",
      "index idx_evtc_group_matches_group_id_path",
      "table rss_cache",
  };
  EXPECT_EQ(objects, expected);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(std::count_if(objects.begin(), objects.end(), [](auto& o) { return o.rfind("table", 0) == 0; }), 15);
  EXPECT_EQ(std::count_if(objects.begin(), objects.end(), [](auto& o) { return o.rfind("index", 0) == 0; }), 23);
}

TEST_F(InitializedDb, ColumnsTypesAndDefaultsOfTheQueueTable) {
  // Each row reads as name, type, not-null flag, default and position in the primary key. For
  // example, "path TEXT 0 - 1" is a column without NOT NULL or a default that comes first in the
  // key. The notnull column is quoted because NOTNULL is an SQLite keyword.
  auto columns = column(
      "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || coalesce(dflt_value, '-') || ' ' || pk "
      "FROM pragma_table_info('evtcs') ORDER BY cid");
  // Fatal, because the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(columns.size(), 32u);
  EXPECT_EQ(columns.front(), "path TEXT 0 - 1");
  EXPECT_EQ(columns[21], "recorder_is_commander INTEGER 1 0 0");
  // SQLite reports a default as the SQL expression written in the schema, so a text default keeps
  // its quotes while a number has none.
  EXPECT_EQ(columns[25], "status TEXT 0 'discovered' 0");
  EXPECT_EQ(columns[29], "retry_count INTEGER 1 0 0");
  EXPECT_EQ(columns.back(), "last_error TEXT 0 - 0");
  // pk is the column's position within the key, counted from 1, and 0 for columns outside it.
  // Sorting by it checks the order of the key, not that of the table.
  auto players = column("SELECT name FROM pragma_table_info('evtc_players') WHERE pk > 0 ORDER BY pk");
  EXPECT_EQ(players, (std::vector<std::string>{"evtc_hash", "account", "character_name"}));
  auto tags = column("SELECT name || ' ' || coalesce(dflt_value, '-') FROM pragma_table_info('tags') ORDER BY cid");
  EXPECT_EQ(tags, (std::vector<std::string>{"tag_id -", "name -", "color '#c5a369'", "icon 'star_full'",
                                            "no_auto_upload 0", "no_auto_process 0"}));
}

TEST_F(InitializedDb, ConstraintsAndCascadesHold) {
  // Defaults of a queue row inserted with only its path.
  ASSERT_TRUE(exec("INSERT INTO evtcs (path) VALUES ('/a.zevtc')"));
  EXPECT_EQ(column("SELECT status || ' ' || retry_count FROM evtcs"), std::vector<std::string>{"discovered 0"});
  // Unique non-null hash, any number of NULL hashes.
  ASSERT_TRUE(exec("INSERT INTO evtcs (path) VALUES ('/b.zevtc')"));
  ASSERT_TRUE(exec("UPDATE evtcs SET hash = 'h' WHERE path = '/a.zevtc'"));
  EXPECT_EQ(exec("UPDATE evtcs SET hash = 'h' WHERE path = '/b.zevtc'").error().message,
            "UNIQUE constraint failed: evtcs.hash");

  // Each statement breaks a single rule, so the message identifies the constraint that refused it.
  // The values 0 and 11 lie just outside the allowed range of 1 to 10. The last row depends on
  // foreign_keys being on for the connection, since SQLite leaves enforcement to that setting.
  struct Refused {
    const char* sql;
    const char* error;
  } refused[] = {
      {"INSERT INTO groups (name, min_players) VALUES ('g0', 0)",
       "CHECK constraint failed: min_players >= 1 AND min_players <= 10"},
      {"INSERT INTO groups (name, min_players) VALUES ('g11', 11)",
       "CHECK constraint failed: min_players >= 1 AND min_players <= 10"},
      {"INSERT INTO groups (name, guild_id) VALUES ('ge', '')", "CHECK constraint failed: guild_id IS NULL OR guild_id <> ''"},
      {"INSERT INTO patch_sync_meta (id) VALUES (2)", "CHECK constraint failed: id = 1"},
      {"INSERT INTO groups (name, guild_id) VALUES ('gx', 'no-such-guild')", "FOREIGN KEY constraint failed"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.sql);
    auto result = exec(r.sql);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, r.error);
  }

  // Parents go in before the rows that refer to them. Group 1 has no guild and group 2 belongs to
  // G1, so each deletion below affects one group and leaves the other as a control.
  ASSERT_TRUE(exec("INSERT INTO guilds (guild_id) VALUES ('G1')"));
  ASSERT_TRUE(exec("INSERT INTO groups (group_id, name, guild_id) VALUES (1, 'roster', NULL), (2, 'guild', 'G1')"));
  ASSERT_TRUE(exec("INSERT INTO group_members VALUES (1, 'a.1234'), (2, 'b.1234')"));
  ASSERT_TRUE(exec("INSERT INTO group_boss_exclusions VALUES (1, 15438)"));
  ASSERT_TRUE(exec("INSERT INTO evtc_group_matches VALUES ('/a.zevtc', 1, 'roster', NULL, 'roster')"));
  // Removing the guild must keep its group and only clear the reference, so group 2 then reads as
  // null.
  ASSERT_TRUE(exec("DELETE FROM guilds WHERE guild_id = 'G1'"));
  EXPECT_EQ(column("SELECT coalesce(guild_id, 'null') FROM groups WHERE group_id = 2"), std::vector<std::string>{"null"});
  // Removing a group takes its members and boss exclusions with it: a.1234 goes, while b.1234 in
  // group 2 stays.
  ASSERT_TRUE(exec("DELETE FROM groups WHERE group_id = 1"));
  EXPECT_EQ(column("SELECT account_name FROM group_members"), std::vector<std::string>{"b.1234"});
  EXPECT_TRUE(column("SELECT boss_id FROM group_boss_exclusions").empty());
  EXPECT_EQ(column("SELECT path FROM evtc_group_matches"), std::vector<std::string>{"/a.zevtc"})
      << "nothing in the schema removes stored matches";
}

}  // namespace
}  // namespace brenk::app_db
