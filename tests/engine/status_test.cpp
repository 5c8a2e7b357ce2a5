// tests/engine/status_test.cpp
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "testing/eventually.h"
#include "testing/pipeline_app.h"

namespace brenk::engine {
namespace {

using testing::eventually;

using testing::PipelineApp;

// Nine rows cover every counted status, plus 'server_only', which appears in no figure. Parsed is
// 2 because the 'upload_queued' row counts there as well as in its own figure, and '/l/4', claimed
// at 50, is listed before '/l/3', claimed at 100.
TEST(EngineStatus, CountsTheQueueAndListsActivePathsOldestClaimFirst) {
  PipelineApp p;
  p.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES "
         "('/l/1', 'discovered', NULL), ('/l/2', 'discovered', NULL), ('/l/3', 'processing', 100), "
         "('/l/4', 'processing', 50), ('/l/5', 'parsed', NULL), ('/l/6', 'upload_queued', NULL), "
         "('/l/7', 'uploaded', NULL), ('/l/8', 'failed', NULL), ('/l/9', 'server_only', NULL)");
  auto answer = p.call("engine_get_status");
  ASSERT_TRUE(answer.has_value());
  // Comparing the whole text pins the key names, their order and the nulls, so adding or renaming
  // a field in the status must be matched here.
  EXPECT_EQ(answer->dump(),
            R"({"isRunning":false,"threads":0,"pending":2,"uploadQueued":1,"processing":2,"parsed":2,"uploaded":1,)"
            R"("failed":1,"sessionProcessed":0,"sessionFailed":0,"activePaths":["/l/4","/l/3"],"isScanning":false,)"
            R"("scanProgress":null,"processBacklog":false,"queueError":null})");
}

// The progress number is set while scanning is still false and must stay hidden. Turning the flag
// on, with no other change, makes the same 700 appear.
TEST(EngineStatus, ScanProgressOnlyWhileScanningAndSessionCounters) {
  PipelineApp p;
  p.engine().scan_progress = 700;
  p.engine().processed_count = 4;
  p.engine().failed_count = 1;
  auto status = p.app().runtime().block_on(build_engine_status(p.app()));
  EXPECT_EQ(status.scan_progress, std::nullopt);
  EXPECT_EQ(status.session_processed, 4u);
  EXPECT_EQ(status.session_failed, 1u);
  p.engine().scanning = true;
  status = p.app().runtime().block_on(build_engine_status(p.app()));
  EXPECT_EQ(status.scan_progress, 700u);
  EXPECT_EQ(serialize_engine_status(status)["scanProgress"], 700);
}

TEST(EngineStatus, WithoutADatabaseTheCountsAreZero) {
  testing::TestApp t;
  // This app has no database, and the engine state is registered by hand because the status is
  // built from it. The build must then give zeros and an empty list, and the event must still go
  // out.
  register_engine_state(t.app());
  auto status = t.app().runtime().block_on(build_engine_status(t.app()));
  EXPECT_EQ(status.pending + status.parsed + status.failed, 0);
  EXPECT_TRUE(status.active_paths.empty());
  t.app().runtime().block_on(emit_engine_status(t.app()));
  EXPECT_EQ(t.sink().count("engine:status"), 1u);
}

TEST(EngineStatus, RequestsDuringABuildEndWithAnEventShowingTheLatestState) {
  PipelineApp p;
  // These requests may run while the counter below is being changed, so their events can show
  // either value. The request spawned after the change is the one that guarantees an event with 7.
  for (int i = 0; i < 8; ++i) p.app().runtime().spawn(emit_engine_status(p.app()), "status");
  p.engine().processed_count = 7;
  p.app().runtime().spawn(emit_engine_status(p.app()), "status");
  // Both conditions are needed. The request count can be 0 before a spawned task has started, and
  // an event showing 7 can be out while requests are still open.
  auto settled = [&] {
    auto events = p.sink().payloads("engine:status");
    return p.engine().status_requests.load() == 0 && !events.empty() && events.back()["sessionProcessed"] == 7;
  };
  EXPECT_TRUE(eventually(settled));
  const size_t events = p.sink().count("engine:status");
  EXPECT_GE(events, 1u);
  // Nine requests were made. Those arriving during a build may share an event, so between one and
  // nine events are allowed, depending on timing.
  EXPECT_LE(events, 9u);
  // No builder is left behind: the next request builds and emits again.
  p.engine().processed_count = 8;
  p.app().runtime().block_on(emit_engine_status(p.app()));
  EXPECT_EQ(p.sink().payloads("engine:status").back()["sessionProcessed"], 8);
}

TEST(EngineStatus, FastCountsEqualTheLiteralStatementsWhateverIsLeftOut) {
  PipelineApp p;
  p.exec("INSERT INTO evtcs (path, status) VALUES ('/l/n', 'discovered')");
  // This has no WHERE clause, so it must run while '/l/n' is the only row. It leaves one row with
  // a NULL status, which no figure may count.
  p.exec("UPDATE evtcs SET status = NULL");
  p.exec("WITH RECURSIVE n(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM n WHERE v < 400) "
         "INSERT INTO evtcs (path, status) SELECT '/l/' || v, "
         "CASE v % 9 WHEN 0 THEN 'discovered' WHEN 1 THEN 'upload_queued' WHEN 2 THEN 'processing' "
         "WHEN 3 THEN 'uploaded' WHEN 4 THEN 'failed' WHEN 5 THEN 'server_only' WHEN 6 THEN 'odd' "
         "ELSE 'parsed' END FROM n");
  auto literal = detail::count_evtcs_by_status_literal(p.db());
  ASSERT_TRUE(literal.has_value());
  // v runs from 0 to 400, which is 401 rows or 44 full rounds of 9 and 5 more. Remainders 0 to 4
  // therefore occur 45 times and 5 to 8 occur 44 times.
  EXPECT_EQ((*literal)[3], 44 + 44 + 45);  // parsed (v % 9 is 7 or 8) and upload_queued (1)
  // The status left out may have many rows, be one that no figure counts, or have no rows at all.
  // The result must not depend on which is passed.
  for (const char* left_out : {"parsed", "uploaded", "discovered", "upload_queued", "server_only", "odd", "zzz", ""}) {
    SCOPED_TRACE(left_out);
    auto fast = detail::count_evtcs_by_status_leaving_out(p.db(), left_out);
    ASSERT_TRUE(fast.has_value());
    EXPECT_EQ(*fast, *literal);
  }
  // This version is given no status to leave out, and must reach the same figures.
  auto chosen = count_evtcs_by_status(p.db());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, *literal);
}

