// src/support/clock.h
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <asio/awaitable.hpp>

#include "support/async_sync.h"

// Where the background loops (the engine's queue, jobs and reaper, the
// upload worker, the scanner) take the time from and how they wait. The
// production clock is the steady and system clocks with asio timers; tests
// hand in one that moves only when they say so, so that a 65 s back-off or
// a lease time-out is checked without waiting for it.
namespace brenk {

class TimeSource {
 public:
  using Duration = std::chrono::steady_clock::duration;
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~TimeSource() = default;
  //! The monotonic time: periods, spacings, cool-downs. Any thread.
  virtual TimePoint now() const = 0;
  //! Wall-clock Unix seconds, as rows store them. Any thread.
  virtual int64_t unix_now() const = 0;
  //! Waits `duration` unless `token` is cancelled first, on the caller's
  //! executor; true when the whole time passed, false on cancellation. A
  //! wait cancelled per operation (the losing side of `||`) ends at once.
  virtual asio::awaitable<bool> sleep_for(Duration duration, CancellationToken token) const = 0;
  //! As sleep_for, up to the point `when` of now(): the absolute-time ticks
  //! of a period, which do not drift by the time each tick's work took.
  virtual asio::awaitable<bool> sleep_until(TimePoint when, CancellationToken token) const = 0;
};

//! The steady clock, the system clock's Unix seconds and asio timers. One
//! shared instance.
const std::shared_ptr<const TimeSource>& system_time_source();

//! `source`, or the system one when none is given. Options hold no source
//! by default on purpose: g++ 12 may destroy a by-value argument of a
//! coroutine called inside a co_await expression twice, which an empty
//! pointer survives and a shared one does not.
inline const TimeSource& time_source_of(const std::shared_ptr<const TimeSource>& source) {
  return source ? *source : *system_time_source();
}

}  // namespace brenk
