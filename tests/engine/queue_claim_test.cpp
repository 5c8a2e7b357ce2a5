// tests/engine/queue_claim_test.cpp
// Which row the queue claims next, the size backfill and the memory gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "engine/detail/memory.h"
#include "library_gen/library_gen.h"
#include "local_logs/status.h"
#include "local_logs/status_tally.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

using testing::PipelineApp;
using namespace std::chrono_literals;

// Checks the queue's optimised statements against plainly written reference forms, and the memory
// gate against a table of moments. Rows go in through insert_rows, and a claim turns its row to
// 'processing', so repeated calls empty the queue and yield an order to compare. Larger tests give
// the same rows and the same changes to both forms and require equal answers at every step. The
// time is passed in as kNow or as a time point, so age limits and cool-downs do not depend on the
// clock or on waiting.
constexpr int64_t kNow = 1'700'000'000;
// One day in seconds, the age limit when the backlog is off. A log that started at 1,700,000,000 -
// 86,400 = 1,699,913,600 is still claimed, one that is an hour older is not.
constexpr int64_t kDay = 86'400;

// One `evtcs` row of a scenario.
struct Row {
  const char* path;
  const char* status;
  // An empty start or size is stored as NULL, which the rules treat as a case of its own: no start
  // time sorts last and no size counts as small.
  std::optional<int64_t> start;
  std::optional<int64_t> size;
  const char* tag = nullptr;  // tag_id: "hold" (no_auto_process 1), "free" (0), "null" (NULL)
};

void insert_rows(PipelineApp& p, const std::vector<Row>& rows) {
  // Scenarios clear evtcs and evtc_tags but leave tags alone, so from the second call on these
  // rows exist already and must be ignored.
  p.exec(
      "INSERT OR IGNORE INTO tags (tag_id, name, no_auto_process) VALUES ('hold', 'Hold', 1), "
      "('free', 'Free', 0), ('null', 'Null', NULL)");
  for (const Row& row : rows) {
    auto stmt = p.db().prepare_uncached(
        "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, ?, ?, ?)");
    ASSERT_TRUE(stmt.has_value());
    // Values are bound, not written into the SQL text, so an empty optional can become NULL.
    stmt->bind_all(row.path, row.status, row.start, row.size);
    ASSERT_TRUE(stmt->run().has_value());
    if (row.tag) {
      auto tag = p.db().prepare_uncached("INSERT INTO evtc_tags (path, tag_id) VALUES (?, ?)");
      ASSERT_TRUE(tag.has_value());
      tag->bind_all(row.path, row.tag);
      ASSERT_TRUE(tag->run().has_value());
    }
  }
}

using ClaimFn = Result<std::optional<std::string>> (*)(sqlite::Connection&, bool, int64_t);

// Claims until nothing is left; every path once, in claim order.
std::vector<std::string> claim_all(sqlite::Connection& db, ClaimFn claim, bool backlog) {
  std::vector<std::string> order;
  // The limit ends the loop even if a faulty claim returned the same row forever. No scenario has
  // anywhere near 100 rows.
  for (int i = 0; i < 100; ++i) {
    auto claimed = claim(db, backlog, kNow);
    EXPECT_TRUE(claimed.has_value()) << claimed.error().message;
    // Stops on an error and on an empty result alike. Rows that must wait show up by being absent
    // from the returned order.
    if (!claimed || !*claimed) break;
    order.push_back(**claimed);
  }
  return order;
}

// The limit is 10 MiB, or 10,485,760 bytes, and belongs to the small side. The SQL texts further
// down spell out the same number.
constexpr int64_t kLimit = kSmallLogLimit;

// One queue as it stands at the start. Nothing is finished during a scenario, so a claimed large
// log goes on blocking other large ones.
struct ClaimCase {
  const char* name;
  std::vector<Row> rows;
  bool backlog;
  std::vector<std::string> expected;  // claim order; later rows wait
};

