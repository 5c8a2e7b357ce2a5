// src/engine/engine.h
// The processing engine's shared state and lifecycle, and its status.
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
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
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
//! substitute the clocks (the memory figures come from the state's memory
//! source). A task reads it when it starts. The functions are called from
//! any thread.
struct EngineEnv {
  //! Wall-clock Unix seconds: the backlog window and the lease time-out.
  std::function<int64_t()> unix_now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  //! The monotonic clock of the memory-pressure cool-down.
  std::function<std::chrono::steady_clock::time_point()> steady_now = [] { return std::chrono::steady_clock::now(); };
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
  CancellationToken token_;
  uint8_t threads_ = 0;
};

//! Memory-pressure record shared by the queue's memory gate and the watchdog.
struct MemoryPressure {
  bool active_ = false;
  //! After a kill the queue does not resume before this point.
  std::optional<std::chrono::steady_clock::time_point> cooldown_until_;
};

//! When the heap was last trimmed after a small log, and whether a trim
//! was skipped since for the spacing (see trim_heap_after_job).
struct HeapTrim {
  std::optional<std::chrono::steady_clock::time_point> last_;
  bool owed_ = false;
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
  std::shared_ptr<BacklogSwitch> process_backlog_ = std::make_shared<BacklogSwitch>();
  std::shared_ptr<TrackedChildren> tracked_children_ = std::make_shared<TrackedChildren>();
  std::shared_ptr<Locked<MemoryPressure>> memory_pressure_ = std::make_shared<Locked<MemoryPressure>>();
  //! Log path to the number of times the memory watchdog killed its parser
  //! in this process. The watchdog adds to it; a job consults it so that a
  //! log whose parser never fits in memory ends failed instead of looping.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> memory_kills_ =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! Log path to the number of times its row went back into the queue after
  //! a failed job in this process; the delay before the next release grows
  //! with it. Forgotten when the log is parsed or ends failed.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> requeues_ =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! Where the watchdog and the memory gate read memory figures; none means
  //! /proc (tests set their own before the engine starts).
  std::shared_ptr<MemorySource> memory_source_;
  //! Paths whose job is still at work (claimed, parser maybe running), with
  //! how many jobs hold each. A stop, a restart and the lease reaper leave
  //! these rows 'processing': requeueing them would let a second parser run
  //! on the same log and delete the first one's outputs.
  std::shared_ptr<Locked<std::map<std::string, uint32_t>>> live_jobs_ =
      std::make_shared<Locked<std::map<std::string, uint32_t>>>();
  //! Held on the blocking pool across a claim together with its entry in
  //! `live_jobs_`, and across the reset of 'processing' rows, so that a reset
  //! never sees a row claimed but not yet live. Never held by a coroutine.
  std::mutex claim_reset_mutex_;
  //! The spacing of heap trims after small logs.
  Locked<HeapTrim> heap_trim_;
  //! Clocks and periods of the next run.
  Locked<std::shared_ptr<const EngineEnv>> env_{std::make_shared<const EngineEnv>()};
  //! Present while the engine runs.
  Locked<std::optional<EngineRun>> running_;
  //! Jobs ended successfully since the last start (sessionProcessed).
  std::atomic<uint64_t> processed_count_{0};
  //! Logs that became failed since the last start (sessionFailed).
  std::atomic<uint64_t> failed_count_{0};
  //! Requests for an "engine:status" event not yet served by a snapshot
  //! (emit_engine_status); 0 while none is being built.
  std::atomic<uint64_t> status_requests_{0};
  //! Snapshots begun, and the number of the last one emitted (snapshots are
  //! built one at a time, so the two only grow).
  std::atomic<uint64_t> status_builds_begun_{0};
  std::atomic<uint64_t> status_builds_emitted_{0};
  //! Held across a whole start or stop, so that they never interleave.
  AsyncMutex lifecycle_lock_;

  //! A copy of the current run, if any.
  std::optional<EngineRun> current_run() const { return running_.copy(); }
  //! The sources and periods a run started now would use.
  std::shared_ptr<const EngineEnv> env() const { return env_.copy(); }
  //! Replaces them (tests, before a start).
  void set_env(EngineEnv env) { env_.with([&](auto& current) { current = std::make_shared<const EngineEnv>(std::move(env)); }); }
};

//! The engine state registered on `app` (a programming error when missing).
EngineState& engine_state(app::App& app);
//! Registers a fresh EngineState on `app`, also as the pipeline's state
//! (announcing the engine's status); start-up calls it once, after the
//! update state and before the patch-sync state.
void register_engine_state(app::App& app);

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
//! Starts a new run, replacing any current one. Fails with "Elite Insights is
//! not installed. Please install it from Settings." when no parser is
//! installed (after the previous run was cancelled and rows reset).
asio::awaitable<Status> start_engine(app::App& app);
//! Ends the current run, if any; `running` is empty when it returns.
asio::awaitable<void> stop_engine(app::App& app);

// ---- status ------------------------------------------------------------------

