// src/engine/queue.cpp
// The queue loop of a run: the memory gate, the size backfill and the claim
// of one row at a time, each handed to a job task.
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "engine/detail/db.h"
#include "engine/detail/jobs.h"
#include "engine/detail/work.h"
#include "engine/detail/memory.h"

namespace brenk::engine {
namespace {

using Duration = std::chrono::steady_clock::duration;
using namespace asio::experimental::awaitable_operators;

spdlog::logger& log() { return logger("app_lib::engine::queue"); }

// Waits until the queue loop is woken, `limit` has passed (no limit when
// none) or `token` is cancelled. `seen` is the wake-up generation read
// before the work that found nothing: a wake-up since then skips the wait,
// so a row announced while the claim ran is never left waiting.
asio::awaitable<void> wait_for_work(EngineState& state, uint64_t seen, std::optional<Duration> limit,
                                    const CancellationToken& token, const TimeSource& clock) {
  if (token.is_cancelled() || state.queue.generation() != seen) co_return;
  if (!limit) {
    co_await (state.queue.notify.wait() || token.cancelled());
    co_return;
  }
  co_await (state.queue.notify.wait() || clock.sleep_for(*limit, token));
}

// A free job permit, waiting up to `limit` for one; an empty permit when
// none came in time or `token` was cancelled. Waiting on the semaphore
// itself (not for a fixed time) lets the loop claim again as soon as a job
// ends, which a busy queue of small logs needs.
asio::awaitable<Permit> wait_for_permit(const AsyncSemaphore& permits, Duration limit, const CancellationToken& token,
                                        const TimeSource& clock) {
  auto first = co_await (permits.acquire() || clock.sleep_for(limit, token));
  if (first.index() != 0) co_return Permit();
  co_return std::move(std::get<0>(first));
}

// Backfill and claim on one leased connection. The claim and the entry of
// the claimed path among the live jobs happen under the claim/reset lock, so
// a reset never sees the row claimed but not yet live.
Result<std::optional<detail::LiveJob>> backfill_and_claim(app_db::AppDbPool pool, EngineState& state, bool backlog,
                                                          const EngineEnv& env) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  // The backfill visits every discovered row when none lacks a size, which
  // on a long queue costs more than the claim; it runs only while rows may
  // lack one. The flag is taken down before the look, so a row added during
  // it sets the flag again for the next iteration.
  if (state.sizes_unknown.exchange(false)) {
    auto sized = backfill_file_sizes(lease->connection());
    if (!sized || *sized > 0) state.sizes_unknown.store(true);
  }
  std::lock_guard serial(state.claim_reset_mutex);
  auto row = claim_next_evtc(lease->connection(), backlog, env.time().unix_now());
  if (!row || !*row) {
    // Look again next time, in case a row came without a wake-up.
    state.sizes_unknown.store(true);
    if (!row) return std::move(row).error();
    return std::optional<detail::LiveJob>();
  }
  return std::optional<detail::LiveJob>(detail::LiveJob::mark(state.live_jobs, std::move(**row)));
}


std::string decimal(uint64_t integer, uint64_t fraction, uint64_t divisor) {
  std::string text = std::to_string(integer);
  if (fraction == 0) return text;
  text += '.';
  while (fraction > 0 && divisor > 0) {
    text += static_cast<char>('0' + fraction / divisor);
    fraction %= divisor;
    divisor /= 10;
  }
  return text;
}

}  // namespace

std::optional<Duration> memory_gate(Locked<MemoryPressure>& pressure, const SystemMemory& memory,
                                    std::chrono::steady_clock::time_point now, Duration pressure_wait) {
  if (memory.total_bytes == 0) return std::nullopt;
  const double total = static_cast<double>(memory.total_bytes);
  const double ratio = (total - static_cast<double>(memory.available_bytes)) / total;
  return pressure.with([&](MemoryPressure& state) -> std::optional<Duration> {
    if (ratio > kPressureThreshold) {
      state.active = true;
      return pressure_wait;
    }
    if (!state.active) return std::nullopt;
    std::optional<Duration> cooldown;
    if (state.cooldown_until && *state.cooldown_until > now) cooldown = *state.cooldown_until - now;
    if (ratio > kRecoveryThreshold || cooldown) return cooldown.value_or(pressure_wait);
    state.active = false;
    state.cooldown_until.reset();
    return std::nullopt;
  });
}

