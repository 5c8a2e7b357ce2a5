// src/support/clock.cpp
#include "support/clock.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace brenk {
namespace {

// Supplies real time: periods come from the steady clock, stored times from the system clock, and
// both waits end early once the token is cancelled. The relative wait is delegated, while the
// absolute one races its own timer against the token.
class SystemTimeSource final : public TimeSource {
 public:
  TimePoint now() const override { return std::chrono::steady_clock::now(); }

  int64_t unix_now() const override {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  asio::awaitable<bool> sleep_for(Duration duration, CancellationToken token) const override {
    co_return co_await sleep_unless_cancelled(duration, token);
  }

  asio::awaitable<bool> sleep_until(TimePoint when, CancellationToken token) const override {
    using namespace asio::experimental::awaitable_operators;
    if (token.is_cancelled()) co_return false;
    asio::steady_timer timer(co_await asio::this_coro::executor, when);
    // as_tuple turns the timer's abort error into a value, so losing the race does not throw.
    co_await (timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)) || token.cancelled());
    // The token decides: a cancellation landing just as the time runs out still gives false.
    co_return !token.is_cancelled();
  }
};

}  // namespace

const std::shared_ptr<const TimeSource>& system_time_source() {
  static const std::shared_ptr<const TimeSource> clock = std::make_shared<SystemTimeSource>();
  return clock;
}

}  // namespace brenk