// In the size scenario /large is newer (3000) but one byte over the limit, so /small (1000) is
// claimed first. After that no small log is waiting and no large one is processing, so /large
// follows. With two large logs, /l1 is claimed and then holds back /l2 for good.
TEST(ClaimNextEvtc, AppliesTheTagBacklogAndSizeRulesNewestFirst) {
  const ClaimCase cases[] = {
      {"newest first",
       {{"/a", "discovered", 1000, 10}, {"/b", "discovered", 2000, 10}, {"/c", "parsed", 3000, 10}},
       true,
       {"/b", "/a"}},
      {"backlog off: 25 h old and no start time wait; the bound itself passes",
       {{"/old", "discovered", kNow - kDay - 3600, 10},
        {"/none", "discovered", std::nullopt, 10},
        {"/edge", "discovered", kNow - kDay, 10},
        {"/new", "discovered", kNow - 60, 10}},
       false,
       {"/new", "/edge"}},
      {"backlog on: everything, no start time last",
       {{"/old", "discovered", kNow - kDay - 3600, 10},
        {"/none", "discovered", std::nullopt, 10},
        {"/new", "discovered", kNow - 60, 10}},
       true,
       {"/new", "/old", "/none"}},
      {"10 MiB exactly is small, one byte more is large and waits for the small one",
       {{"/large", "discovered", 3000, kLimit + 1}, {"/small", "discovered", 1000, kLimit}},
       true,
       {"/small", "/large"}},
      {"only one large log at a time",
       {{"/l1", "discovered", 3000, kLimit + 1}, {"/l2", "discovered", 2000, kLimit + 5}},
       true,
       {"/l1"}},
      {"a large log already processing holds back large ones, not small ones",
       {{"/busy", "processing", 1, kLimit * 2}, {"/l", "discovered", 3000, kLimit + 1}, {"/s", "discovered", 10, 1}},
       true,
       {"/s"}},
      {"a small log processing holds back nothing",
       {{"/busy", "processing", 1, 100}, {"/l", "discovered", 3000, kLimit + 1}},
       true,
       {"/l"}},
      {"held-back small and too-old small logs do not hold back a large one",
       {{"/held", "discovered", kNow - 100, 10, "hold"},
        {"/old", "discovered", kNow - 2 * kDay, 10},
        {"/large", "discovered", kNow - 10, kLimit + 1}},
       false,
       {"/large"}},
      {"only a tag with no_auto_process 1 holds back",
       {{"/held", "discovered", 4000, 10, "hold"},
        {"/free", "discovered", 3000, 10, "free"},
        {"/null", "discovered", 2000, 10, "null"}},
       true,
       {"/free", "/null"}},
      {"no size counts as small",
       {{"/large", "discovered", 3000, kLimit + 1}, {"/unsized", "discovered", 1000, std::nullopt}},
       true,
       {"/unsized", "/large"}},
      {"other statuses are never claimed",
       {{"/f", "failed", 1, 1}, {"/u", "uploaded", 1, 1}, {"/q", "upload_queued", 1, 1}, {"/o", "server_only", 1, 1}},
       true,
       {}},
  };
  PipelineApp p;
  for (const ClaimCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms run through the same table, so the reference form used by the later comparisons
    // is itself tested against hand-written answers.
    for (ClaimFn claim : {ClaimFn(&claim_next_evtc), ClaimFn(&detail::claim_next_evtc_literal)}) {
      p.exec("DELETE FROM evtcs; DELETE FROM evtc_tags");
      insert_rows(p, c.rows);
      EXPECT_EQ(claim_all(p.db(), claim, c.backlog), c.expected) << (claim == &claim_next_evtc ? "fast" : "literal");
    }
  }
}

