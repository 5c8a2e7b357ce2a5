// tests/support_lib/sqlite_test.cpp
#include "support/sqlite.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace brenk::sqlite {
namespace {

// Tests the SQLite wrapper on a real database file in a temporary folder. SetUp opens a connection
// and creates table t; each test then prepares statements, steps through them and reads columns by
// name or index. Errors come back as results carrying SQLite's or the wrapper's own message.
// Statements and transactions clean up at the end of their scope, and several tests rely on that.
class SqliteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Connection::open(dir_ / "t.db");
    ASSERT_TRUE(opened) << opened.error().message;
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL, note TEXT UNIQUE)"));
  }
  Connection& db() { return *db_; }
  brenk::testing::TempDir dir_;
  std::optional<Connection> db_;
};

TEST_F(SqliteTest, TypedReadsCheckStorageClassAndNull) {
  auto insert = db().prepare("INSERT INTO t (name, score, note) VALUES (?, ?, ?)");
  ASSERT_TRUE(insert);
  // The empty optional is bound as NULL, which the reads of note below depend on.
  insert->bind_all(std::string("a"), 1.5, std::optional<std::string>());
  ASSERT_TRUE(insert->run());
  auto select = db().prepare("SELECT id, name, score, note FROM t");
  ASSERT_TRUE(select);
  // Checks both layers: the star takes the value out of the result, and that value says whether
  // there is a row.
  ASSERT_TRUE(*select->step());
  EXPECT_EQ(*select->get<std::int64_t>("id"), 1);
  EXPECT_EQ(*select->get<std::string>("name"), "a");
  EXPECT_DOUBLE_EQ(*select->get<double>("score"), 1.5);
  EXPECT_EQ(*select->get<std::optional<std::string>>("note"), std::nullopt);

  // SQLite itself would convert the text to a number, here 0; the typed read reports a mismatch
  // instead.
  auto wrong = select->get<std::int64_t>("name");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message,
            "error occurred while decoding column \"name\": mismatched types; i64 is not compatible with SQL type TEXT");
  // NULL is an error for a plain string; only the optional read above accepts it.
  auto null_text = select->get<std::string>("note");
  ASSERT_FALSE(null_text);
  EXPECT_NE(null_text.error().message.find("SQL type NULL"), std::string::npos);
  EXPECT_EQ(select->get<int>("missing").error().message, "no column found for name: missing");
}

TEST_F(SqliteTest, CachedStatementIsReusedAndANestedUseGetsItsOwn) {
  const std::string sql = "SELECT name FROM t ORDER BY id";
  ASSERT_TRUE(db().exec("INSERT INTO t (name) VALUES ('x'), ('y')"));
  sqlite3_stmt* first = nullptr;
  {
    auto outer = db().prepare(sql);
    ASSERT_TRUE(outer);
    first = outer->handle();
    ASSERT_TRUE(*outer->step());
    // Handing out the same statement again would disturb the outer loop, so a separate one is
    // prepared.
    auto inner = db().prepare(sql);  // same text while the outer one is mid-way
    ASSERT_TRUE(inner);
    EXPECT_NE(inner->handle(), first);
    ASSERT_TRUE(*inner->step());
    EXPECT_EQ(inner->column_text(0), "x");
    ASSERT_TRUE(*outer->step());
    EXPECT_EQ(outer->column_text(0), "y");
  }
  auto again = db().prepare(sql);
  ASSERT_TRUE(again);
  // Both statements were released at the end of the block, and the first one is handed out again.
  EXPECT_EQ(again->handle(), first);
  ASSERT_TRUE(*again->step());
  EXPECT_EQ(again->column_text(0), "x") << "a cached statement starts over after reuse";
}

TEST_F(SqliteTest, ErrorsCarrySqliteMessages) {
  ASSERT_TRUE(db().exec("INSERT INTO t (note) VALUES ('n')"));
  auto duplicate = db().exec("INSERT INTO t (note) VALUES ('n')");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.note");

  auto bad = db().prepare("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "near \"SELEKT\": syntax error");

  auto out_of_range = db().prepare("SELECT ?");
  ASSERT_TRUE(out_of_range);
  // The statement has one placeholder, so index 2 does not exist. bind() is not checked here; the
  // error is kept and comes out of step().
  out_of_range->bind(2, 5);
  EXPECT_EQ(out_of_range->step().error().message, "bind or column index out of range");
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
  {
    // Leaves the scope without commit(), so the insert is undone.
    auto tx = Transaction::begin(db());
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().exec("INSERT INTO t (name) VALUES ('dropped')"));
  }
  {
    auto tx = Transaction::begin(db(), Transaction::Mode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db().exec("INSERT INTO t (name) VALUES ('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  auto names = db().prepare("SELECT group_concat(name) FROM t");
  ASSERT_TRUE(names);
  ASSERT_TRUE(*names->step());
  // If the first insert had survived, both names would be listed here.
  EXPECT_EQ(names->column_text(0), "kept");
  // Back in autocommit mode, so neither transaction was left open.
  EXPECT_TRUE(db().autocommit());
}

TEST_F(SqliteTest, SecondWriterWithoutBusyTimeoutSeesDatabaseIsLocked) {
  auto other = Connection::open(dir_ / "t.db");
  ASSERT_TRUE(other);
  auto tx = Transaction::begin(db(), Transaction::Mode::Immediate);
  ASSERT_TRUE(tx);
  // Immediate mode asks for the write lock at the start, so the conflict shows here and not at a
  // first write.
  auto blocked = Transaction::begin(*other, Transaction::Mode::Immediate);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "database is locked");
}

TEST_F(SqliteTest, PathIsTakenLiterallyNotAsUri) {
  // Read as a URI, this name would ask for a read-only database called odd, and the CREATE TABLE
  // below would fail.
  auto odd = dir_ / "file:odd?mode=ro#x.db";
  auto opened = Connection::open(odd);
  ASSERT_TRUE(opened) << opened.error().message;
  ASSERT_TRUE(opened->exec("CREATE TABLE x (a)"));
  EXPECT_TRUE(std::filesystem::exists(odd));
}

}  // namespace
}  // namespace brenk::sqlite
