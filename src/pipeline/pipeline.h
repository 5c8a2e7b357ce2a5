// src/pipeline/pipeline.h
// The small state the pipeline's areas share: the wake-up signals of the
// queue loop, the upload worker and the guild worker, and the flags of a
// full scan. It sits below the engine and the workers so that they can wake
// each other without including each other. One per process; the engine's
// state extends it and registers it under both types.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include <asio/awaitable.hpp>

#include "support/async_sync.h"

namespace brenk::app {
class App;
}

namespace brenk::pipeline {

//! A notification with its generation counter. Signalling adds 1 to the
//! counter, then notifies; a waiter reads the counter, prepares its wait,
//! reads it again and skips the wait when the readings differ.
struct WakeSignal {
  Notify notify;
  //! Any thread.
  void signal() {
    generation_.fetch_add(1);
    notify.notify_one();
  }
  uint64_t generation() const { return generation_.load(); }

 private:
  std::atomic<uint64_t> generation_{0};
};

//! The signals and scan flags; every member is safe from any thread.
struct PipelineState {
  //! Held by a full scan from start to end, so that scans never overlap.
  AsyncMutex scan_lock;
  //! New rows of the running full scan; written by the scan alone.
  std::atomic<uint64_t> scan_progress{0};
  std::atomic<bool> scanning{false};
  //! Set when rows may wait in 'discovered' without a size (a run starts,
  //! the queue is woken, a claim found nothing); the queue loop runs the
  //! size backfill only while it is set.
  std::atomic<bool> sizes_unknown{true};
  WakeSignal upload;
  WakeSignal queue;
  WakeSignal guild;
  //! Announces the engine's status ("engine:status"); set by the engine
  //! when it registers, a no-op before.
  std::function<asio::awaitable<void>(app::App&)> announce_status = [](app::App&) -> asio::awaitable<void> {
    co_return;
  };

  //! Wakes the queue loop, the upload worker, the guild worker. Any thread.
  //! wake_queue also has the next claim size new rows first.
  void wake_queue() {
    sizes_unknown.store(true);
    queue.signal();
  }
  //! Wakes the queue loop without that: for changes that put no row into
  //! 'discovered' (whatever does sets `sizes_unknown` itself).
  void notify_queue() { queue.signal(); }
  void wake_upload() { upload.signal(); }
  void wake_guild() { guild.signal(); }
};

//! The state registered on `app` (a programming error when missing).
PipelineState& pipeline_state(app::App& app);

}  // namespace brenk::pipeline
