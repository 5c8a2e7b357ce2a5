// src/engine/detail/state.h
// The engine's shared state, its time sources and periods, and the pieces
// of its lifecycle that the engine's own files and tests use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ei_process/ei_process.h"
#include "pipeline/pipeline.h"
#include "support/async_sync.h"
#include "support/clock.h"
#include "support/result.h"

#include "engine/engine.h"

namespace brenk::app {
class App;
}  // namespace brenk::app
namespace brenk::sqlite {
class Connection;
}

namespace brenk::engine {

using Json = nlohmann::ordered_json;

class MemorySource;
struct SystemMemory;

// ---- time sources and periods ----------------------------------------------------

//! Gives freed heap memory back to the system (malloc_trim(0)).
void trim_heap_now();

//! Where the engine's loops take the time from, and how long they wait. The
//! defaults are the production values; tests shorten the periods and
//! substitute the clock (the memory figures come from the state's memory
//! source). A task reads it when it starts. The functions are called from
//! any thread.
struct EngineEnv {
  //! Every wait of the engine's loops, the monotonic time of the
  //! memory-pressure cool-down and the heap trim, and the Unix seconds of
  //! the backlog window and the lease time-out.
  //! None: system_time_source(); read it through time().
  std::shared_ptr<const TimeSource> clock;
  const TimeSource& time() const { return time_source_of(clock); }
  //! Queue loop: no permit, no parser, nothing to claim.
  std::chrono::steady_clock::duration idle_wait = std::chrono::seconds(2);
  //! Queue loop: under memory pressure without a cool-down.
  std::chrono::steady_clock::duration pressure_wait = std::chrono::seconds(5);
  //! A job refreshes its row's lease this often (the first at once).
  std::chrono::steady_clock::duration heartbeat_period = std::chrono::seconds(15);
  //! Between two cycles of the lease reaper (also before the first).
  std::chrono::steady_clock::duration reaper_period = std::chrono::seconds(30);
  //! A 'processing' row whose lease is older than this many seconds is stale.
  int64_t lease_timeout_seconds = 120;
  //! A status snapshot asked for while one is being built follows the last
  //! build after this pause (see emit_engine_status).
  std::chrono::steady_clock::duration status_spacing = std::chrono::milliseconds(100);
  //! After a small log the heap is trimmed at most this often.
  std::chrono::steady_clock::duration heap_trim_spacing = std::chrono::seconds(1);
  //! The heap trim itself.
  std::function<void()> trim_heap = trim_heap_now;
  //! A log that goes back into the queue after a failed job waits this long
  //! before its row is released for a claim, twice as long at each further
  //! requeue in this process, at most `requeue_delay_cap` (0: at once).
  std::chrono::steady_clock::duration requeue_delay = std::chrono::seconds(2);
  std::chrono::steady_clock::duration requeue_delay_cap = std::chrono::seconds(60);
};

//! The wait before the `requeues`-th requeue (from 1) of one log releases
//! its row: `requeue_delay` doubled `requeues` - 1 times, at most the cap.
std::chrono::steady_clock::duration requeue_delay_for(const EngineEnv& env, uint32_t requeues);

//! One run of the engine: its cancellation token (every task of the run holds
//! a clone) and how many jobs may run at once (1 to 32).
struct EngineRun {
  CancellationToken token;
  uint8_t threads = 0;
};

//! Memory-pressure record shared by the queue's memory gate and the watchdog.
struct MemoryPressure {
  bool active = false;
  //! After a kill the queue does not resume before this point.
  std::optional<std::chrono::steady_clock::time_point> cooldown_until;
};

//! When the heap was last trimmed after a small log, and whether a trim
//! was skipped since for the spacing (see trim_heap_after_job).
struct HeapTrim {
  std::optional<std::chrono::steady_clock::time_point> last;
  bool owed = false;
};

//! A value behind a plain mutex, held only for a few reads or writes and
//! never across a wait. Any thread.
template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  //! Runs f(T&) under the lock and returns its result.
  template <class F>
  auto with(F f) {
    std::lock_guard lock(mutex_);
    return f(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

//! The backlog switch behind a reader-writer lock: readers (the status, the
//! queue loop) never exclude each other. Any thread.
class BacklogSwitch {
 public:
  bool read() const {
    std::shared_lock lock(mutex_);
    return value_;
  }
  void write(bool value) {
    std::unique_lock lock(mutex_);
    value_ = value;
  }

 private:
  mutable std::shared_mutex mutex_;
  bool value_ = false;
};

//! The parser processes of running jobs: process id to log path. The parser
//! runner inserts and removes entries; the watchdog and the memory report
//! copy the map. Any thread.
using TrackedChildren = Locked<std::map<uint32_t, std::string>>;

//! The engine's shared state, one per process, registered as managed state of
//! the application before any command or task runs. The run, the counters of
//! the run and the scan figures change; the notifications, the tracked
//! children, the memory-pressure record, the scan lock and the backlog switch
//! live for the whole process. No code holds two of its locks at once. The
//! wake-up signals and scan flags are the pipeline's shared part.
struct EngineState : pipeline::PipelineState {
  //! When false only logs started within the last 24 hours are claimed.
  std::shared_ptr<BacklogSwitch> process_backlog = std::make_shared<BacklogSwitch>();
  std::shared_ptr<TrackedChildren> tracked_children = std::make_shared<TrackedChildren>();
  std::shared_ptr<Locked<MemoryPressure>> memory_pressure = std::make_shared<Locked<MemoryPressure>>();
  //! Log path to the number of times the memory watchdog killed its parser
  //! in this process. The watchdog adds to it; a job consults it so that a
  //! log whose parser never fits in memory ends failed instead of looping.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> memory_kills =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! The error of the queue's writes failing since the first of them, none
  //! while writing works; shown in the status as `queueError`.
  Locked<std::optional<std::string>> queue_error;
  //! Log path to the number of times its row went back into the queue after
  //! a failed job in this process; the delay before the next release grows
  //! with it. Forgotten when the log is parsed or ends failed.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> requeues =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! Where the watchdog and the memory gate read memory figures; none means
  //! /proc (tests set their own before the engine starts).
  std::shared_ptr<MemorySource> memory_source;
  //! Paths whose job is still at work (claimed, parser maybe running), with
  //! how many jobs hold each. A stop, a restart and the lease reaper leave
  //! these rows 'processing': requeueing them would let a second parser run
  //! on the same log and delete the first one's outputs.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> live_jobs =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! Held by a processing from its parser run to its stored result, keyed by
  //! ei_process::output_name_key: a log parsed by hand while its queue job runs
  //! (or two logs of one name) would otherwise have two parsers write the
  //! same output files, and one run delete or rewrite them while the other
  //! reads them.
  KeyedAsyncMutex output_names;
  //! Held on the blocking pool across a claim together with its entry in
  //! `live_jobs`, and across the reset of 'processing' rows, so that a reset
  //! never sees a row claimed but not yet live. Never held by a coroutine.
  std::mutex claim_reset_mutex;
  //! The spacing of heap trims after small logs.
  Locked<HeapTrim> heap_trim;
  //! Present while the engine runs.
  Locked<std::optional<EngineRun>> running;
  //! Jobs ended successfully since the last start (sessionProcessed).
  std::atomic<uint64_t> processed_count{0};
  //! Logs that became failed since the last start (sessionFailed).
  std::atomic<uint64_t> failed_count{0};
  //! Requests for an "engine:status" event not yet served by a snapshot
  //! (emit_engine_status); 0 while none is being built.
  std::atomic<uint64_t> status_requests{0};
  //! Snapshots begun, and the number of the last one emitted (snapshots are
  //! built one at a time, so the two only grow).
  std::atomic<uint64_t> status_builds_begun{0};
  std::atomic<uint64_t> status_builds_emitted{0};
  //! Held across a whole start or stop, so that they never interleave.
  AsyncMutex lifecycle_lock;

  //! A copy of the current run, if any.
  std::optional<EngineRun> current_run() const { return running.copy(); }
  //! The sources and periods a run started now would use.
  std::shared_ptr<const EngineEnv> env() const { return env_.copy(); }
  //! Replaces them (tests, before a start).
  void set_env(EngineEnv env) { env_.with([&](auto& current) { current = std::make_shared<const EngineEnv>(std::move(env)); }); }

 private:
  //! Clocks and periods of the next run.
  Locked<std::shared_ptr<const EngineEnv>> env_{std::make_shared<const EngineEnv>()};
};

//! The engine state registered on `app` (a programming error when missing).
EngineState& engine_state(app::App& app);

// ---- lifecycle ---------------------------------------------------------------

//! Distinct physical cores in a /proc/cpuinfo text (distinct pairs of
//! "physical id" and "core id"); none when the text names none.
std::optional<unsigned> count_physical_cores(std::string_view cpuinfo);
//! Twice the physical core count of this machine, or 2 when it cannot be
//! read (the get_max_threads answer and the cap of every run).
unsigned get_max_threads();
//! `threads` for a new run: settings::threads_to_run with the core cap.
uint8_t read_thread_setting(app::App& app);

//! Cancels the current run's token and returns every 'processing' row to
//! 'discovered' (waking the queue loop when any changed). Silent on failure.
asio::awaitable<void> reset_stale_processing_rows(app::App& app);

}  // namespace brenk::engine
