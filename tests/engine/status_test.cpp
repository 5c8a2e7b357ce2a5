// tests/engine/status_test.cpp
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "support/pipeline_app.h"

namespace brenk::engine {
namespace {

using testing::PipelineApp;

TEST(EngineStatus, CountsTheQueueAndListsActivePathsOldestClaimFirst) {
  PipelineApp p;
  p.exec("INSERT INTO evtcs (path, status, claimed_at) VALUES "
         "('/l/1', 'discovered', NULL), ('/l/2', 'discovered', NULL), ('/l/3', 'processing', 100), "
         "('/l/4', 'processing', 50), ('/l/5', 'parsed', NULL), ('/l/6', 'upload_queued', NULL), "
         "('/l/7', 'uploaded', NULL), ('/l/8', 'failed', NULL), ('/l/9', 'server_only', NULL)");
  auto answer = p.call("engine_get_status");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->dump(),
            R"({"isRunning":false,"threads":0,"pending":2,"uploadQueued":1,"processing":2,"parsed":2,"uploaded":1,)"
            R"("failed":1,"sessionProcessed":0,"sessionFailed":0,"activePaths":["/l/4","/l/3"],"isScanning":false,)"
            R"("scanProgress":null,"processBacklog":false})");
}

TEST(EngineStatus, ScanProgressOnlyWhileScanningAndSessionCounters) {
  PipelineApp p;
  p.engine().scan_progress_ = 700;
  p.engine().processed_count_ = 4;
  p.engine().failed_count_ = 1;
  auto status = p.app().runtime().block_on(build_engine_status(p.app()));
  EXPECT_EQ(status.scan_progress_, std::nullopt);
  EXPECT_EQ(status.session_processed_, 4u);
  EXPECT_EQ(status.session_failed_, 1u);
  p.engine().scanning_ = true;
  status = p.app().runtime().block_on(build_engine_status(p.app()));
  EXPECT_EQ(status.scan_progress_, 700u);
  EXPECT_EQ(serialize_engine_status(status)["scanProgress"], 700);
}

TEST(EngineStatus, WithoutADatabaseTheCountsAreZero) {
  testing::TestApp t;
  register_engine_state(t.app());
  auto status = t.app().runtime().block_on(build_engine_status(t.app()));
  EXPECT_EQ(status.pending_ + status.parsed_ + status.failed_, 0);
  EXPECT_TRUE(status.active_paths_.empty());
  t.app().runtime().block_on(emit_engine_status(t.app()));
  EXPECT_EQ(t.sink().count("engine:status"), 1u);
}

TEST(EngineStatus, CountsReadTheStatusIndex) {
  PipelineApp p;
  for (std::string_view status : {"'discovered'", "('parsed', 'upload_queued')"}) {
    const std::string where = status.front() == '(' ? "status IN " : "status = ";
    auto stmt = p.db().prepare_uncached("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM evtcs INDEXED BY "
                                        "idx_evtcs_status_priority_time_size WHERE " + where + std::string(status));
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(*stmt->step());
    EXPECT_NE(stmt->column_text(3).find("COVERING INDEX idx_evtcs_status_priority_time_size (status=?)"),
              std::string::npos)
        << stmt->column_text(3);
  }
  auto stmt = p.db().prepare_uncached(
      "EXPLAIN QUERY PLAN SELECT path FROM evtcs WHERE status = 'processing' ORDER BY claimed_at ASC");
  ASSERT_TRUE(*stmt->step());
  EXPECT_NE(stmt->column_text(3).find("idx_evtcs_status"), std::string::npos) << stmt->column_text(3);
}

}  // namespace
}  // namespace brenk::engine
