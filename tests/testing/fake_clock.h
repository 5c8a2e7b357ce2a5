// tests/testing/fake_clock.h
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "support/clock.h"

namespace brenk::testing {

//! A clock in the test's hands. The monotonic time moves only when the test
//! advances it or a task sleeps on it; the Unix seconds only when the test
//! sets them. Every sleep is recorded and moves the time by its length. By
//! default a sleep then ends at once, so a 65 s back-off costs nothing; with
//! Sleeps::Real it also waits the real time, for loops that would otherwise
//! spin (a reaper whose period the test shortened). Any thread.
class FakeClock final : public TimeSource {
 public:
  enum class Sleeps { Instant, Real };

  explicit FakeClock(Sleeps sleeps = Sleeps::Instant) : sleeps_mode_(sleeps) {}

  TimePoint now() const override;
  int64_t unix_now() const override;
  asio::awaitable<bool> sleep_for(Duration duration, CancellationToken token) const override;
  asio::awaitable<bool> sleep_until(TimePoint when, CancellationToken token) const override;

  void advance(Duration duration);
  void set_unix_now(int64_t seconds);
  //! Every sleep so far, in order, as the time it moved the clock by.
  std::vector<Duration> sleeps() const;
  //! Runs inside the sleeping task, after the time moved: the test's hook
  //! to change the world at that moment.
  void on_sleep(std::function<void(Duration)> hook);

 private:
  const Sleeps sleeps_mode_;
  mutable std::mutex mutex_;
  mutable TimePoint now_{};
  int64_t unix_now_ = 0;
  mutable std::vector<Duration> sleeps_;
  std::function<void(Duration)> on_sleep_;
};

}  // namespace brenk::testing
