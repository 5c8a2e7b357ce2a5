// tests/local_logs/pov_index_test.cpp
// The other recordings from the index in memory against the written lookup
// over the whole table, before and after the library changes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app_db/app_db.h"
#include "local_logs/pov_index.h"
#include "local_logs/report.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

using Bound = std::optional<std::string>;

struct Lookup {
  std::string hash;
  Bound lower;
  Bound upper;
};

class PovIndexForms : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = sqlite::Connection::open(dir_ / "brenk.db", {true, false, app_db::connection_pragmas()});
    ASSERT_TRUE(opened);
    writer_.emplace(std::move(*opened));
    ASSERT_TRUE(app_db::apply_migrations(*writer_));
    auto reader = sqlite::Connection::open(dir_ / "brenk.db", {false, false, app_db::connection_pragmas()});
    ASSERT_TRUE(reader);
    db_.emplace(std::move(*reader));
    // Rowids run against path order, two recordings share a start time and
    // one has none; one matches by its lower bound only, one by its upper
    // bound only; a row without a hash, a bound held as bytes, the
    // stand-in text of an absent bound, a row with no bounds.
    exec("INSERT INTO evtcs (path, hash, hash_lower_bound, hash_upper_bound, start_time_unix, duration_ms, "
         "recorded_by, success) VALUES "
         "('/z/a.zevtc', 'ha', 'L1', 'U1', 100, 5, 'A', 1),"
         "('/y/b.zevtc', 'hb', 'L1', 'U1', 200, 6, 'B', 0),"
         "('/x/c.zevtc', 'hc', 'L1', 'U1', 200, 7, NULL, NULL),"
         "('/w/d.zevtc', 'hd', 'L1', 'Ux', NULL, 8, 'D', 1),"
         "('/v/e.zevtc', 'he', 'Lx', 'U1', 150, 9, 'E', 1),"
         "('/u/f.zevtc', NULL, 'L1', 'U1', 300, 1, 'F', 1),"
         "('/t/g.zevtc', 'hg', CAST('L1' AS BLOB), 'Ug', 400, 1, 'G', 1),"
         "('/s/h.zevtc', 'hh', '~~NONE~~', 'Uh', 50, 1, 'H', 1),"
         "('/r/i.zevtc', 'hi', NULL, NULL, 60, 1, 'I', 1),"
         "('/q/j.zevtc', 'hj', 'Lj', '~~NONE~~', 70, 1, 'J', 1)");
  }
  void exec(const std::string& sql) { ASSERT_TRUE(writer_->exec(sql)) << sql; }

  // Every stored log's own lookup, and lookups with either or both bounds
  // absent.
  std::vector<Lookup> lookups() {
    std::vector<Lookup> out = {{"zz", std::nullopt, "U1"}, {"zz", "L1", std::nullopt},
                               {"zz", std::nullopt, std::nullopt}, {"ha", "U1", "L1"}};
    auto stmt = writer_->prepare_uncached("SELECT COALESCE(hash, ''), hash_lower_bound, hash_upper_bound FROM evtcs");
    while (*stmt->step()) {
      out.push_back({stmt->column_text(0), stmt->column_type(1) == 3 ? stmt->column_opt_text(1) : std::nullopt,
                     stmt->column_opt_text(2)});
    }
    return out;
  }

  // The index answers every lookup with the written lookup's rows, in its
  // order; returns how many recordings were found in all.
  size_t expect_same_rows(PovIndex& index) {
    size_t found = 0;
    for (const Lookup& l : lookups()) {
      SCOPED_TRACE(l.hash + " " + l.lower.value_or("NULL") + " " + l.upper.value_or("NULL"));
      auto literal = select_report_povs(*db_, l.hash, l.lower, l.upper);
      auto indexed = index.find(*db_, l.hash, l.lower, l.upper);
      EXPECT_TRUE(literal && indexed);
      if (!literal || !indexed) continue;
      EXPECT_EQ(*indexed, *literal);
      found += literal->size();
    }
    return found;
  }

  std::vector<std::string> paths(PovIndex& index, const Lookup& l) {
    std::vector<std::string> out;
    auto povs = index.find(*db_, l.hash, l.lower, l.upper);
    EXPECT_TRUE(povs);
    if (povs) {
      for (const auto& p : *povs) out.push_back(p.path);
    }
    return out;
  }

  testing::TempDir dir_;
  std::optional<sqlite::Connection> writer_;
  std::optional<sqlite::Connection> db_;
};