TEST(ClaimNextEvtc, SetsProcessingAndTheClaimTime) {
  PipelineApp p;
  insert_rows(p, {{"/a", "discovered", 1000, 10}});
  // The claim time comes from the current time, not from the kNow argument. kNow lies in the past,
  // so storing it would fail the comparison with this value.
  const int64_t before = p.number("SELECT unixepoch()");
  auto claimed = claim_next_evtc(p.db(), true, kNow);
  ASSERT_TRUE(claimed.has_value());
  EXPECT_EQ(*claimed, "/a");
  EXPECT_EQ(p.text("SELECT status FROM evtcs WHERE path = '/a'"), "processing");
  EXPECT_GE(p.number("SELECT claimed_at FROM evtcs WHERE path = '/a'"), before);
}

// A generated library of 1,000 logs with every status and tags: about half
// discovered, a quarter large, start times spread over the three days
// around the backlog bound, some without a start time or size.
void make_mixed_queue(PipelineApp& p) {
  tools::LibraryOptions options;
  options.logs = 1000;
  options.players_per_log = 1;
  options.accounts = 50;
  ASSERT_TRUE(tools::generate_library(p.db(), options).has_value());
  // Remainders of rowid spread the special cases evenly and repeatably. Row 34 is discovered
  // without a start time and row 26 is discovered without a size. Row 65 matches both size
  // conditions, and the first one wins, so its size is NULL. Start times fall between kNow and
  // three days before it.
  p.exec("UPDATE evtcs SET status = CASE WHEN rowid % 2 = 0 THEN 'discovered' ELSE status END, "
         "start_time_unix = CASE WHEN rowid % 17 = 0 THEN NULL ELSE " + std::to_string(kNow) +
         " - (start_time_unix % (3 * 86400)) END, "
         "file_size_bytes = CASE WHEN rowid % 13 = 0 THEN NULL WHEN rowid % 4 = 1 THEN 20000000 "
         "ELSE file_size_bytes END");
}

// The claim's walks against the one-statement form on the mixed queue, in
// a caller's transaction (so every walk starts at the newest row); large
// logs are finished now and then, so the "one large at a time" rule opens
// and closes along the way.
TEST(ClaimNextEvtc, WalksClaimWhatTheLiteralFormClaims) {
  PipelineApp p;
  make_mixed_queue(p);
  // Makes sure that large logs are already processing at the start, so large ones are held back
  // until the first of the regular finishes below.
  p.exec("UPDATE evtcs SET file_size_bytes = 50000000 WHERE status = 'processing' AND rowid % 2 = 1");
  for (bool backlog : {true, false}) {
    SCOPED_TRACE(backlog ? "backlog on" : "backlog off");
    std::vector<std::vector<std::string>> orders;
    // The reference form goes first, so orders[0] is the expected order and orders[1] the one
    // under test.
    for (ClaimFn claim : {ClaimFn(&detail::claim_next_evtc_literal), ClaimFn(&claim_next_evtc)}) {
      // Each form claims inside a transaction that is rolled back, so both
      // start from the same rows.
      p.exec("BEGIN");
      std::vector<std::string> order;
      // There are 1,000 rows and each claim takes one of them out of 'discovered', so the limit
      // cannot cut an order short.
      for (int i = 0; i < 1000; ++i) {
        auto claimed = claim(p.db(), backlog, kNow);
        ASSERT_TRUE(claimed.has_value()) << claimed.error().message;
        if (!*claimed) break;
        order.push_back(**claimed);
        // Finish the processing large logs every 7th claim.
        if (i % 7 == 6) {
          // Runs after the claims with i = 6, 13, 20 and so on. Small logs stay in 'processing',
          // which must not hold back anything.
          p.exec("UPDATE evtcs SET status = 'parsed' WHERE status = 'processing' AND file_size_bytes > 10485760");
        }
      }
      p.exec("ROLLBACK");
      orders.push_back(std::move(order));
    }
    // Two empty or very short orders would be equal as well and prove nothing.
    EXPECT_GT(orders[0].size(), 100u);
    EXPECT_EQ(orders[1], orders[0]);
  }
}

