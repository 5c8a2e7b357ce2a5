// src/engine/run_job.cpp
// The work of one queue job: the processing of one claimed log under a
// lease heartbeat.
#include <malloc.h>

#include "app/app.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "local_logs/local_logs.h"
#include "support/files.h"

namespace brenk::engine {
namespace {

constexpr std::string_view kNotInstalled = "Elite Insights is not installed. Please install it from Settings.";

// What a job needs before it may start: the parser, its configuration and
// the log's length.
struct Prepared {
  std::optional<std::filesystem::path> exe;
  Result<std::filesystem::path> config = std::filesystem::path();
  int64_t size = 0;
};

bool no_parser_runs(TrackedChildren& tracked) {
  return tracked.with([](const std::map<uint32_t, std::string>& children) { return children.empty(); });
}

}  // namespace

void trim_heap_now() { malloc_trim(0); }

void trim_heap_after_job(EngineState& state, const EngineEnv& env, TrackedChildren& tracked, int64_t log_size) {
  const bool large = log_size > kSmallLogLimit;
  if (!large && !no_parser_runs(tracked)) return;
  const auto now = env.time().now();
  const bool trim = state.heap_trim.with([&](HeapTrim& trims) {
    if (!large && trims.last && now - *trims.last < env.heap_trim_spacing) {
      trims.owed = true;
      return false;
    }
    trims.last = now;
    trims.owed = false;
    return true;
  });
  if (trim) env.trim_heap();
}

void trim_owed_heap(EngineState& state, const EngineEnv& env, TrackedChildren& tracked) {
  if (!no_parser_runs(tracked)) return;
  const auto now = env.time().now();
  const bool trim = state.heap_trim.with([&](HeapTrim& trims) {
    if (!trims.owed) return false;
    trims.last = now;
    trims.owed = false;
    return true;
  });
  if (trim) env.trim_heap();
}

asio::awaitable<Status> run_job(app::App& app, QueueJob job) {
  auto prepare = [&app, &job] {
    Prepared prepared;
    prepared.exe = ei_process::find_ei_executable(app);
    if (!prepared.exe) return prepared;
    prepared.config = ei_process::write_ei_parse_config(app, ei_process::EiConfigKind::Json);
    prepared.size = file_size_of(job.path).value_or(0);
    return prepared;
  };
  Prepared prepared = co_await app.runtime().run_blocking(std::move(prepare));
  if (!prepared.exe) co_return fail("{}", kNotInstalled);
  if (!prepared.config) co_return fail(std::move(prepared.config).error());

  if (job.token.is_cancelled()) {
    // The run ended before this job began: the row goes back to the queue
    // untouched, for the next run.
    auto release = [&job](sqlite::Connection& db) { return local_logs::release_claim(db, job.path); };
    (void)co_await app_db::with_connection(app, std::move(release));
    engine_state(app).sizes_unknown.store(true);
    co_await local_logs::emit_log_row_updated(app, job.path);
    co_return Status{};
  }

  CancellationToken stop_heartbeat;
  app.runtime().spawn(claim_heartbeat(app, job.path, job.token, stop_heartbeat), "claim heartbeat");
  // Never abandoned: a cancellation of the run from here on lets the parser
  // finish and store its result.
  Status result = co_await process_evtc(app, job.path, std::move(*prepared.exe), std::move(*prepared.config),
                                        job.tracked_children, false);
  stop_heartbeat.cancel();

  // The parser's output and its reading can leave much freed heap behind.
  EngineState& state = engine_state(app);
  trim_heap_after_job(state, *state.env(), *job.tracked_children, prepared.size);
  co_return result;
}

}  // namespace brenk::engine
