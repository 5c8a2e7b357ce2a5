// tests/app_db/checkpointer_test.cpp
#include "app_db/checkpointer.h"

#include <gtest/gtest.h>

#include <vector>

#include "app_db/app_db.h"
#include "support/wal_commits.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace brenk::app_db {
namespace {

using brenk::testing::eventually;
using brenk::testing::TempDir;

// Opens a connection whose commits go to the -wal file first, which is what a checkpoint later
// copies back. With synchronous = NORMAL, SQLite does not sync the log at every commit.
sqlite::Connection open_wal(const std::filesystem::path& path) {
  sqlite::OpenOptions options;
  options.setup = {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = NORMAL"};
  auto db = sqlite::Connection::open(path, options);
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

// Adds `rows` rows of about one page each, in one transaction.
void fill(sqlite::Connection& db, int rows) {
  // The recursive query counts from 1 up to the bound number and inserts one row for each. Two
  // bodies of 3500 bytes do not fit in a page of 4096 bytes, SQLite's default, so the number of
  // rows is roughly the number of frames in the log.
  auto stmt = db.prepare(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
      "INSERT INTO pages (body) SELECT zeroblob(3500) FROM n");
  ASSERT_TRUE(stmt);
  stmt->bind(1, rows);
  ASSERT_TRUE(stmt->run());
}

int64_t count_rows(sqlite::Connection& db) {
  auto stmt = db.prepare("SELECT count(*) FROM pages");
  EXPECT_TRUE(stmt && *stmt->step());
  return stmt->column_int64(0);
}

TEST(CheckpointerTest, AFullLogIsCheckpointedOffTheCommittingConnection) {
  TempDir dir;
  const auto path = dir / "c.db";
  auto db = open_wal(path);
  auto checkpointer = std::make_shared<Checkpointer>(path);
  Checkpointer::hand_over(checkpointer, db);
  std::vector<int> frames;
  on_wal_commit(db, [&frames](int length) { frames.push_back(length); });
  // The committing connection's own checkpoint is off.
  auto own = db.prepare("PRAGMA wal_autocheckpoint");
  ASSERT_TRUE(own && *own->step());
  EXPECT_EQ(own->column_int64(0), 0);

  ASSERT_TRUE(db.exec("CREATE TABLE pages (body BLOB)"));
  fill(db, 100);
  EXPECT_EQ(checkpointer->runs(), 0u) << "a short log asks for nothing";

  // A reader on an earlier snapshot keeps the checkpoint from finishing:
  // the log goes on growing, and every commit past the limit asks again.
  auto reader = open_wal(path);
  ASSERT_TRUE(reader.exec("BEGIN"));
  // BEGIN alone takes no snapshot in SQLite. This first read takes it, and the reader then holds
  // it until its COMMIT.
  EXPECT_EQ(count_rows(reader), 100);
  fill(db, kWalCheckpointFrames + 200);
  EXPECT_GE(frames.back(), kWalCheckpointFrames);
  // The checkpoint runs apart from this thread, so its count has to be waited for.
  ASSERT_TRUE(eventually([&] { return checkpointer->runs() >= 1; }));
  fill(db, 1);
  EXPECT_GT(frames.back(), kWalCheckpointFrames) << "the log cannot start over past the reader";
  ASSERT_TRUE(eventually([&] { return checkpointer->runs() >= 2; }));

  ASSERT_TRUE(reader.exec("COMMIT"));
  // With the reader gone, the checkpoint asked for by this commit can copy everything.
  fill(db, 1);
  ASSERT_TRUE(eventually([&] { return checkpointer->runs() >= 3; }));
  // SQLite starts a fully copied log over at the next write, not during the checkpoint, so it
  // takes one more commit to see the short length.
  fill(db, 1);
  EXPECT_LT(frames.back(), 10) << "the checkpoint that ran after the reader copied the whole log";
  // The last 3 are the three one-row fills. The reader sees them because its old snapshot ended
  // with the COMMIT.
  EXPECT_EQ(count_rows(reader), 100 + kWalCheckpointFrames + 200 + 3);
}

TEST(CheckpointerTest, StoppingWithARequestPendingKeepsEveryCommit) {
  TempDir dir;
  const auto path = dir / "c.db";
  {
    auto db = open_wal(path);
    ASSERT_TRUE(db.exec("CREATE TABLE pages (body BLOB)"));
    // Declared last, this pointer is released first at the end of the block, but the connection
    // still shares the object and keeps it alive until it closes.
    auto checkpointer = std::make_shared<Checkpointer>(path);
    Checkpointer::hand_over(checkpointer, db);
    fill(db, kWalCheckpointFrames + 10);
    fill(db, 5);
  }  // the connection, then the checkpointer (its last owner) go
  EXPECT_FALSE(std::filesystem::exists(dir / "c.db-wal")) << "the last connection closed the log";
  auto db = open_wal(path);
  EXPECT_EQ(count_rows(db), kWalCheckpointFrames + 15);
}

TEST(CheckpointerTest, PooledConnectionsHandTheirCheckpointOver) {
  TempDir dir;
  auto pool = AppDbPool::open({dir / "p.db"});
  ASSERT_TRUE(pool);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  sqlite::Connection& db = lease->connection();
  std::vector<int> frames;
  on_wal_commit(db, [&frames](int length) { frames.push_back(length); });
  ASSERT_TRUE(db.exec("CREATE TABLE pages (body BLOB)"));
  fill(db, kWalCheckpointFrames + 100);
  ASSERT_GE(frames.back(), kWalCheckpointFrames);
  // Only another connection can start the log over: this one no longer
  // checkpoints.
  ASSERT_TRUE(eventually([&] {
    // Each try commits one row and so adds one entry to frames, until a commit finds the log
    // started over.
    fill(db, 1);
    return frames.back() < 10;
  }));
  // Of the entries in frames, one is the table's creation and one the large fill; the others are
  // single rows. With 5 entries, 3 rows came on top.
  EXPECT_EQ(count_rows(db), kWalCheckpointFrames + 100 + static_cast<int64_t>(frames.size()) - 2);
}

}  // namespace
}  // namespace brenk::app_db
