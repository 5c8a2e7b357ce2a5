// tests/engine/status_tally_test.cpp
// The status figures kept in memory against the counting statements as
// they are written, after every kind of change.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "local_logs/status_tally.h"
#include "testing/pipeline_app.h"
#include "workers/workers.h"

namespace brenk::engine {
namespace {

using testing::PipelineApp;

// A pipeline app whose first snapshot has made and loaded the tally.
class Tallied {
 public:
  // The six rows go in before the first snapshot, so the load it makes already counts them. They
  // are written on the test's own connection, which the tally does not watch; written later, they
  // would force another load and upset the load counts the tests check.
  Tallied() {
    p.exec("INSERT INTO evtcs (path, status) VALUES ('/t/a', 'discovered'), ('/t/b', 'parsed'), "
           "('/t/c', 'uploaded'), ('/t/d', 'failed'), ('/t/e', 'server_only'), ('/t/f', 'upload_queued')");
    (void)p.app().runtime().block_on(build_engine_status(p.app()));
    // This only looks up a tally that exists, so it has to come after the snapshot above has made
    // one. The first test asserts that the pointer is set.
    tally = local_logs::existing_status_tally(p.app());
    pool = *app_db::app_db_pool(p.app());
  }

  // Runs `sql` on a connection of the application's pool (watched).
  void pooled(std::string_view sql) {
    // The lease is held until the SQL has run and is checked first, because there is no connection
    // to run on without it. A failed ASSERT leaves only this helper, not the calling test.
    auto lease = pool->acquire();
    ASSERT_TRUE(lease.has_value());
    ASSERT_TRUE(lease->connection().exec(sql).has_value()) << sql;
  }

  // Counts the table afresh with the plain statements on the test's own connection, so the answer
  // owes nothing to the tally it is compared with. If counting fails, the test is marked failed
  // and default figures are returned to let it go on.
  local_logs::StatusFigures literal() {
    auto counts = detail::count_evtcs_by_status_literal(p.db());
    EXPECT_TRUE(counts.has_value());
    return counts.value_or(local_logs::StatusFigures{});
  }

