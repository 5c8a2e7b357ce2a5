// tests/support_lib/clock_test.cpp
#include "support/clock.h"

#include <ctime>
#include <optional>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

namespace brenk {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// Every sleep of the production clock, to a relative length or an absolute
// point: a stop must end it, however long it was meant to be, and a point
// already past must not wait at all. A sleep that ignored its token would
// hold a stopping engine for an hour here (and the test past its time-out).
TEST(SystemTimeSource, SleepsEndWhenTheTimeHasPassedOrTheTokenIsCancelled) {
  enum class Cancel { Never, Before, During };
  struct Case {
    const char* what;
    bool until;
    TimeSource::Duration length;
    Cancel cancel;
    bool whole_time;
  };
  const Case cases[] = {
      {"a short sleep", false, 20ms, Cancel::Never, true},
      {"up to a near point", true, 20ms, Cancel::Never, true},
      {"up to a point already past", true, -1h, Cancel::Never, true},
      {"with a token cancelled before", false, 1h, Cancel::Before, false},
      {"up to a point, token cancelled before", true, 1h, Cancel::Before, false},
      {"cancelled while sleeping", false, 1h, Cancel::During, false},
      {"up to a point, cancelled while sleeping", true, 1h, Cancel::During, false},
  };
  const std::shared_ptr<const TimeSource> clock = system_time_source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asio::io_context io;
    CancellationToken token;
    if (c.cancel == Cancel::Before) token.cancel();
    std::optional<bool> slept;
    auto sleeper = [&]() -> asio::awaitable<void> {
      slept = c.until ? co_await clock->sleep_until(clock->now() + c.length, token)
                      : co_await clock->sleep_for(c.length, token);
    };
    asio::co_spawn(io, sleeper(), asio::detached);
    if (c.cancel == Cancel::During) {
      asio::co_spawn(io, [&]() -> asio::awaitable<void> { token.cancel(); co_return; }, asio::detached);
    }
    io.run_for(60s);
    EXPECT_EQ(slept, c.whole_time);
  }
}

// A sleep that loses a race (`||`) must take its timer with it: the queue
// loop races its idle wait against the wake-up signal many times a second.
TEST(SystemTimeSource, ASleepThatLosesARaceLeavesNoTimerBehind) {
  asio::io_context io;
  Notify wake;
  wake.notify_one();
  std::optional<size_t> winner;
  auto race = [&]() -> asio::awaitable<void> {
    auto first = co_await (wake.wait() || system_time_source()->sleep_for(1h, CancellationToken()));
    winner = first.index();
  };
  asio::co_spawn(io, race(), asio::detached);
  io.run_for(60s);
  EXPECT_EQ(winner, 0u);
  EXPECT_TRUE(io.stopped()) << "the losing sleep still holds the context";
}

TEST(SystemTimeSource, UnixSecondsAreTheSystemTime) {
  // Bounded by the precise real-time clock: time() reads the coarse one,
  // which may still show the previous second just after a second begins.
  const auto seconds = [] {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  };
  const int64_t before = seconds();
  const int64_t now = system_time_source()->unix_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, seconds());
}

}  // namespace
}  // namespace brenk