TEST_F(PovIndexForms, GivesTheWrittenLookupsRowsAsTheLibraryChanges) {
  PovIndex index;
  EXPECT_GT(expect_same_rows(index), 10u);
  // Recordings of the same second come by path, last first, whatever the
  // order they were stored in; no start time comes last.
  EXPECT_EQ(paths(index, {"zz", "L1", "U1"}),
            (std::vector<std::string>{"/y/b.zevtc", "/x/c.zevtc", "/v/e.zevtc", "/z/a.zevtc", "/w/d.zevtc"}));
  EXPECT_EQ(paths(index, {"zz", std::nullopt, std::nullopt}), (std::vector<std::string>{"/q/j.zevtc", "/s/h.zevtc"}));
  // Built once while nothing is written.
  EXPECT_EQ(index.builds(), 1u);

  const std::vector<std::string> changes = {
      // A new recording of the fight, and another log's bounds changed.
      "INSERT INTO evtcs (path, hash, hash_lower_bound, hash_upper_bound, start_time_unix) "
      "VALUES ('/a/new.zevtc', 'hn', 'Ln', 'U1', 200)",
      "UPDATE evtcs SET hash_upper_bound = 'U2', hash_lower_bound = 'L1' WHERE path = '/v/e.zevtc'",
      // A deleted log, then rowids renumbered.
      "DELETE FROM evtcs WHERE path = '/z/a.zevtc'",
      "VACUUM",
      // A moved log keeps its row; a log gains its hash.
      "UPDATE evtcs SET path = '/moved/b.zevtc' WHERE path = '/y/b.zevtc'",
      "UPDATE evtcs SET hash = 'hf' WHERE path = '/u/f.zevtc'",
  };
  for (const std::string& change : changes) {
    SCOPED_TRACE(change);
    exec(change);
    const auto builds = index.builds();
    expect_same_rows(index);
    EXPECT_EQ(index.builds(), builds + 1);
  }
  EXPECT_EQ(paths(index, {"zz", "L1", "U1"}),
            (std::vector<std::string>{"/u/f.zevtc", "/x/c.zevtc", "/moved/b.zevtc", "/a/new.zevtc", "/v/e.zevtc",
                                      "/w/d.zevtc"}));

  // A change written on the lookup's own connection counts as well.
  ASSERT_TRUE(db_->exec("UPDATE evtcs SET hash_lower_bound = 'L1' WHERE path = '/r/i.zevtc'"));
  expect_same_rows(index);

  // The lookup fetches its candidates by rowid and sorts them; the written
  // one walks the start-time index backwards, which gives its ties their
  // order.
  auto plan = [&](std::string_view sql) {
    std::string text;
    auto stmt = db_->prepare_uncached("EXPLAIN QUERY PLAN " + std::string(sql));
    while (stmt && *stmt->step()) text += stmt->column_text(3) + "\n";
    return text;
  };
  const std::string among = plan(detail::report_povs_among_sql());
  EXPECT_NE(among.find("SEARCH evtcs USING INTEGER PRIMARY KEY (rowid=?)"), std::string::npos) << among;
  EXPECT_EQ(among.find("SCAN evtcs"), std::string::npos) << among;
  EXPECT_NE(among.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << among;
  const std::string literal = plan(detail::report_povs_sql());
  EXPECT_EQ(literal, "SCAN evtcs USING INDEX idx_evtcs_start_time_path\n");
}

}  // namespace
}  // namespace brenk::local_logs
