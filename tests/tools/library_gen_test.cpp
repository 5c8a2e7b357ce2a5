// tests/tools/library_gen_test.cpp
// The fast library file (no journal, indexes built after the rows) against
// the same library filled row by row into a database made the
// application's way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_db/app_db.h"
#include "library_gen/library_gen.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::tools {
namespace {

std::vector<std::string> rows(sqlite::Connection& db, const std::string& sql) {
  std::vector<std::string> out;
  auto stmt = db.prepare_uncached(sql);
  EXPECT_TRUE(stmt.has_value()) << sql;
  if (!stmt) return out;
  while (stmt->step().value_or(false)) {
    std::string row;
    for (int c = 0; c < stmt->column_count(); ++c) {
      row += std::to_string(stmt->column_type(c)) + ":" + stmt->column_text(c) + "|";
    }
    out.push_back(std::move(row));
  }
  return out;
}

// Every table's rows in storage order, and the schema's entries (their
// text, not where their pages lie). The bookkeeping of the migration is left
// out: it records when and how fast it ran.
std::vector<std::string> content(sqlite::Connection& db) {
  std::vector<std::string> out = rows(db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
  for (const std::string& table :
       rows(db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                "AND name != '_brenk_migrations' ORDER BY name")) {
    const std::string name = table.substr(table.find(':') + 1, table.size() - table.find(':') - 2);
    out.push_back("table " + name);
    for (auto& row : rows(db, "SELECT * FROM \"" + name + "\" ORDER BY rowid")) out.push_back(std::move(row));
  }
  out.push_back("migrations");
  for (auto& row : rows(db, "SELECT version, description, success, checksum FROM _brenk_migrations")) {
    out.push_back(std::move(row));
  }
  return out;
}

// With enough accounts no log names a player twice, and the fast fill builds
// the players' key after their rows; with few, a log's players repeat, the
// key is kept while filling and refuses the repeats as the row-by-row fill's
// does.
struct FillCase {
  const char* name;
  std::size_t accounts;
};
constexpr FillCase kFillCases[] = {{"key built after the rows", 300}, {"key kept while filling", 14}};

TEST(LibraryGen, TheFastFileHoldsTheSameLibraryAsTheRowByRowFill) {
  for (const FillCase& c : kFillCases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    LibraryOptions options;
    options.logs = 600;
    options.accounts = c.accounts;
    options.seed = 11;
    auto fast = generate_library_file(dir.path() / "fast", options);
    ASSERT_TRUE(fast.has_value()) << fast.error().message;

    sqlite::OpenOptions open;
    open.setup = app_db::connection_pragmas();
    auto reference_db = sqlite::Connection::open(dir.path() / "reference.db", open);
    ASSERT_TRUE(reference_db.has_value());
    ASSERT_TRUE(app_db::apply_migrations(*reference_db).has_value());
    auto reference = generate_library(*reference_db, options);
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(fast->logs, reference->logs);
    EXPECT_EQ(fast->players, reference->players);
    EXPECT_EQ(fast->tagged, reference->tagged);

    auto fast_db = sqlite::Connection::open(dir.path() / "fast" / "brenk.db", open);
    ASSERT_TRUE(fast_db.has_value());
    const auto expected = content(*reference_db);
    ASSERT_GT(expected.size(), options.logs);
    EXPECT_EQ(content(*fast_db), expected);
    EXPECT_EQ(rows(*fast_db, "PRAGMA integrity_check"), std::vector<std::string>{"3:ok|"});
    EXPECT_EQ(rows(*fast_db, "PRAGMA journal_mode"), std::vector<std::string>{"3:wal|"});
    // The indexes are used as before: a read by hash finds its players
    // through the index built after the rows, a read by the whole key
    // through the key.
    const auto plan = rows(*fast_db, "EXPLAIN QUERY PLAN SELECT * FROM evtc_players WHERE evtc_hash = 'x'");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan.back().find("idx_evtc_players_evtc_hash"), std::string::npos) << plan.back();
    const auto key_plan = rows(*fast_db,
                               "EXPLAIN QUERY PLAN SELECT * FROM evtc_players "
                               "WHERE evtc_hash = 'x' AND account = 'y' AND character_name = 'z'");
    ASSERT_FALSE(key_plan.empty());
    EXPECT_NE(key_plan.back().find("sqlite_autoindex_evtc_players_1"), std::string::npos) << key_plan.back();
    // The key still refuses a player a log already has, in the same words.
    const std::string again =
        "INSERT INTO evtc_players (evtc_hash, account, character_name) "
        "SELECT evtc_hash, account, character_name FROM evtc_players ORDER BY rowid LIMIT 1";
    auto refused = fast_db->exec(again);
    auto reference_refused = reference_db->exec(again);
    ASSERT_FALSE(refused.has_value());
    ASSERT_FALSE(reference_refused.has_value());
    EXPECT_EQ(refused.error().message, reference_refused.error().message);
  }
}

TEST(LibraryGen, AnOldFileInTheFolderIsReplaced) {
  testing::TempDir dir;
  LibraryOptions options;
  options.logs = 40;
  ASSERT_TRUE(generate_library_file(dir.path(), options).has_value());
  options.logs = 25;
  ASSERT_TRUE(generate_library_file(dir.path(), options).has_value());
  auto db = sqlite::Connection::open(dir.path() / "brenk.db");
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(rows(*db, "SELECT COUNT(*) FROM evtcs"), std::vector<std::string>{"1:25|"});
}

}  // namespace
}  // namespace brenk::tools