TEST(EngineStatus, CountsAndActivePathsReadTheStatusIndex) {
  PipelineApp p;
  auto plan = [&](std::string_view sql) {
    // SQLite describes the plan without running the query. Column 3 of each row holds the readable
    // detail, which the checks below search.
    auto stmt = p.db().prepare_uncached("EXPLAIN QUERY PLAN " + std::string(sql));
    EXPECT_TRUE(stmt.has_value());
    std::string out;
    while (stmt && *stmt->step()) out += stmt->column_text(3) + "\n";
    return out;
  };
  // SQLite can search an index for a range below and a range above a value, but not for "not
  // equal". NULL satisfies neither comparison, so it needs a branch of its own.
  const std::string others = plan(
      "SELECT status, COUNT(*) FROM evtcs WHERE status < ?1 GROUP BY status "
      "UNION ALL SELECT status, COUNT(*) FROM evtcs WHERE status > ?1 GROUP BY status "
      "UNION ALL SELECT NULL, COUNT(*) FROM evtcs WHERE status IS NULL");
  EXPECT_NE(others.find("SEARCH evtcs USING COVERING INDEX idx_evtcs_status_priority_time_size (status<?)"),
            std::string::npos) << others;
  EXPECT_NE(others.find("(status>?)"), std::string::npos) << others;
  // A SCAN would walk the whole table or index, making each status count slower as the number of
  // logs grows.
  EXPECT_EQ(others.find("SCAN"), std::string::npos) << others;
  const std::string paths = plan("SELECT path FROM evtcs WHERE status = 'processing' ORDER BY claimed_at ASC");
  // Only the start of the index name is checked, so any index whose name begins this way is
  // accepted.
  EXPECT_NE(paths.find("SEARCH evtcs USING INDEX idx_evtcs_status"), std::string::npos) << paths;
}

}  // namespace
}  // namespace brenk::engine
