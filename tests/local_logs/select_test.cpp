// tests/local_logs/select_test.cpp
// The single-row read against the literal shared query, on a generated
// library, and the plans that keep it fast.
#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "library_gen/library_gen.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

struct Library {
  // Declared before db so that it outlives the connection: members are destroyed in reverse order.
  testing::TempDir dir;
  std::optional<sqlite::Connection> db;
  Library() {
    tools::LibraryOptions options;
    options.logs = 200;
    options.accounts = 120;  // players of different logs share accounts
    auto stats = tools::generate_library_file(dir.path(), options);
    EXPECT_TRUE(stats.has_value()) << stats.error().message;
    sqlite::OpenOptions open;
    open.setup = app_db::connection_pragmas();
    auto conn = sqlite::Connection::open(dir / "brenk.db", open);
    EXPECT_TRUE(conn.has_value());
    db.emplace(std::move(*conn));
  }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    auto stmt = db->prepare("SELECT path FROM evtcs ORDER BY path");
    while (*stmt->step()) out.push_back(stmt->column_text(0));
    return out;
  }
  std::string plan(std::string_view sql) {
    auto stmt = db->prepare_uncached(std::string("EXPLAIN QUERY PLAN ") + std::string(sql));
    EXPECT_TRUE(stmt.has_value());
    // EXPLAIN QUERY PLAN returns id, parent, an unused number and the readable detail; column 3 is
    // that detail, one line per plan step.
    std::string out;
    while (*stmt->step()) out += stmt->column_text(3) + "\n";
    return out;
  }
};

// Keeps an SQL error apart from a missing row, which becomes kRowNotFound, the same message the
// first test expects from select_stored_local_log.
Result<StoredLocalLog> read_literal(sqlite::Connection& db, const std::string& path) {
  auto stmt = db.prepare(stored_local_log_by_path_reference_sql());
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return read_stored_local_log(*stmt);
}

TEST(SelectStoredLocalLog, ReturnsTheRowsOfTheLiteralQuery) {
  Library lib;
  // Players are inserted in an order unlike their account order, and some
  // logs carry two tags: the orders inside the aggregates must agree too.
  auto some = lib.paths();
  ASSERT_EQ(some.size(), 200u);
  size_t with_players = 0, with_tags = 0;
  for (const auto& path : some) {
    SCOPED_TRACE(path);
    auto fast = select_stored_local_log(*lib.db, path);
    auto literal = read_literal(*lib.db, path);
    ASSERT_TRUE(fast.has_value()) << fast.error().message;
    ASSERT_TRUE(literal.has_value()) << literal.error().message;
    EXPECT_EQ(serialize_stored_local_log(*fast).dump(), serialize_stored_local_log(*literal).dump());
    with_players += fast->players.size() > 1;
    with_tags += fast->tag_ids.has_value();
  }
  // Guards against an empty success: if few logs had several players or a tag, the comparison
  // above would say little about the order inside the aggregates.
  EXPECT_GT(with_players, 100u);
  EXPECT_GT(with_tags, 10u);

  auto missing = select_stored_local_log(*lib.db, "/no/such/log.zevtc");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, sqlite::kRowNotFound);
}

TEST(SelectStoredLocalLog, PlanSearchesTheIndexesInsteadOfScanningPlayers) {
  Library lib;
  const std::string plan = lib.plan(stored_local_log_by_path_sql());
  SCOPED_TRACE(plan);
  EXPECT_NE(plan.find("SEARCH e USING INDEX sqlite_autoindex_evtcs_1 (path=?)"), std::string::npos);
  EXPECT_NE(plan.find("SEARCH ep USING INDEX idx_evtc_players_evtc_hash (evtc_hash=?)"), std::string::npos);
  EXPECT_NE(plan.find("SEARCH et USING COVERING INDEX sqlite_autoindex_evtc_tags_1 (path=?)"), std::string::npos);
  EXPECT_EQ(plan.find("SCAN ep"), std::string::npos);
  EXPECT_EQ(plan.find("SCAN et"), std::string::npos);
  // The trailing space limits the match to the alias e; without it the text would also match a
  // scan of ep or et.
  EXPECT_EQ(plan.find("SCAN e "), std::string::npos);
  // The literal form walks every player row; that is what the rewrite avoids.
  const std::string literal = lib.plan(stored_local_log_by_path_reference_sql());
  EXPECT_NE(literal.find("SCAN ep"), std::string::npos) << literal;
}

}  // namespace
}  // namespace brenk::local_logs