// Every walk of the claim and of the size backfill is a range of the
// (status, start_time_unix, file_size_bytes) index: no full scan of evtcs,
// no sort.
TEST(ClaimNextEvtc, WalksAreRangesOfTheQueueIndex) {
  PipelineApp p;
  std::vector<std::string_view> statements = detail::claim_statements();
  for (std::string_view sql : local_logs::unsized_statements()) statements.push_back(sql);
  for (std::string_view sql : statements) {
    SCOPED_TRACE(sql);
    // SQLite only plans the statement and does not run it, so its parameters can stay unbound.
    auto stmt = p.db().prepare_uncached("EXPLAIN QUERY PLAN " + std::string(sql));
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    std::string plan;
    while (true) {
      auto row = stmt->step();
      ASSERT_TRUE(row.has_value());
      if (!*row) break;
      // Column 3 of an EXPLAIN QUERY PLAN row is the readable description; the columns before it
      // are numbers.
      plan += stmt->column_text(3) + "\n";
    }
    // The text up to "status=?" shows that the index is entered by its first column. SQLite writes
    // SCAN for a walk over a whole table or index, and TEMP B-TREE when it has to sort the rows
    // itself.
    EXPECT_NE(plan.find("INDEX idx_evtcs_status_priority_time_size (status=?"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

// A second database file watched by a status tally, as the application's
// pooled connections are: `claimer` claims, `writer` is another watched
// connection, and the file's own connection writes as another process would.
struct WatchedFile {
  explicit WatchedFile(PipelineApp& p) {
    // The same file that p has open, so p.db() can act as the writer whose changes the tally is
    // not told about.
    const auto path = p.data_dir() / "brenk.db";
    auto opened = local_logs::StatusTally::open(path, [](sqlite::Connection& db) { return count_evtcs_by_status(db); });
    EXPECT_TRUE(opened.has_value());
    tally = *opened;
    for (auto* slot : {&claimer, &writer}) {
      sqlite::OpenOptions options;
      options.setup = app_db::connection_pragmas();
      auto db = sqlite::Connection::open(path, options);
      EXPECT_TRUE(db.has_value());
      // The connection is moved into its slot first and watched there, so the tally is handed the
      // very object the tests go on using.
      slot->emplace(std::move(*db));
      tally->watch(**slot);
    }
  }
  // Declared before the connections, so this reference to the tally outlives both of them when the
  // struct is destroyed.
  std::shared_ptr<local_logs::StatusTally> tally;
  std::optional<sqlite::Connection> claimer, writer;
};

// The same rows in two libraries; the walks that start at learned bounds
// claim on one, the one-statement form on the other, while tags, sizes,
// start times, paths and statuses change under them between claims (by a
// watched connection, by another writer, and in a rolled-back transaction).
TEST(ClaimNextEvtc, BoundedWalksClaimWhatTheLiteralFormClaimsAsRowsChange) {
  const std::string now = std::to_string(kNow);
  // One statement to run on both libraries just before the claim numbered `at`.
  struct Change {
    int at;
    bool outside;  // by a writer the tally does not watch
    std::string sql;
  };
  // Each change could make a remembered bound wrong. At 90 an unwatched writer adds a row newer
  // than most, and at 105 it moves the oldest dated row to kNow + 10, ahead of everything. At 150
  // an insert is rolled back and must leave no trace. Where a statement picks single rows it sorts
  // by start time and then path, so both libraries pick the same ones.
  const Change changes[] = {
      {15, false, "DELETE FROM evtc_tags WHERE tag_id = 'hold' AND rowid % 3 = 0"},
      {30, false, "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES ('/new/1', 'discovered', " +
                      now + ", 10)"},
      {45, false, "UPDATE evtcs SET status = 'discovered', claimed_at = NULL WHERE status = 'processing'"},
      {60, false, "UPDATE tags SET no_auto_process = 0 WHERE tag_id = 'hold'"},
      {75, false, "UPDATE tags SET no_auto_process = 1 WHERE tag_id = 'hold'"},
      {90, true, "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES ('/new/2', 'discovered', " +
                     now + " - 5, 20000000)"},
      {105, true, "UPDATE evtcs SET start_time_unix = " + now + " + 10 WHERE path = (SELECT path FROM evtcs "
                  "WHERE status = 'discovered' AND start_time_unix IS NOT NULL ORDER BY start_time_unix, path LIMIT 1)"},
      {120, false, "UPDATE evtcs SET file_size_bytes = 5 WHERE status = 'discovered' AND file_size_bytes > 10485760 "
                   "AND rowid % 2 = 0"},
      {135, true, "INSERT OR IGNORE INTO evtc_tags (path, tag_id) SELECT path, 'hold' FROM evtcs "
                  "WHERE status = 'discovered' ORDER BY start_time_unix DESC, path LIMIT 20"},
      {150, false, "BEGIN; INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES ('/new/3', "
                   "'discovered', " + now + " + 100, 1); ROLLBACK"},
      {165, false, "UPDATE evtcs SET path = path || '.moved' WHERE path = (SELECT e.path FROM evtcs e "
                   "JOIN evtc_tags et ON et.path = e.path WHERE e.status = 'discovered' AND et.tag_id = 'hold' "
                   "ORDER BY e.start_time_unix DESC, e.path LIMIT 1)"},
      {180, true, "UPDATE evtcs SET file_size_bytes = NULL WHERE status = 'discovered' AND rowid % 11 = 0"},
  };
  for (bool backlog : {true, false}) {
    SCOPED_TRACE(backlog ? "backlog on" : "backlog off");
    PipelineApp bounded, literal;
    for (PipelineApp* p : {&bounded, &literal}) {
      // Both libraries are generated with the same options and changed by the same statements, so
      // they begin with equal rows and equal rowids.
      make_mixed_queue(*p);
      // The newest half day held back by a tag, a few rows of it excepted.
      p->exec("INSERT OR IGNORE INTO tags (tag_id, name, no_auto_process) VALUES ('hold', 'Hold', 1)");
      // About four in five rows of the newest 43,200 seconds are held back. The claim has to get
      // past them to reach a free row, so a bound for rows without a hold is worth learning.
      p->exec("INSERT OR IGNORE INTO evtc_tags (path, tag_id) SELECT path, 'hold' FROM evtcs "
              "WHERE start_time_unix > " + now + " - 43200 AND rowid % 5 != 0");
    }
    WatchedFile watched(bounded);
    bool bounds_used = false;
    // The last change comes at 180, which leaves many claims after it. Once nothing can be
    // claimed, both forms must agree on returning no row.
    for (int i = 0; i < 320; ++i) {
      for (const Change& change : changes) {
        if (change.at != i) continue;
        // The unwatched writer is the library's own connection. The reference library has no
        // tally, so it takes every change on its single connection.
        ASSERT_TRUE((change.outside ? bounded.db() : *watched.writer).exec(change.sql).has_value()) << change.sql;
        literal.exec(change.sql);
      }
      // This runs before the claim, so the first finish comes after six claims, with i = 6, and
      // before the seventh.
      if (i % 7 == 6) {
        const char* finish = "UPDATE evtcs SET status = 'parsed' WHERE status = 'processing' AND file_size_bytes > 10485760";
        ASSERT_TRUE(watched.writer->exec(finish).has_value());
        literal.exec(finish);
      }
      const auto look = local_logs::look_at_queue(*watched.claimer);
      // Remembers whether a bound was ever present. Without one the walks would start at the
      // newest row each time, and the comparison would not test the bounds at all.
      bounds_used = bounds_used || look.bounds.small || look.bounds.unheld;
      // A watched insert of the newest row raises the bounds to it; they
      // are not dropped.
      if (i == 30) EXPECT_EQ(look.bounds.small, std::optional<int64_t>(kNow));
      auto fast = claim_next_evtc(*watched.claimer, backlog, kNow);
      auto reference = detail::claim_next_evtc_literal(literal.db(), backlog, kNow);
      ASSERT_TRUE(fast.has_value()) << fast.error().message;
      ASSERT_TRUE(reference.has_value()) << reference.error().message;
      // Stops at the first difference: from then on the two libraries hold different rows, and
      // later comparisons would say nothing.
      ASSERT_EQ(*fast, *reference) << "claim " << i;
    }
    EXPECT_TRUE(bounds_used) << "no claim started at a learned bound";
    // Reads through a different connection than the one that claimed, so the claims must have
    // reached the file.
    EXPECT_EQ(bounded.number("SELECT COUNT(*) FROM evtcs WHERE status = 'processing'"),
              literal.number("SELECT COUNT(*) FROM evtcs WHERE status = 'processing'"));
  }
}

// The backfill's rows against the statement as written, on a watched
// connection whose bound for sized rows is learned and then overtaken:
// start times shared by more rows than the batch takes, rows without a
// start time, and rows losing or gaining their size by another writer.
TEST(BackfillFileSizes, BoundedWalksReadWhatTheStatementReads) {
  PipelineApp p;
  WatchedFile watched(p);
  // Six rows qualify at first: /a to /d, then /f and /i without a start time. Three of them share
  // start time 40, so a limit of 2 or 3 cuts through the tie, and both forms must cut it at the
  // same place.
  insert_rows(p, {{"/a", "discovered", 50, std::nullopt},  {"/b", "discovered", 40, std::nullopt},
                  {"/c", "discovered", 40, std::nullopt},  {"/d", "discovered", 40, std::nullopt},
                  {"/e", "discovered", 30, 5},             {"/f", "discovered", std::nullopt, std::nullopt},
                  {"/g", "discovered", std::nullopt, 7},   {"/h", "parsed", 60, std::nullopt},
                  {"/i", "discovered", std::nullopt, std::nullopt}});
  // An empty sql stands for a step without a change, where the same answer is expected again.
  struct Step {
    const char* what;
    bool outside;
    const char* sql;
  };
  // The steps build on one another. The first ones size rows from the newest down until none is
  // left, so the bound can move. The later ones bring back unsized rows above it: by another
  // writer, by a status change and by new rows.
  const Step steps[] = {
      {"as inserted", false, ""},
      {"the newest sized", false, "UPDATE evtcs SET file_size_bytes = 1 WHERE path IN ('/a', '/b')"},
      {"every row with a start time sized", false, "UPDATE evtcs SET file_size_bytes = 1 WHERE start_time_unix IS NOT NULL"},
      {"every row sized", false, "UPDATE evtcs SET file_size_bytes = 1"},
      {"nothing changed", false, ""},
      {"another writer takes a size away", true, "UPDATE evtcs SET file_size_bytes = NULL WHERE path = '/c'"},
      {"sized again", false, "UPDATE evtcs SET file_size_bytes = 1"},
      {"a parsed row without a size queued again", false,
       "UPDATE evtcs SET status = 'parsed', file_size_bytes = NULL WHERE path = '/h'; "
       "UPDATE evtcs SET status = 'discovered' WHERE path = '/h'"},
      {"a new row without a size", false, "UPDATE evtcs SET file_size_bytes = 1; INSERT INTO evtcs (path, status, "
                                          "start_time_unix) VALUES ('/new', 'discovered', 10)"},
      {"another writer's new row", true, "INSERT INTO evtcs (path, status, start_time_unix) VALUES ('/new2', "
                                         "'discovered', 70)"},
  };
  bool bound_learned = false;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (*step.sql) ASSERT_TRUE((step.outside ? p.db() : *watched.writer).exec(step.sql).has_value()) << step.sql;
    // 2 and 3 are smaller than the first result, while 64 is more than the table holds and returns
    // every match.
    for (int64_t limit : {2, 3, 64}) {
      auto bounded = local_logs::select_unsized_discovered(*watched.claimer, limit);
      auto reference = local_logs::select_unsized_discovered_literal(p.db(), limit);
      ASSERT_TRUE(bounded.has_value()) << bounded.error().message;
      ASSERT_TRUE(reference.has_value());
      // A failure here need not end the test, because selecting changes no rows and the later
      // steps still start from the same state.
      EXPECT_EQ(*bounded, *reference) << "limit " << limit;
    }
    bound_learned = bound_learned || local_logs::look_at_queue(*watched.claimer).bounds.sized.has_value();
  }
  EXPECT_TRUE(bound_learned);

  // Inside a caller's transaction: its own uncommitted change counts.
  ASSERT_TRUE(watched.claimer->exec("BEGIN; UPDATE evtcs SET file_size_bytes = NULL WHERE path = '/d'").has_value());
  // Both forms run on the connection that holds the transaction, as no other connection could see
  // the uncommitted change.
  auto inside = local_logs::select_unsized_discovered(*watched.claimer, 64);
  auto reference = local_logs::select_unsized_discovered_literal(*watched.claimer, 64);
  ASSERT_TRUE(inside.has_value()) << inside.error().message;
  ASSERT_TRUE(reference.has_value());
  EXPECT_EQ(*inside, *reference);
  // Equality alone would also hold if both forms missed the change. /d belongs between /new2 with
  // start time 70 and /new with 10.
  EXPECT_NE(std::find(inside->begin(), inside->end(), "/d"), inside->end());
  ASSERT_TRUE(watched.claimer->exec("ROLLBACK").has_value());
}

TEST(BackfillFileSizes, SizesUnsizedDiscoveredRowsNewestFirst64AtATime) {
  PipelineApp p;
  const auto dir = p.dir().path() / "logs";
  std::filesystem::create_directories(dir);
  auto write = [&](const std::string& name, size_t bytes) {
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
    return (dir / name).string();
  };
  const std::string present = write("present.zevtc", 1234);
  // The link must get the size of its target, 1234, and not the length of the link itself.
  std::filesystem::create_symlink(dir / "present.zevtc", dir / "link.zevtc");
  // The three rows cover a missing file, a size that must not be overwritten and a status that the
  // backfill leaves alone.
  insert_rows(p, {{"/gone.zevtc", "discovered", 50, std::nullopt},
                  {"/sized.zevtc", "discovered", 40, 77},
                  {"/parsed.zevtc", "parsed", 30, std::nullopt}});
  auto add = [&](const std::string& path, int64_t start) {
    auto stmt =
        p.db().prepare_uncached("INSERT INTO evtcs (path, status, start_time_unix) VALUES (?, 'discovered', ?)");
    ASSERT_TRUE(stmt.has_value());
    stmt->bind_all(path, start);
    ASSERT_TRUE(stmt->run().has_value());
  };
  add(present, 10);
  add((dir / "link.zevtc").string(), 20);
  // 70 more rows older than all of the above (missing files).
  for (int i = 0; i < 70; ++i) add("/many/" + std::to_string(i), 1 + i % 5);

  auto sized = backfill_file_sizes(p.db());
  ASSERT_TRUE(sized.has_value());
  // 73 rows qualify: three from above and the 70 added in the loop. One batch takes the three
  // newest and 61 of the others.
  EXPECT_EQ(*sized, 64);
  // A missing file is recorded with size 0. If it stayed NULL, it would be picked again by every
  // batch and could keep other rows from their turn.
  EXPECT_EQ(p.number("SELECT file_size_bytes FROM evtcs WHERE path = '/gone.zevtc'"), 0);
  EXPECT_EQ(p.number("SELECT file_size_bytes FROM evtcs WHERE path = '" + present + "'"), 1234);
  EXPECT_EQ(p.number("SELECT file_size_bytes FROM evtcs WHERE path = '" + (dir / "link.zevtc").string() + "'"), 1234);
  EXPECT_EQ(p.number("SELECT file_size_bytes FROM evtcs WHERE path = '/sized.zevtc'"), 77);
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE path = '/parsed.zevtc' AND file_size_bytes IS NULL"), 1);
  // 73 - 64 = 9 rows are left for the second call, which takes them all.
  EXPECT_EQ(p.number("SELECT COUNT(*) FROM evtcs WHERE file_size_bytes IS NULL AND status = 'discovered'"), 9);
  sized = backfill_file_sizes(p.db());
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(*sized, 9);
}

TEST(MemoryGate, PressureAboveNinetyFiveEndsAtNinetyAfterTheCooldown) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0{std::chrono::hours(1)};
  // Builds the figures from a total of 1000 and what is still free: 96 % used gives {1000, 40}.
  const auto used = [](uint64_t percent) { return SystemMemory{1000, 1000 - percent * 10}; };
  // The state carries over from one gate call to the next, so the order of the checks below is
  // part of the test.
  Locked<MemoryPressure> pressure;
  auto gate = [&](SystemMemory memory, Clock::time_point now) { return memory_gate(pressure, memory, now, 5s); };

  EXPECT_EQ(gate(used(95), t0), std::nullopt) << "95 % exactly is no pressure";
  EXPECT_FALSE(pressure.copy().active);
  // Pressure starts above 95 %, and the gate then answers with the wait it was given, 5 s.
  EXPECT_EQ(gate(used(96), t0), Clock::duration(5s));
  EXPECT_TRUE(pressure.copy().active);
  EXPECT_EQ(gate(used(93), t0), Clock::duration(5s)) << "still above the recovery threshold";
  // Exactly 90 % is low enough to end the pressure. Between 90 % and 95 % the answer depends on
  // the state: 93 % waits while pressure is active and passes once it has ended.
  EXPECT_EQ(gate(used(90), t0), std::nullopt);
  EXPECT_FALSE(pressure.copy().active);
  EXPECT_EQ(gate(used(93), t0), std::nullopt) << "93 % without pressure passes";

  // After a kill: the cool-down holds the queue even with memory low, and the
  // wait is what remains of it.
  pressure.with([&](MemoryPressure& p) {
    p.active = true;
    p.cooldown_until = t0 + 15s;
    return 0;
  });
  // The cool-down ends at 15 s, so at 4 s there are 11 s left to wait, although just 10 % of the
  // memory is in use.
  EXPECT_EQ(gate(used(10), t0 + 4s), Clock::duration(11s));
  // 10 s of the cool-down remain here, yet the answer is 5 s: high memory use is judged first and
  // gives the ordinary wait.
  EXPECT_EQ(gate(used(97), t0 + 5s), Clock::duration(5s));
  // The end of the cool-down itself already passes. Passing clears both the active flag and the
  // stored end time.
  EXPECT_EQ(gate(used(10), t0 + 15s), std::nullopt);
  EXPECT_FALSE(pressure.copy().active);
  EXPECT_FALSE(pressure.copy().cooldown_until.has_value());

  // Unknown figures pass and change nothing.
  pressure.with([](MemoryPressure& p) { return p.active = true; });
  // Figures of zero mean that the memory could not be read. The queue goes on, and an active
  // pressure is kept instead of being taken as recovered.
  EXPECT_EQ(gate(SystemMemory{}, t0), std::nullopt);
  EXPECT_TRUE(pressure.copy().active);
}

TEST(MemoryGate, WaitIsLoggedInTheShortDurationNotation) {
  // The unit is the largest one that gives at least 1, and trailing zeros are dropped: 14250 ms
  // becomes 14.25s and 1500 ns becomes 1.5µs. Seconds are the largest unit, so two minutes stay
  // 120s, and zero is written in nanoseconds.
  const std::pair<std::chrono::nanoseconds, const char*> cases[] = {
      {5s, "5s"},
      {14250ms, "14.25s"},
      {std::chrono::nanoseconds(14'999'999'001), "14.999999001s"},
      {500ms, "500ms"},
      {1500us, "1.5ms"},
      {std::chrono::nanoseconds(1500), "1.5µs"},
      {std::chrono::nanoseconds(7), "7ns"},
      {std::chrono::nanoseconds(0), "0ns"},
      {120s, "120s"},
  };
  for (const auto& [duration, text] : cases) EXPECT_EQ(format_duration_short(duration), text);
}

}  // namespace
}  // namespace brenk::engine
