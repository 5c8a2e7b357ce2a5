// src/engine/detail/work.h
// The engine's work: its status snapshot, the queue loop and claiming, jobs
// with their leases and retries, and the processing of one log.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "ei_process/ei_process.h"
#include "engine/detail/state.h"
#include "support/async_sync.h"
#include "support/result.h"

namespace brenk::engine {

// ---- status ------------------------------------------------------------------

//! The engine and queue figures the front end shows.
struct EngineStatus {
  bool is_running = false;
  uint8_t threads = 0;
  int64_t pending = 0;
  int64_t upload_queued = 0;
  int64_t processing = 0;
  int64_t parsed = 0;
  int64_t uploaded = 0;
  int64_t failed = 0;
  uint64_t session_processed = 0;
  uint64_t session_failed = 0;
  std::vector<std::string> active_paths;
  bool is_scanning = false;
  std::optional<uint64_t> scan_progress;
  bool process_backlog = false;
  //! Why the queue cannot take work now (a full disk, a database that
  //! refuses writes); none while claiming works.
  std::optional<std::string> queue_error;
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
  std::string path;
  CancellationToken token;
  std::shared_ptr<TrackedChildren> tracked_children;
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
//! paths and stores the report (report_store::store_report_data, which
//! sets the next status). Only files inside the log data cache folder with
//! an .html, .json or .json.gz name are read, kept or deleted. From the
//! parser run to the stored report it waits for, and then excludes, any
//! other processing of a log whose outputs get the same names
//! (output_name_key), the same log by hand among them. Never sets the
//! status itself: a failure returns its text and leaves the row as the
//! caller left it. Hashing and reading run on the blocking pool.
asio::awaitable<Status> process_evtc(app::App& app, std::string path, std::filesystem::path ei_exe,
                                     std::filesystem::path config_path,
                                     std::shared_ptr<TrackedChildren> tracked_children, bool keep_outputs);

}  // namespace brenk::engine
