// tests/testing/eventually.h
// Waiting on state instead of sleeping a fixed time.
#pragma once

#include <chrono>
#include <thread>

namespace brenk::testing {

//! Polls `condition` every 5 ms until it holds; false when `limit` passes
//! first. The limit only bounds how long a failing test takes, so it is
//! generous: a loaded machine must never make a passing test fail.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace brenk::testing
