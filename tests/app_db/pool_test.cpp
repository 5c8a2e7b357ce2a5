// tests/app_db/pool_test.cpp
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app_db/app_db.h"
#include "shell/shell.h"
#include "testing/test_app.h"

namespace brenk::app_db {
namespace {

using brenk::testing::TempDir;

std::string pragma(sqlite::Connection& db, const char* name) {
  auto stmt = db.prepare(std::string("PRAGMA ") + name);
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(*stmt->step());
  return stmt->column_text(0);
}

TEST(AppDbPoolTest, EveryConnectionRunsWithTheSettings) {
  TempDir dir;
  auto pool = AppDbPool::open({dir / "p.db"});
  ASSERT_TRUE(pool);
  // Holding all four leases at once forces four separate connections. If each were released inside
  // the loop, one connection could be handed out and checked four times.
  std::vector<AppDbPool::Lease> leases;
  for (int i = 0; i < 4; ++i) {
    auto lease = pool->acquire();
    ASSERT_TRUE(lease);
    leases.push_back(std::move(*lease));
  }
  for (auto& lease : leases) {
    EXPECT_EQ(pragma(*lease, "foreign_keys"), "1");
    EXPECT_EQ(pragma(*lease, "journal_mode"), "wal");
    EXPECT_EQ(pragma(*lease, "synchronous"), "1");  // NORMAL
    EXPECT_EQ(pragma(*lease, "busy_timeout"), "30000");
    // A negative cache_size counts KiB instead of pages, so -16384 means 16 MiB.
    EXPECT_EQ(pragma(*lease, "cache_size"), "-16384");
    EXPECT_EQ(pragma(*lease, "mmap_size"), "0");
    EXPECT_EQ(pragma(*lease, "temp_store"), "2");  // MEMORY
    // Set to 8000, then handed to the pool's checkpointer (checkpointer_test.cpp).
    EXPECT_EQ(pragma(*lease, "wal_autocheckpoint"), "0");
    EXPECT_EQ(pragma(*lease, "journal_size_limit"), "67108864");
  }
  EXPECT_EQ(pool->size(), 4u);
}

TEST(AppDbPoolTest, FifthUserWaitsForAFreeConnectionThenTimesOut) {
  TempDir dir;
  PoolOptions options{dir / "p.db"};
  // Long enough for the waiter further down, whose connection comes back after about 20 ms, yet
  // short enough that the deliberate time-out costs little.
  options.acquire_timeout = std::chrono::milliseconds(200);
  auto pool = AppDbPool::open(options);
  ASSERT_TRUE(pool);
  std::vector<AppDbPool::Lease> leases;
  for (int i = 0; i < 4; ++i) leases.push_back(std::move(*pool->acquire()));

  auto timed_out = pool->acquire();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message, kPoolTimedOut);

  // A waiter is served as soon as a lease comes back.
  auto waiter = std::async(std::launch::async, [&] { return pool->acquire().has_value(); });
  // Gives the other thread time to block in acquire. If it starts late it finds a free connection
  // instead, so the result does not depend on the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  leases.pop_back();
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(pool->size(), 4u);
}

TEST(AppDbPoolTest, IdleConnectionsAreClosedDownToTheMinimum) {
  TempDir dir;
  PoolOptions options{dir / "p.db"};
  // With a zero limit a returned connection has expired at once, but it is closed only by the next
  // acquire: the size is still 3 after the scope ends and drops to 1 once a new lease is taken.
  options.idle_timeout = std::chrono::seconds(0);
  auto pool = AppDbPool::open(options);
  {
    std::vector<AppDbPool::Lease> leases;
    for (int i = 0; i < 3; ++i) leases.push_back(std::move(*pool->acquire()));
  }
  EXPECT_EQ(pool->size(), 3u);
  auto lease = pool->acquire();
  ASSERT_TRUE(lease);
  EXPECT_EQ(pool->size(), 1u);
}

TEST(AppDbPoolTest, ConnectionLeftInATransactionIsRolledBackBeforeReuse) {
  TempDir dir;
  auto pool = AppDbPool::open({dir / "p.db"});
  {
    auto lease = pool->acquire();
    // Runs before BEGIN and so commits by itself. The table survives the rollback and only the
    // inserted row is lost.
    ASSERT_TRUE(lease->connection().exec("CREATE TABLE t (a)"));
    ASSERT_TRUE(lease->connection().exec("BEGIN; INSERT INTO t VALUES (1)"));
  }
  auto lease = pool->acquire();
  EXPECT_TRUE(lease->connection().autocommit());
  auto stmt = lease->connection().prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_int64(0), 0);
}

TEST(AppDbPoolTest, WithConnectionRunsOnTheBlockingPool) {
  brenk::testing::TestApp t;
  ASSERT_TRUE(shell::start_core(t.app()));  // seeds the patch eras counted below
  // The application is passed as a parameter because the coroutine frame keeps its parameters,
  // while captures live in the closure object, which would have to outlive each suspension.
  auto count = t.app().runtime().block_on([](app::App& app) -> asio::awaitable<Result<std::int64_t>> {
    co_return co_await with_connection(app, [&app](sqlite::Connection& db) -> Result<std::int64_t> {
      if (app.runtime().running_in_this_thread()) return fail("ran on a runtime worker");
      auto stmt = db.prepare("SELECT count(*) FROM patches");
      if (!stmt) return std::move(stmt).error();
      BRENK_TRY(stmt->step());
      return stmt->column_int64(0);
    });
  }(t.app()));
  ASSERT_TRUE(count) << count.error().message;
  EXPECT_EQ(*count, 66);

  // start_core is not called for this application, so there is no pool to borrow from. The
  // callback would return success, so the error shows that it was not run.
  brenk::testing::TestApp closed;
  auto refused = closed.app().runtime().block_on([](app::App& app) -> asio::awaitable<Status> {
    co_return co_await with_connection(app, [](sqlite::Connection&) -> Status { return {}; });
  }(closed.app()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "App database URL is not initialized");
}

}  // namespace
}  // namespace brenk::app_db