  // Declared first and so destroyed last: the tally and pool handles taken from this application
  // are released before it goes away.
  PipelineApp p;
  std::shared_ptr<local_logs::StatusTally> tally;
  std::optional<app_db::AppDbPool> pool;
};

// Each step runs on a pooled connection, after which the held figures must equal a fresh count.
// The load count at the end shows that they were kept up to date by following the changes and not
// by reading the table again.
TEST(StatusTally, HeldFiguresFollowEveryKindOfChangeWithoutLoadingAgain) {
  Tallied t;
  ASSERT_TRUE(t.tally);
  ASSERT_EQ(t.tally->loads(), 1u);
  struct Step {
    const char* what;
    const char* sql;
  };
  // The steps build on one another, so their order matters. '/t/a' is claimed, parsed with hash
  // 'h1', queued, uploaded, then found by that hash and renamed '/t/moved', and deleted under that
  // name. '/t/g' is failed so that the reset finds both it and '/t/d'; those two are then the rows
  // that the transaction claims and the requeue puts back.
  const Step steps[] = {
      {"insert", "INSERT INTO evtcs (path, status) VALUES ('/t/g', 'discovered')"},
      {"insert without a status (the column's default)", "INSERT INTO evtcs (path) VALUES ('/t/h')"},
      {"insert of a known path, left alone",
       "INSERT INTO evtcs (path, status) VALUES ('/t/a', 'discovered') ON CONFLICT(path) DO NOTHING"},
      {"upsert that changes the status",
       "INSERT INTO evtcs (path, status) VALUES ('/t/b', 'discovered') ON CONFLICT(path) DO UPDATE SET "
       "status = CASE WHEN status = 'parsed' THEN 'upload_queued' ELSE status END"},
      {"claim", "UPDATE evtcs SET status = 'processing', claimed_at = 5 WHERE path = '/t/a'"},
      {"heartbeat (no status change)", "UPDATE evtcs SET claimed_at = 6 WHERE path = '/t/a'"},
      {"store", "UPDATE evtcs SET status = 'parsed', hash = 'h1' WHERE path = '/t/a' AND status = 'processing'"},
      {"upload queued", "UPDATE evtcs SET status = 'upload_queued' WHERE path = '/t/a'"},
      {"uploaded", "UPDATE evtcs SET status = 'uploaded' WHERE path = '/t/a'"},
      {"fail whatever the status", "UPDATE evtcs SET status = 'failed', last_error = 'x' WHERE path = '/t/g'"},
      {"reset of the failed", "UPDATE evtcs SET status = 'discovered', retry_count = 0 WHERE status = 'failed'"},
      {"an update that matches nothing", "UPDATE evtcs SET status = 'parsed' WHERE path = '/none'"},
      {"status to NULL and to a status counted nowhere",
       "UPDATE evtcs SET status = NULL WHERE path = '/t/h'; UPDATE evtcs SET status = 'server_only' "
       "WHERE path = '/t/c'"},
      {"relink (the key changes)", "UPDATE evtcs SET path = '/t/moved', status = 'uploaded' WHERE hash = 'h1'"},
      {"several rows in one transaction",
       "BEGIN IMMEDIATE; UPDATE evtcs SET status = 'processing' WHERE status = 'discovered'; "
       "INSERT INTO evtcs (path, status) VALUES ('/t/i', 'parsed'); DELETE FROM evtcs WHERE path = '/t/f'; COMMIT"},
      {"a rolled-back transaction",
       "BEGIN; UPDATE evtcs SET status = 'failed'; DELETE FROM evtcs WHERE status = 'parsed'; ROLLBACK"},
      {"requeue of every claim", "UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE status = 'processing'"},
      {"delete", "DELETE FROM evtcs WHERE path = '/t/moved'"},
      {"delete of every row", "DELETE FROM evtcs"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    t.pooled(step.sql);
    // Asks for the figures without giving a database to load from, so an empty answer here would
    // mean that the tally had lost track of the step just run.
    auto held = t.tally->held();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, t.literal());
  }
  // Still the one load made by the constructor's snapshot. Equal figures alone would not prove
  // this, since a reload after each step would give them too.
  EXPECT_EQ(t.tally->loads(), 1u);
}

// A commit from an unwatched connection must make the held figures unavailable rather than
// silently stale. The next request that brings a database loads them once, after which they can be
// held again until the next such commit.
TEST(StatusTally, AWriteByAnotherConnectionIsNoticedAndTheFiguresLoadedAgain) {
  Tallied t;
  ASSERT_TRUE(t.tally->held().has_value());
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"a status change", "UPDATE evtcs SET status = 'uploaded' WHERE path = '/t/b'"},
      {"an insert", "INSERT INTO evtcs (path, status) VALUES ('/t/x', 'failed')"},
      // Any commit counts: whether it touched a status is not known.
      {"a change of another table", "INSERT INTO tags (tag_id, name) VALUES ('t1', 'one')"},
  };
  // Taken as a starting point and raised by one for each case, so a case that loaded twice, or not
  // at all, would fail.
  uint64_t loads = t.tally->loads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.p.exec(c.sql);  // the test's own connection, which the tally does not watch
    // Checked before figures() is called, because that call loads again and would hide whether the
    // write had been noticed.
    EXPECT_FALSE(t.tally->held().has_value());
    auto figures = t.tally->figures(t.p.db());
    ASSERT_TRUE(figures.has_value());
    EXPECT_EQ(*figures, t.literal());
    EXPECT_EQ(t.tally->loads(), ++loads);
    auto held = t.tally->held();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, t.literal());
  }
}