std::string format_duration_short(std::chrono::nanoseconds duration) {
  const uint64_t nanos = duration.count() < 0 ? 0 : static_cast<uint64_t>(duration.count());
  if (nanos >= 1'000'000'000) return decimal(nanos / 1'000'000'000, nanos % 1'000'000'000, 100'000'000) + "s";
  if (nanos >= 1'000'000) return decimal(nanos / 1'000'000, nanos % 1'000'000, 100'000) + "ms";
  if (nanos >= 1'000) return decimal(nanos / 1'000, nanos % 1'000, 100) + "µs";
  return std::to_string(nanos) + "ns";
}

asio::awaitable<void> queue_loop(app::App& app, CancellationToken token, std::shared_ptr<AsyncSemaphore> job_permits,
                                 std::shared_ptr<TrackedChildren> tracked_children, JobFactory job_factory) {
  EngineState& state = engine_state(app);
  const std::shared_ptr<const EngineEnv> env = state.env();
  // One "finished" latch per job task started, in start order.
  std::vector<CancellationToken> jobs;
  uint32_t claim_failures = 0;
  while (!token.is_cancelled()) {
    std::erase_if(jobs, [](const CancellationToken& finished) { return finished.is_cancelled(); });
    const uint64_t seen = state.queue.generation();
    if (!state.current_run()) {
      co_await wait_for_work(state, seen, std::nullopt, token, env->time());
      continue;
    }

    Permit permit = job_permits->try_acquire();
    if (!permit.owns()) {
      permit = co_await wait_for_permit(*job_permits, env->idle_wait, token, env->time());
      if (!permit.owns() || token.is_cancelled()) continue;
    }

    auto find = [&app] { return ei_process::find_ei_executable(app).has_value(); };
    if (!co_await app.runtime().run_blocking(std::move(find))) {
      permit.release();
      log().warn("[Queue] Skipping work because Elite Insights is not installed.");
      co_await env->time().sleep_for(env->idle_wait, token);
      continue;
    }

    if (auto wait = memory_gate(*state.memory_pressure, memory_source_of(state).system_memory(), env->time().now(),
                                  env->pressure_wait)) {
      permit.release();
      trim_owed_heap(state, *env, *tracked_children);
      log().debug("[Queue] Resource gate Wait({})", format_duration_short(*wait));
      co_await env->time().sleep_for(*wait, token);
      continue;
    }

    const bool backlog = state.process_backlog->read();
    Result<std::optional<detail::LiveJob>> claimed = std::optional<detail::LiveJob>();
    if (auto pool = app_db::app_db_pool(app)) {
      auto claim = [pool = std::move(*pool), &state, backlog, env] {
        return backfill_and_claim(pool, state, backlog, *env);
      };
      claimed = co_await app.runtime().run_blocking(std::move(claim));
    }
    // A claim that fails (a full disk, a database that refuses writes) left
    // pending work that never moved, in silence. A claim that found nothing
    // wrote nothing, so it says nothing about the disk.
    if (!claimed || *claimed) {
      const Status claim_outcome = claimed ? Status{} : Status(claimed.error());
      co_await detail::note_queue_write(app, claim_outcome, "claim the next log");
    }
    if (!claimed) {
      permit.release();
      co_await env->time().sleep_for(detail::write_retry_wait(env->idle_wait, ++claim_failures), token);
      continue;
    }
    claim_failures = 0;
    if (!*claimed) {
      permit.release();
      trim_owed_heap(state, *env, *tracked_children);
      co_await wait_for_work(state, seen, env->idle_wait, token, env->time());
      continue;
    }

    co_await emit_engine_status(app);
    CancellationToken finished;
    jobs.push_back(finished);
    app.runtime().spawn(
        detail::job_task(app, std::move(**claimed), std::move(permit), job_factory, token, tracked_children, finished),
        "queue job");
  }
  // A job is never stopped from here: each runs to its end (one whose
  // parser has not started yet releases its row itself).
  for (const CancellationToken& finished : jobs) co_await finished.cancelled();
  trim_owed_heap(state, *env, *tracked_children);
  log().info("[Queue] queue_loop exited");
}

}  // namespace brenk::engine
