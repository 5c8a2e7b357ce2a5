// tests/support_lib/wal_commits_test.cpp
#include "support/wal_commits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk {
namespace {

// Sets only the journal mode, so the test can still see the automatic checkpoint at its 1000
// frames before an observer is added.
sqlite::Connection open_wal(const std::filesystem::path& path) {
  sqlite::OpenOptions options;
  options.setup = {"PRAGMA journal_mode = WAL"};
  auto db = sqlite::Connection::open(path, options);
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

int64_t autocheckpoint(sqlite::Connection& db) {
  auto stmt = db.prepare("PRAGMA wal_autocheckpoint");
  EXPECT_TRUE(stmt && *stmt->step());
  return stmt->column_int64(0);
}

// Two connections on one database show that observers belong to a connection, not to the file.
TEST(WalCommits, ObserversOfAConnectionFollowItsCommitsInTheOrderAdded) {
  brenk::testing::TempDir dir;
  auto first = open_wal(dir / "w.db");
  auto second = open_wal(dir / "w.db");
  EXPECT_EQ(autocheckpoint(first), 1000);
  std::vector<std::string> calls;
  // An entry joins the observer's letter and the frame count, as in a3, so order and log length
  // can be checked from one list.
  on_wal_commit(first, [&calls](int frames) { calls.push_back("a" + std::to_string(frames)); });
  on_wal_commit(first, [&calls](int frames) { calls.push_back("b" + std::to_string(frames)); });
  on_wal_commit(second, [&calls](int frames) { calls.push_back("c" + std::to_string(frames)); });
  // A connection holds one WAL hook, and the automatic checkpoint is itself such a hook, so
  // registering another displaces it.
  EXPECT_EQ(autocheckpoint(first), 0) << "SQLite's own checkpoint gave way to the observers";

  ASSERT_TRUE(first.exec("CREATE TABLE t (x)"));
  ASSERT_TRUE(first.exec("BEGIN; INSERT INTO t VALUES (1); ROLLBACK"));
  ASSERT_TRUE(first.exec("INSERT INTO t VALUES (2)"));
  ASSERT_TRUE(second.exec("INSERT INTO t VALUES (3)"));
  // CREATE gives two calls, the rollback none, the first connection's insert two and the second's
  // one: 2 + 0 + 2 + 1 = 5.
  ASSERT_EQ(calls.size(), 5u);
  EXPECT_EQ(calls[0].substr(0, 1) + calls[1].substr(0, 1), "ab");
  EXPECT_EQ(calls[0].substr(1), calls[1].substr(1)) << "both see the same log length";
  EXPECT_EQ(calls[2].substr(0, 1) + calls[3].substr(0, 1) + calls[4].substr(0, 1), "abc");
  EXPECT_LT(std::stoi(calls[0].substr(1)), std::stoi(calls[2].substr(1))) << "the log grew";
}

}  // namespace
}  // namespace brenk
