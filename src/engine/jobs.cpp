// src/engine/jobs.cpp
// The task of one claimed log: the outcome of its job (requeue, counted
// failure, success), the lease heartbeat and the lease reaper.
#include "engine/detail/jobs.h"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_json/ei_json.h"
#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "local_logs/local_logs.h"
#include "support/unicode.h"

namespace brenk::engine {
namespace {

using namespace asio::experimental::awaitable_operators;

spdlog::logger& log() { return logger("app_lib::engine::queue"); }

// A full disk ("database or disk is full") or a write the system refused
// ("disk I/O error") passes once space returns: no attempt of the log's.
constexpr std::string_view kTransientMarkers[] = {"database is locked", "sqlite_busy",   "signal: 9",
                                                  "(sigkill)",          "database or disk is full", "disk i/o error"};

// A parser that ended by SIGKILL (the watchdog's kill among them).
bool is_sigkill(std::string_view error) {
  const std::string lower = to_lower_unicode(error);
  return lower.find("signal: 9") != std::string::npos || lower.find("(sigkill)") != std::string::npos;
}

// Runs one row change of a job on a pooled connection; none when the
// database is not open or the statement failed (both are ignored: the
// lease time-out brings the row back).
template <class F>
asio::awaitable<std::optional<int64_t>> change_row(app::App& app, F change) {
  auto changed = co_await app_db::with_connection(app, std::move(change));
  if (!changed) co_return std::nullopt;
  co_return *changed;
}

// Writes the outcome of a job into its row, trying again while the database
// refuses the write for a reason that passes (a full disk): the row stayed
// 'processing' until the lease time-out otherwise, long after space came
// back. A stop ends the tries; the next start resets the row.
template <class F>
auto write_outcome(app::App& app, const std::string& path, F change, const CancellationToken& token)
    -> asio::awaitable<std::invoke_result_t<F&, sqlite::Connection&>> {
  const std::shared_ptr<const EngineEnv> env = engine_state(app).env();
  const auto first = env->idle_wait;
  for (uint32_t failures = 0;;) {
    auto written = co_await app_db::with_connection(app, change);
    const Status outcome = written ? Status{} : Status(written.error());
    co_await detail::note_queue_write(app, outcome, fmt::format("store the outcome of '{}'", path));
    if (written || !is_transient_failure(written.error().message) || token.is_cancelled()) co_return written;
    (void)co_await env->time().sleep_for(detail::write_retry_wait(first, ++failures), token);
  }
}

// What becomes of a failed job's row once its requeue delay has passed.
using RowOutcome = std::function<asio::awaitable<void>()>;

// The row stops counting its requeues once it leaves the queue for good.
void forget_requeues(EngineState& state, const std::string& path) {
  state.requeues->with([&](std::map<std::string, uint32_t>& counts) { return counts.erase(path); });
}

uint32_t memory_kills_of(EngineState& state, const std::string& path) {
  return state.memory_kills->with([&](std::map<std::string, uint32_t>& kills) -> uint32_t {
    auto it = kills.find(path);
    return it == kills.end() ? 0 : it->second;
  });
}

// Runs `outcome` once the log's requeue delay has passed. A log that fails
// at once again and again (a parser killed at start, a database that keeps
// failing) would otherwise be claimed and started without pause, flooding
// the log file and the page with its events. The permit goes back first, so
// the queue goes on with other logs while the row waits in 'processing',
// which no claim takes; a stop or restart ends the wait at once.
asio::awaitable<void> after_requeue_delay(app::App& app, const std::string& path, const CancellationToken& token,
                                          Permit& permit, const RowOutcome& outcome) {
  EngineState& state = engine_state(app);
  const uint32_t requeues = state.requeues->with([&](std::map<std::string, uint32_t>& counts) { return ++counts[path]; });
  const std::shared_ptr<const EngineEnv> env = state.env();
  const auto delay = requeue_delay_for(*env, requeues);
  if (delay > std::chrono::steady_clock::duration::zero()) {
    permit.release();
    (void)co_await env->time().sleep_for(delay, token);
  }
  co_await outcome();
}

// Transient failure: back into the queue without counting an attempt.
asio::awaitable<void> requeue_transient_failure(app::App& app, const std::string& path, const std::string& error,
                                                const CancellationToken& token) {
  log().warn("[Queue] Requeueing transient failure for '{}': {}", path, error);
  auto requeue = [&](sqlite::Connection& db) { return local_logs::requeue_claimed_row(db, path, error); };
  auto changed = co_await write_outcome(app, path, std::move(requeue), token);
  if (changed && *changed == 0) log().warn("[Queue] requeue_transient_failure: no rows updated for '{}'", path);
  engine_state(app).wake_queue();
  co_await local_logs::emit_log_row_updated(app, path);
}

// Any other failure counts one attempt; the last one makes the log failed.
asio::awaitable<void> fail_with_retry(app::App& app, const std::string& path, const std::string& error,
                                      const CancellationToken& token) {
  auto count = [&](sqlite::Connection& db) -> Result<std::optional<std::string>> {
    auto changed = local_logs::count_claimed_failure(db, path, error, MAX_RETRIES);
    if (!changed) return std::move(changed).error();
    if (*changed == 0) return std::optional<std::string>();
    return select_evtc_status(db, path);
  };
  auto status = co_await write_outcome(app, path, std::move(count), token);
  // A retried row is back in 'discovered', possibly without a size.
  engine_state(app).sizes_unknown.store(true);
  // Only a row read back as 'failed' counts: nothing is counted when the
  // statement or the read failed.
  bool became_failed = false;
  if (status) {
    if (!*status) log().warn("[Queue] fail_with_retry: no rows updated for '{}'", path);
    became_failed = *status && **status == "failed";
  }
  co_await local_logs::emit_log_row_updated(app, path);
  if (became_failed) {
    forget_requeues(engine_state(app), path);
    engine_state(app).failed_count.fetch_add(1);
  }
}

// A failure that another attempt can only repeat: the log ends failed now,
// without using up its retries.
asio::awaitable<void> fail_at_once(app::App& app, const std::string& path, const std::string& error,
                                   const CancellationToken& token) {
  auto mark = [&](sqlite::Connection& db) { return local_logs::mark_claimed_failed(db, path, error); };
  auto changed = co_await write_outcome(app, path, std::move(mark), token);
  forget_requeues(engine_state(app), path);
  co_await local_logs::emit_log_row_updated(app, path);
  if (changed && *changed > 0) engine_state(app).failed_count.fetch_add(1);
}

// The watchdog killed this log's parser again and again: the log needs more
// memory than the machine has, so it ends failed instead of being requeued
// for ever. Returns false when the kills are below the limit.
asio::awaitable<bool> fail_after_memory_kills(app::App& app, const std::string& path, const CancellationToken& token) {
  EngineState& state = engine_state(app);
  const uint32_t kills = state.memory_kills->with([&](std::map<std::string, uint32_t>& counts) -> uint32_t {
    auto it = counts.find(path);
    if (it == counts.end() || it->second < kMaxMemoryKills) return 0;
    const uint32_t seen = it->second;
    counts.erase(it);
    return seen;
  });
  if (kills == 0) co_return false;
  const std::string error =
      fmt::format("Elite Insights was stopped {} times because the system ran out of memory", kills);
  log().warn("[Queue] Giving up on '{}': {}", path, error);
  co_await fail_at_once(app, path, error, token);
  co_return true;
}

}  // namespace

std::chrono::steady_clock::duration requeue_delay_for(const EngineEnv& env, uint32_t requeues) {
  auto delay = env.requeue_delay;
  for (uint32_t n = 1; n < requeues && delay < env.requeue_delay_cap; ++n) delay *= 2;
  return std::min(delay, env.requeue_delay_cap);
}

bool is_transient_failure(std::string_view error) {
  const std::string lower = to_lower_unicode(error);
  for (std::string_view marker : kTransientMarkers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

asio::awaitable<Result<std::optional<std::string>>> select_evtc_status(app::App& app, std::string path) {
  auto read = [&path](sqlite::Connection& db) { return select_evtc_status(db, path); };
  auto status = co_await app_db::with_connection(app, std::move(read));
  co_return status;
}

asio::awaitable<Status> box_job_future(app::App& app, QueueJob job) { return run_job(app, std::move(job)); }

asio::awaitable<void> run_job_task(app::App& app, std::string path, Permit permit, JobFactory job_factory,
                                   CancellationToken token, std::shared_ptr<TrackedChildren> tracked_children) {
  EngineState& state = engine_state(app);
  // The watchdog counts its kills before it sends them: a kill of this
  // job's parser shows as a higher count once the job has ended.
  const uint32_t kills_before = memory_kills_of(state, path);
  Status result;
  try {
    auto work = job_factory(app, QueueJob{path, token, std::move(tracked_children)});
    result = co_await std::move(work);
  } catch (const std::exception& e) {
    // A fault inside the job still ends as a counted failure, so the row
    // does not wait for the lease time-out.
    result = fail("Internal error while processing: {}", e.what());
  }
  if (result) {
    state.processed_count.fetch_add(1);
    state.memory_kills->with([&](std::map<std::string, uint32_t>& counts) { return counts.erase(path); });
    forget_requeues(state, path);
    co_await local_logs::emit_log_row_updated(app, path);
  } else {
    const std::string error = result.error().message;
    log().error("[Queue] Failed '{}': {}", path, error);
    if (ei_json::is_size_limit_error(error)) {
      co_await fail_at_once(app, path, error, token);
    } else if (is_sigkill(error) && memory_kills_of(state, path) == kills_before) {
      // Killed by someone else: the kernel's or systemd's out-of-memory
      // killer, or a user. Retrying such a log at once without counting
      // restarted its parser without end.
      const std::string counted = fmt::format(
          "Elite Insights was killed by a signal brenk did not send (the system may have run out of memory): {}",
          error);
      // Named and passed by reference: g++ 12 destroys a temporary inside a
      // co_await expression twice.
      const RowOutcome count = [&app, path, counted, token] { return fail_with_retry(app, path, counted, token); };
      co_await after_requeue_delay(app, path, token, permit, count);
    } else if (!is_transient_failure(error)) {
      const RowOutcome count = [&app, path, error, token] { return fail_with_retry(app, path, error, token); };
      co_await after_requeue_delay(app, path, token, permit, count);
    } else if (!is_sigkill(error) || !co_await fail_after_memory_kills(app, path, token)) {
      const RowOutcome requeue = [&app, path, error, token] {
        return requeue_transient_failure(app, path, error, token);
      };
      co_await after_requeue_delay(app, path, token, permit, requeue);
    }
  }
  co_await emit_engine_status(app);
  permit.release();
}

asio::awaitable<void> claim_heartbeat(app::App& app, std::string path, CancellationToken token,
                                      CancellationToken stop) {
  const std::shared_ptr<const EngineEnv> env = engine_state(app).env();
  const auto period = env->heartbeat_period;
  auto tick = env->time().now();
  while (!token.is_cancelled() && !stop.is_cancelled()) {
    auto refresh = [&path](sqlite::Connection& db) { return local_logs::refresh_claim(db, path); };
    (void)co_await change_row(app, std::move(refresh));
    tick += period;
    co_await (env->time().sleep_until(tick, token) || stop.cancelled());
  }
}

asio::awaitable<void> lease_reaper(app::App& app, CancellationToken token) {
  EngineState& state = engine_state(app);
  const std::shared_ptr<const EngineEnv> env = state.env();
  while (co_await env->time().sleep_for(env->reaper_period, token)) {
    auto pool = app_db::app_db_pool(app);
    if (!pool) continue;
    const int64_t limit = env->time().unix_now() - env->lease_timeout_seconds;
    // A row whose job is at work in this process is not stale however old
    // its lease (its heartbeat stops with the run while the parser may still
    // run). A claim made after the copy is fresh, so no lock is needed.
    auto reclaim = [pool = std::move(*pool), live = state.live_jobs, limit]() mutable -> Result<int64_t> {
      auto lease = pool.acquire();
      if (!lease) return std::move(lease).error();
      return local_logs::reclaim_stale_rows(lease->connection(), limit, live->copy());
    };
    auto reclaimed = co_await app.runtime().run_blocking(std::move(reclaim));
    if (!reclaimed) {
      log().warn("[Queue] Lease reaper query error: {}", reclaimed.error().message);
      continue;
    }
    if (*reclaimed > 0) {
      log().warn("[Queue] Lease reaper reclaimed {} stale processing rows", *reclaimed);
      state.wake_queue();
    }
  }
  log().info("[Queue] lease_reaper exited");
}

namespace detail {

asio::awaitable<void> note_queue_write(app::App& app, const Status& outcome, std::string_view what) {
  EngineState& state = engine_state(app);
  // Only the first failure of an episode and the first success after it
  // change anything, so that a disk that stays full is said once.
  enum class Change { None, Began, Ended };
  const Change change = state.queue_error.with([&](std::optional<std::string>& error) {
    if (!outcome && !error) {
      error = outcome.error().message;
      return Change::Began;
    }
    if (outcome && error) {
      error.reset();
      return Change::Ended;
    }
    return Change::None;
  });
  if (change == Change::None) co_return;
  if (change == Change::Began) {
    log().error("[Queue] Cannot {}, retrying until it works: {}", what, outcome.error().message);
  } else {
    log().info("[Queue] Writing to the database works again");
  }
  co_await emit_engine_status(app);
}

std::chrono::steady_clock::duration write_retry_wait(std::chrono::steady_clock::duration first, uint32_t failures) {
  const std::chrono::steady_clock::duration cap = std::chrono::seconds(30);
  auto wait = first;
  for (uint32_t n = 1; n < failures && wait < cap; ++n) wait *= 2;
  return std::min(wait, cap);
}

LiveJob LiveJob::mark(std::shared_ptr<Paths> paths, std::string path) {
  paths->with([&](std::map<std::string, uint32_t>& live) { return ++live[path]; });
  return LiveJob(std::move(paths), std::move(path));
}

LiveJob& LiveJob::operator=(LiveJob&& other) noexcept {
  if (this != &other) {
    release();
    paths_ = std::move(other.paths_);
    path_ = std::move(other.path_);
  }
  return *this;
}

void LiveJob::release() {
  if (!paths_) return;
  paths_->with([&](std::map<std::string, uint32_t>& live) {
    auto it = live.find(path_);
    if (it != live.end() && --it->second == 0) live.erase(it);
    return 0;
  });
  paths_.reset();
}

asio::awaitable<void> job_task(app::App& app, LiveJob live, Permit permit, JobFactory job_factory,
                               CancellationToken token, std::shared_ptr<TrackedChildren> tracked_children,
                               CancellationToken finished) {
  // Whatever way the task ends: the path stops being live, then the queue
  // loop learns that the task is over.
  struct Ending {
    LiveJob& live;
    CancellationToken& finished;
    ~Ending() {
      live.release();
      finished.cancel();
    }
  } ending{live, finished};
  const std::string path = live.path();
  co_await run_job_task(app, path, std::move(permit), std::move(job_factory), std::move(token),
                        std::move(tracked_children));
}

}  // namespace detail
}  // namespace brenk::engine
