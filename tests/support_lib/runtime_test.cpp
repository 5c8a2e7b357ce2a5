// tests/support_lib/runtime_test.cpp
#include "support/runtime.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <asio/steady_timer.hpp>
#include <gtest/gtest.h>

namespace brenk {
namespace {

// Checks how Runtime moves work between its threads, the blocking pool and the caller.
// run_blocking sends a job to the pool and resumes the coroutine with its result, block_on waits
// for a coroutine from outside, and spawn starts one that nobody waits for. The tests follow
// values, exceptions and captured objects along these paths, and end with shutdown while work is
// pending.
asio::awaitable<int> add_on_blocking_pool(Runtime& runtime, int a, int b, std::thread::id* ran_on) {
  int sum = co_await runtime.run_blocking([=] {
    *ran_on = std::this_thread::get_id();
    return a + b;
  });
  co_return sum;
}

TEST(RuntimeTest, RunBlockingReturnsValueFromAnotherPoolAndResumesOnRuntime) {
  Runtime runtime({2, 2});
  std::thread::id blocking_thread;
  int sum = runtime.block_on(add_on_blocking_pool(runtime, 2, 3, &blocking_thread));
  EXPECT_EQ(sum, 5);
  EXPECT_NE(blocking_thread, std::this_thread::get_id());

  bool resumed_on_runtime = runtime.block_on([](Runtime& rt) -> asio::awaitable<bool> {
    co_await rt.run_blocking([] {});
    // Evaluated after the co_await, so it tells where the coroutine resumed and not where it
    // started.
    co_return rt.running_in_this_thread();
  }(runtime));
  EXPECT_TRUE(resumed_on_runtime);
}

TEST(RuntimeTest, ExceptionsPropagateThroughRunBlockingAndBlockOn) {
  Runtime runtime({1, 1});
  auto failing = [](Runtime& rt) -> asio::awaitable<int> {
    co_return co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk on fire"); });
  };
  EXPECT_THROW(
      {
        try {
          runtime.block_on(failing(runtime));
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "disk on fire");
          // Thrown again after the text check, because EXPECT_THROW has to see the exception leave
          // the block.
          throw;
        }
      },
      std::runtime_error);
  auto failing_void = [](Runtime& rt) -> asio::awaitable<void> {
    co_await rt.run_blocking([] { throw std::logic_error("void body"); });
  };
  EXPECT_THROW(runtime.block_on(failing_void(runtime)), std::logic_error);
}

TEST(RuntimeTest, SpawnedTaskThatThrowsDoesNotEndTheProcessAndOthersGoOn) {
  Runtime runtime({2, 1});
  std::atomic<int> done{0};
  runtime.spawn([]() -> asio::awaitable<void> {
    throw std::runtime_error("task failed");
    // Never reached, but it makes the lambda a coroutine. Without it the exception would leave the
    // call itself, before spawn received a task.
    co_return;
  }(), "failing task");
  // The counter is a parameter and not a capture: the temporary lambda is gone after this
  // statement, while the coroutine runs on and keeps its parameters in its own frame.
  runtime.spawn([](std::atomic<int>& counter) -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
    ++counter;
  }(done), "timer task");
  // Polls for about a second at least and stops early once the timer task has counted.
  for (int i = 0; i < 500 && done.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(done.load(), 1);
}

TEST(RuntimeTest, StopWithPendingWorkReturnsAndDestroysTasks) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{1, 1});
  runtime->spawn([]() -> asio::awaitable<void> {
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
    co_await timer.async_wait(asio::use_awaitable);
  }(), "sleeper");
  // The task still has an hour to wait, so a stop() that waited for tasks to finish would hang the
  // test.
  runtime->stop();
  runtime.reset();
  SUCCEED();
}

}  // namespace
}  // namespace brenk

namespace brenk {
namespace {

// The pattern the header recommends for by-value captures (checked under
// the sanitizer build: a temporary lambda here would be destroyed twice).
TEST(RuntimeTest, NamedJobWithOwningCapturesRunsOnce) {
  Runtime runtime({1, 1});
  auto owner = std::make_shared<int>(41);
  // Watches the object without owning it, which shows later whether every owner has let go.
  std::weak_ptr<int> watch = owner;
  int value = runtime.block_on([](Runtime& rt, std::shared_ptr<int> held) -> asio::awaitable<int> {
    // Takes the object over from the coroutine's parameter, so the job alone carries it to the
    // pool.
    auto job = [held = std::move(held)] { return *held + 1; };
    int result = co_await rt.run_blocking(std::move(job));
    co_return result;
  }(runtime, std::move(owner)));
  EXPECT_EQ(value, 42);
  // The pool thread or the coroutine frame may let go of the capture a
  // moment after the result arrived; it must let go, not at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Waits up to five seconds; a leaked capture would run into the deadline and fail the check
  // below.
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace brenk
