// tests/support_lib/async_sync_test.cpp
#include "support/async_sync.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

namespace brenk {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

TEST(Notify, KeepsOnePendingWakeUpAndWakesOneWaiterPerSignal) {
  asio::io_context io;
  Notify notify;
  // Signalled before anyone waits: the wake-up has to be kept for the first waiter to come.
  notify.notify_one();
  notify.notify_one();  // absorbed: one is already pending
  int woken = 0;
  auto waiter = [&]() -> asio::awaitable<void> {
    co_await notify.wait();
    ++woken;
  };
  asio::co_spawn(io, waiter(), asio::detached);
  asio::co_spawn(io, waiter(), asio::detached);
  // One waiter stays suspended, so the run gets a time limit. The single pending signal wakes just
  // one of the two, hence a count of 1.
  io.run_for(50ms);
  EXPECT_EQ(woken, 1);
  // An io_context that has run out of work stays stopped until restart(); without this the next
  // run could return at once.
  io.restart();
  notify.notify_one();
  io.run_for(50ms);
  EXPECT_EQ(woken, 2);
}

TEST(Notify, WaitCombinesWithATimer) {
  asio::io_context io;
  Notify notify;
  std::vector<size_t> winners;
  auto race = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io, 20ms);
    // The operator finishes with the first side and cancels the other. The index tells which won:
    // 0 for the signal, 1 for the timer.
    auto r = co_await (notify.wait() || timer.async_wait(asio::use_awaitable));
    winners.push_back(r.index());
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run();
  io.restart();
  // Sent before the second race starts, so the signal is already pending and beats the timer. The
  // wait abandoned in the first race must not have consumed it, or the result would be 1 again.
  notify.notify_one();
  asio::co_spawn(io, race(), asio::detached);
  io.run();
  EXPECT_EQ(winners, (std::vector<size_t>{1, 0}));
}

