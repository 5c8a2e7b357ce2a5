// tests/testing/fake_clock.cpp
#include "testing/fake_clock.h"

#include <algorithm>

namespace brenk::testing {

// Keeps a simulated time behind one mutex; a sleep moves it forward, records the length and runs
// the test's hook before it ends or really waits.
TimeSource::TimePoint FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

int64_t FakeClock::unix_now() const {
  std::lock_guard lock(mutex_);
  return unix_now_;
}

asio::awaitable<bool> FakeClock::sleep_for(Duration duration, CancellationToken token) const {
  if (token.is_cancelled()) co_return false;
  std::function<void(Duration)> hook;
  {
    std::lock_guard lock(mutex_);
    now_ += duration;
    sleeps_.push_back(duration);
    // The hook is copied so that it runs after the lock is released; it may then call advance or
    // now without deadlocking.
    hook = on_sleep_;
  }
  if (hook) hook(duration);
  if (sleeps_mode_ == Sleeps::Real) co_return co_await system_time_source()->sleep_for(duration, token);
  // The hook may have cancelled the token meanwhile, so it is checked again.
  co_return !token.is_cancelled();
}

asio::awaitable<bool> FakeClock::sleep_until(TimePoint when, CancellationToken token) const {
  // A moment already past becomes a sleep of zero, which is still recorded.
  co_return co_await sleep_for(std::max(Duration::zero(), when - now()), std::move(token));
}

void FakeClock::advance(Duration duration) {
  std::lock_guard lock(mutex_);
  now_ += duration;
}

void FakeClock::set_unix_now(int64_t seconds) {
  std::lock_guard lock(mutex_);
  unix_now_ = seconds;
}

std::vector<TimeSource::Duration> FakeClock::sleeps() const {
  std::lock_guard lock(mutex_);
  return sleeps_;
}

void FakeClock::on_sleep(std::function<void(Duration)> hook) {
  std::lock_guard lock(mutex_);
  on_sleep_ = std::move(hook);
}

}  // namespace brenk::testing