//! The engine and queue figures the front end shows.
struct EngineStatus {
  bool is_running_ = false;
  uint8_t threads_ = 0;
  int64_t pending_ = 0;
  int64_t upload_queued_ = 0;
  int64_t processing_ = 0;
  int64_t parsed_ = 0;
  int64_t uploaded_ = 0;
  int64_t failed_ = 0;
  uint64_t session_processed_ = 0;
  uint64_t session_failed_ = 0;
  std::vector<std::string> active_paths_;
  bool is_scanning_ = false;
  std::optional<uint64_t> scan_progress_;
  bool process_backlog_ = false;
};

//! The six counts in the order pending, uploadQueued, processing, parsed
//! (parsed or upload_queued), uploaded, failed. Blocking.
Result<std::array<int64_t, 6>> count_evtcs_by_status(sqlite::Connection& db);
//! Paths of the 'processing' rows, oldest claim first. Blocking.
Result<std::vector<std::string>> select_processing_paths(sqlite::Connection& db);
//! The snapshot; never fails (no database: zero counts, no paths).
asio::awaitable<EngineStatus> build_engine_status(app::App& app);
//! The 14 keys in their fixed order.
Json serialize_engine_status(const EngineStatus& status);
//! Builds the snapshot and emits it as "engine:status"; never fails. One
//! snapshot is built at a time: a call made while one is being built only
//! counts itself, and all such calls are served by one follow-up snapshot,
//! built by a task of its own once `status_spacing` has passed, so the last
//! event always shows the state after the last call.
asio::awaitable<void> emit_engine_status(app::App& app);
//! emit_engine_status, then waits until a snapshot begun after this call was
//! made has been emitted: an event sent after this returns comes after the
//! status that shows the caller's change. Gives up after a few seconds (a
//! runtime shutting down builds no more).
asio::awaitable<void> emit_engine_status_after_change(app::App& app);

// ---- queue loop and claiming --------------------------------------------------

//! A log of at most this many bytes is small (a NULL size counts as 0).
inline constexpr int64_t kSmallLogLimit = 10'485'760;
//! Rows sized per iteration of the queue loop.
inline constexpr int kBackfillBatch = 64;
//! Without the backlog switch only logs started this recently are claimed.
inline constexpr int64_t kBacklogWindowSeconds = 86'400;
//! Used/total memory above which the engine is under pressure, and at or
//! below which pressure ends.
inline constexpr double kPressureThreshold = 0.95;
inline constexpr double kRecoveryThreshold = 0.90;

//! The queue's memory gate: how long to wait before claiming, or none when
//! claiming may go on. Marks `pressure` active above 0.95 of memory used and
//! clears it once at most 0.90 is used and the cool-down has passed; unknown
//! figures (total 0) pass. Any thread; holds the lock only for the decision.
std::optional<std::chrono::steady_clock::duration> memory_gate(Locked<MemoryPressure>& pressure, const SystemMemory& memory,
                                                               std::chrono::steady_clock::time_point now,
                                                               std::chrono::steady_clock::duration pressure_wait);
//! A duration in its short notation: seconds with their fraction ("5s",
//! "14.25s"), or "ms", "µs", "ns" below one second ("500ms").
std::string format_duration_short(std::chrono::nanoseconds duration);

//! Sizes up to 64 'discovered' rows without a size, newest first, from the
//! files' metadata (0 when unreadable); returns how many were sized. Single
//! updates that fail are skipped. Blocking.
Result<int> backfill_file_sizes(sqlite::Connection& db);
//! Claims the next log in one statement: the newest eligible 'discovered'
//! row becomes 'processing' with `claimed_at` now; none when no row is
//! eligible. Eligible: no tag with `no_auto_process` holds it back; it
//! started at or after `now_unix` - 24 h unless `backlog` is on; it is
//! small, or no eligible small row waits and no large row is processing.
//! Blocking.
Result<std::optional<std::string>> claim_next_evtc(sqlite::Connection& db, bool backlog, int64_t now_unix);

//! The data handed to one job.
struct QueueJob {
  std::string path_;
  CancellationToken token_;
  std::shared_ptr<TrackedChildren> tracked_children_;
};
//! Turns a job into its not yet started work; one per run, shared by its
//! jobs.
using JobFactory = std::function<asio::awaitable<Status>(app::App&, QueueJob)>;
//! The job factory of the engine: the work of run_job for `job`.
asio::awaitable<Status> box_job_future(app::App& app, QueueJob job);

//! The queue loop of one run: claims one row at a time while a job permit is
//! free, the parser is installed and the memory gate passes, and starts a
//! job task per claimed row. Ends once `token` is cancelled and every job it
//! started has ended, logging "[Queue] queue_loop exited".
asio::awaitable<void> queue_loop(app::App& app, CancellationToken token, std::shared_ptr<AsyncSemaphore> job_permits,
                                 std::shared_ptr<TrackedChildren> tracked_children,
                                 JobFactory job_factory = box_job_future);

