// tests/support_lib/sqlite_sum_test.cpp
//
// RealSum against SQLite's own SUM() over the same values in the same order,
// on values whose plain sum and compensated sum differ: whichever SQLite
// runs the test, the two must agree to the last bit.
#include "support/sqlite_sum.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <limits>
#include <string>
#include <vector>

namespace brenk::sqlite {
namespace {

// SQLite's SUM() of `values`, stepped over in table order.
double sqlite_sum(const std::vector<double>& values) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, "CREATE TABLE v (x REAL)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO v (x) VALUES (?)", -1, &stmt, nullptr);
  for (double value : values) {
    sqlite3_bind_double(stmt, 1, value);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_prepare_v2(db, "SELECT SUM(x) FROM v", -1, &stmt, nullptr);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_type(stmt, 0), SQLITE_FLOAT);
  const double sum = sqlite3_column_double(stmt, 0);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return sum;
}

double summed(const std::vector<double>& values, RealSum sum) {
  for (double value : values) sum.add(value);
  EXPECT_TRUE(sum.finite());
  return sum.value();
}

TEST(RealSum, EqualsSqliteSumOnTheRunningSqlite) {
  // What SUM() answers before 3.43.0 (plain) and from it on (compensated).
  struct Case {
    const char* name;
    std::vector<double> values;
    double plain;
    double compensated;
  };
  const Case cases[] = {
      {"a large value cancelled", {1e16, 1.0, -1e16}, 0.0, 1.0},
      {"ten tenths", std::vector<double>(10, 0.1), 0.9999999999999999, 1.0},
      {"small values after a large one", {1e16, 1.0, 1.0, 1.0, 1.0}, 1e16, 1.0000000000000004e16},
      {"damage around a cancelled pair", {12345.678, 1e15, -2e15, 1e15, 12345.678}, 24691.303, 24691.356},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.plain, c.compensated);
    EXPECT_EQ(summed(c.values, RealSum(false)), c.plain);
    EXPECT_EQ(summed(c.values, RealSum(true)), c.compensated);
    EXPECT_EQ(summed(c.values, RealSum()), sqlite_sum(c.values)) << "SQLite " << sqlite3_libversion();
  }
}

TEST(RealSum, NotFiniteOnceTheSumLeavesTheDoubles) {
  for (bool compensated : {false, true}) {
    SCOPED_TRACE(compensated);
    RealSum sum(compensated);
    sum.add(std::numeric_limits<double>::max());
    EXPECT_TRUE(sum.finite());
    sum.add(std::numeric_limits<double>::max());
    EXPECT_FALSE(sum.finite());
  }
}

}  // namespace
}  // namespace brenk::sqlite