TEST(CancellationToken, CancelWakesEverySleeperAndClonesShareIt) {
  asio::io_context io;
  CancellationToken token;
  const CancellationToken clone = token;
  std::vector<bool> slept;
  auto sleeper = [&](CancellationToken t) -> asio::awaitable<void> {
    // The result is true when the whole time has passed and false when the token ended the sleep.
    slept.push_back(co_await sleep_unless_cancelled(10s, t));
  };
  asio::co_spawn(io, sleeper(clone), asio::detached);
  asio::co_spawn(io, sleeper(token), asio::detached);
  // Cancels from another thread while the context is running, so the sleepers must be woken across
  // threads.
  std::thread canceller([&] {
    std::this_thread::sleep_for(20ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  io.run();
  canceller.join();
  // Five seconds is far above the 20 ms delay and well below the 10 s sleep, so only a cancelled
  // sleep passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(slept, (std::vector<bool>{false, false}));
  EXPECT_TRUE(clone.is_cancelled());

  io.restart();
  CancellationToken fresh;
  asio::co_spawn(io, sleeper(fresh), asio::detached);
  // The new token is independent of the cancelled one, so after 100 ms this sleeper has added no
  // result and the list still has two entries.
  io.run_for(100ms);
  ASSERT_EQ(slept.size(), 2u);  // still sleeping: not cancelled
}

TEST(AsyncMutex, ServesWaitersInArrivalOrder) {
  asio::io_context io;
  AsyncMutex mutex;
  std::vector<int> order;
  // Each holder notes its id on entry and the negative id before it leaves. If two held the lock
  // together, a second id would stand between the pair, as in 1, 2, -1.
  auto holder = [&](int id) -> asio::awaitable<void> {
    auto guard = co_await mutex.lock();
    order.push_back(id);
    asio::steady_timer timer(io, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    order.push_back(-id);
  };
  for (int id = 1; id <= 3; ++id) asio::co_spawn(io, holder(id), asio::detached);
  io.run();
  EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
  auto guard = mutex.try_lock();
  EXPECT_TRUE(guard.owns());
  // The guard above still holds the mutex, so a second attempt must fail at once and not wait.
  EXPECT_FALSE(mutex.try_lock().owns());
}

TEST(KeyedAsyncMutex, OneKeyWaitsItsTurnOtherKeysDoNotAndIdleKeysAreDropped) {
  asio::io_context io;
  KeyedAsyncMutex locks;
  std::vector<std::string> order;
  // The strings are taken by value, so they live in the coroutine frame; references to the
  // callers' temporaries would dangle after the first suspension.
  auto holder = [&](std::string key, std::string id, std::chrono::milliseconds hold) -> asio::awaitable<void> {
    auto held = co_await locks.lock(key);
    order.push_back(id);
    asio::steady_timer timer(io, hold);
    co_await timer.async_wait(asio::use_awaitable);
    order.push_back("-" + id);
  };
  asio::co_spawn(io, holder("a", "a1", 5ms), asio::detached);
  asio::co_spawn(io, holder("a", "a2", 5ms), asio::detached);
  asio::co_spawn(io, holder("b", "b1", 5ms), asio::detached);
  io.run();
  // Gives the position in the log. A missing id would give the length, 6, so the size is checked
  // first.
  auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  ASSERT_EQ(order.size(), 6u);
  // "b" is taken while "a" is held; the second "a" only after the first.
  EXPECT_LT(at("b1"), at("-a1"));
  EXPECT_GT(at("a2"), at("-a1"));
  EXPECT_EQ(locks.keys_in_use(), 0u);

  // A wait given up for a timer leaves the key, and the holder's
  // release still reaches the next waiter.
  io.restart();
  std::vector<size_t> winners;
  auto race = [&]() -> asio::awaitable<void> {
    auto held = co_await locks.lock("a");
    asio::steady_timer timer(io, 5ms);
    // The coroutine already holds "a", so the second lock cannot be granted and the timer wins
    // with index 1.
    auto r = co_await (locks.lock("a") || timer.async_wait(asio::use_awaitable));
    winners.push_back(r.index());
    // The abandoned wait is gone, but the first lock still counts as one key in use.
    EXPECT_EQ(locks.keys_in_use(), 1u);
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run();
  io.restart();
  // If the release had gone to the abandoned wait, this holder would never get the key and "-a3"
  // would not be the last entry.
  asio::co_spawn(io, holder("a", "a3", 1ms), asio::detached);
  io.run();
  EXPECT_EQ(winners, (std::vector<size_t>{1}));
  EXPECT_EQ(order.back(), "-a3");
  EXPECT_EQ(locks.keys_in_use(), 0u);
}

TEST(AsyncSemaphore, LimitsHoldersToItsPermits) {
  asio::io_context io;
  AsyncSemaphore semaphore(2);
  int inside = 0, most = 0;
  auto job = [&]() -> asio::awaitable<void> {
    auto permit = co_await semaphore.acquire();
    // The job counts itself first, so the peak includes it. Plain integers are enough because a
    // single thread runs the context.
    most = std::max(most, ++inside);
    asio::steady_timer timer(io, 5ms);
    co_await timer.async_wait(asio::use_awaitable);
    --inside;
  };
  for (int i = 0; i < 5; ++i) asio::co_spawn(io, job(), asio::detached);
  io.run();
  // Equality checks both directions: never more than two inside, and two really were inside
  // together.
  EXPECT_EQ(most, 2);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(semaphore.available(), 2u);
}

// Waits given up in favour of a timer must not swallow the next unit: with
// asio's channels a cancelled receive blocks later sends, which would lose
// permits and wake-ups for good.
TEST(AsyncSemaphore, CancelledWaitsLoseNoPermitOrWakeUp) {
  asio::io_context io;
  AsyncSemaphore semaphore(1);
  Notify notify;
  // Takes the only permit, so the acquire in the race below has to wait.
  auto held = semaphore.try_acquire();
  ASSERT_TRUE(held.owns());
  // 99 is no possible index of the three-way race, so a race that never finished would be noticed.
  size_t winner = 99;
  auto race = [&]() -> asio::awaitable<void> {
    asio::steady_timer timer(io, 10ms);
    auto r = co_await (semaphore.acquire() || notify.wait() || timer.async_wait(asio::use_awaitable));
    winner = r.index();
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run();
  EXPECT_EQ(winner, 2u);
  // The permit must return to the count and not go to the wait that was given up.
  held.release();
  EXPECT_EQ(semaphore.available(), 1u);

  notify.notify_one();
  bool woken = false;
  io.restart();
  // The lambda is passed uncalled, so co_spawn keeps the closure alive while the coroutine runs;
  // calling a temporary here would leave its captures dangling.
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await notify.wait(); woken = true; }, asio::detached);
  io.run_for(1s);
  EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace brenk