// ---- jobs, leases and retries --------------------------------------------------

//! Counted failures that make a log 'failed'.
inline constexpr int64_t MAX_RETRIES = 3;
//! Watchdog kills of one log's parser after which the log counts as failed.
inline constexpr uint32_t kMaxMemoryKills = 3;

//! True when `error`, in ASCII lower case, holds "database is locked",
//! "sqlite_busy", "signal: 9" or "(sigkill)": a failure worth a retry that
//! does not count as an attempt. Any thread.
bool is_transient_failure(std::string_view error);

//! `status` of the row at `path`; none when there is no such row. Blocking.
Result<std::optional<std::string>> select_evtc_status(sqlite::Connection& db, std::string_view path);
//! The same on the blocking pool (fails when the database is not open).
asio::awaitable<Result<std::optional<std::string>>> select_evtc_status(app::App& app, std::string path);

//! One claimed log: checks the parser, writes the JSON parse configuration,
//! releases the row when the run is already cancelled, else runs
//! process_evtc under a lease heartbeat to its end (a cancellation does not
//! stop it) and returns its result.
asio::awaitable<Status> run_job(app::App& app, QueueJob job);
//! The heap trim at the end of a job of a log `log_size` bytes long: after a
//! large log always; after a small one when no parser runs (`tracked` holds
//! no entry), and then at most once per `env.heap_trim_spacing`. Trimming
//! after every small log of a backlog cost more than the logs themselves:
//! the next log faulted the same pages in again. A trim so skipped is owed
//! until the next one. Any thread.
void trim_heap_after_job(EngineState& state, const EngineEnv& env, TrackedChildren& tracked, int64_t log_size);
//! Pays an owed trim when no parser runs; the queue loop calls it whenever
//! it rests (nothing to claim, memory pressure, the end of a run), so that
//! the memory of the last logs goes back once the engine has nothing to do.
void trim_owed_heap(EngineState& state, const EngineEnv& env, TrackedChildren& tracked);
//! The task of one claimed log: runs the job made by `job_factory`, requeues
//! a transient failure, counts any other (failed after MAX_RETRIES), updates
//! the run's counters and announces the row and the status. `permit` goes
//! back when the task ends, whatever the outcome.
asio::awaitable<void> run_job_task(app::App& app, std::string path, Permit permit, JobFactory job_factory,
                                   CancellationToken token, std::shared_ptr<TrackedChildren> tracked_children);
//! Keeps the lease of the 'processing' row at `path` fresh: at once, then
//! every heartbeat period, until `token` or `stop` is cancelled.
asio::awaitable<void> claim_heartbeat(app::App& app, std::string path, CancellationToken token,
                                      CancellationToken stop);
//! Every reaper period, returns 'processing' rows whose lease is stale (and
//! whose job is not at work in this process) to 'discovered'. Ends when
//! `token` is cancelled, logging "[Queue] lease_reaper exited".
asio::awaitable<void> lease_reaper(app::App& app, CancellationToken token);

//! engine_start, engine_stop, engine_set_threads,
//! engine_set_auto_process_backlog, engine_get_status, get_max_threads.
std::vector<app::CommandSpec> engine_commands();

// ---- processing one log --------------------------------------------------------

//! Runs the parser once as `<exe> -c <config> <log>` (see
//! ei_process::run_elite_insights_with). With `tracked_children` the child's
//! process id is entered into that map while it runs and removed once it
//! has ended, on every path, before it is reaped (so an id in the map always
//! names our child); the upload worker passes none. Runs on the caller's
//! executor.
asio::awaitable<Result<ei_process::EiRunOutput>> run_elite_insights(std::string log_path,
                                                                    std::shared_ptr<TrackedChildren> tracked_children,
                                                                    std::filesystem::path exe,
                                                                    std::filesystem::path config);

//! Sends `signal` to the tracked parser `pid` through a pidfd opened while
//! the map still holds the id, so the signal reaches that parser even when
//! it ends and is reaped meanwhile, and never a process that later got the
//! same number. False when the id is not tracked or the parser has already
//! ended. Any thread.
bool signal_tracked_child(TrackedChildren& tracked_children, uint32_t pid, int signal);

//! Processes the log at `path`: announces the row, hashes the file, refuses
//! content already stored under another path, runs the parser with
//! `config_path`, reads its JSON output, keeps (`keep_outputs`, or the
//! `keepHtml`/`keepJson` settings) or deletes the outputs, records the kept
//! paths and stores the report (report_data_worker::store_report_data, which
//! sets the next status). Only files inside the log data cache folder with
//! an .html, .json or .json.gz name are read, kept or deleted. Never sets the
//! status itself: a failure returns its text and leaves the row as the
//! caller left it. Hashing and reading run on the blocking pool.
asio::awaitable<Status> process_evtc(app::App& app, std::string path, std::filesystem::path ei_exe,
                                     std::filesystem::path config_path,
                                     std::shared_ptr<TrackedChildren> tracked_children, bool keep_outputs);

}  // namespace brenk::engine