TEST(StatusTally, TheSnapshotCountsFromTheHeldFigures) {
  Tallied t;
  // Moves '/t/a' from pending to processing after the tally was loaded, so a snapshot built on the
  // figures as first loaded would be wrong in two places.
  t.pooled("UPDATE evtcs SET status = 'processing', claimed_at = 1 WHERE path = '/t/a'");
  auto status = t.p.app().runtime().block_on(build_engine_status(t.p.app()));
  const local_logs::StatusFigures literal = t.literal();
  // The braces list the snapshot's fields in the order StatusFigures keeps them. Parsed also
  // includes upload_queued, so the rows here give 0 pending, 1 upload queued, 1 processing, 2
  // parsed ('/t/b' and '/t/f'), 1 uploaded and 1 failed.
  EXPECT_EQ((local_logs::StatusFigures{status.pending, status.upload_queued, status.processing, status.parsed,
                                       status.uploaded, status.failed}),
            literal);
  EXPECT_EQ(status.active_paths, std::vector<std::string>{"/t/a"});
  EXPECT_EQ(t.tally->loads(), 1u);
}

TEST(StatusTally, AFullScanAndItsRescanKeepTheFiguresWithoutLoadingAgain) {
  Tallied t;
  const std::filesystem::path dir = t.p.data_dir() / "scan";
  std::filesystem::create_directories(dir / "sub");
  for (const char* name : {"20240101-101010.zevtc", "sub/20240102-101010.evtc", "notes.txt"}) {
    std::ofstream(dir / name) << "x";
  }
  // The expected number of added logs for each pass: the first scan finds the two logs, one of
  // them in the subfolder, and skips notes.txt. The second finds the same paths already stored and
  // adds none.
  for (const uint64_t added : {2u, 0u}) {
    SCOPED_TRACE(added);
    EXPECT_EQ(t.p.app().runtime().block_on(workers::run_full_scan(t.p.app(), dir.string())), added);
    const local_logs::StatusFigures literal = t.literal();
    auto held = t.tally->held();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held, literal);
    EXPECT_FALSE(t.p.sink().payloads("engine:status").empty());
  }
  EXPECT_EQ(t.tally->loads(), 1u);
}

// Writers on every pooled connection at once, snapshots among them: once
// they are done, the held figures are the table's.
TEST(StatusTally, ConcurrentWritersAndSnapshotsEndEqualToTheStatements) {
  Tallied t;
  // Makes 200 rows, '/w/0' to '/w/199'. They are written on the unwatched connection, so the tally
  // has to load again while the threads below are running.
  t.p.exec("WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 199) "
           "INSERT INTO evtcs (path, status) SELECT '/w/' || v, 'discovered' FROM n");
  std::atomic<bool> stop{false};
  std::thread snapshots([&] {
    while (!stop.load()) (void)t.p.app().runtime().block_on(build_engine_status(t.p.app()));
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      static constexpr const char* kStatuses[] = {"processing", "parsed", "upload_queued", "failed", "discovered"};
      for (int i = 0; i < 150; ++i) {
        // The lease lasts for one iteration, so no writer keeps a connection for its whole run
        // while the other writers and the snapshots need one.
        auto lease = t.pool->acquire();
        ASSERT_TRUE(lease.has_value());
        // A step of 7 shares no factor with 200, so a writer's 150 updates touch 150 different
        // rows, while the four writers overlap on many. Writer 2 at i = 20 gets (140 + 100) % 200
        // = 40, and sets '/w/40' to kStatuses[22 % 5], 'upload_queued'.
        const std::string path = "/w/" + std::to_string((i * 7 + w * 50) % 200);
        auto changed = lease->connection().execute("UPDATE evtcs SET status = ? WHERE path = ?",
                                                  kStatuses[(i + w) % 5], path);
        EXPECT_TRUE(changed.has_value());
      }
    });
  }
  // The snapshots run until the last writer is done, so loads and writes overlap throughout. Both
  // kinds of thread must have ended before the comparison, or the table could change between the
  // two counts.
  for (auto& writer : writers) writer.join();
  stop.store(true);
  snapshots.join();
  // figures() may load if it needs to, unlike held(). Equality at the end is what counts here, not
  // the number of loads.
  auto figures = t.tally->figures(t.p.db());
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(*figures, t.literal());
}

}  // namespace
}  // namespace brenk::engine
