// src/engine/status.cpp
// The engine status snapshot and the "engine:status" event.
#include "app/app.h"
#include "app_db/app_db.h"
#include "engine/detail/work.h"
#include "local_logs/local_logs.h"

namespace brenk::engine {

asio::awaitable<EngineStatus> build_engine_status(app::App& app) {
  EngineState& state = engine_state(app);
  EngineStatus status;
  if (auto run = state.current_run()) {
    status.is_running = true;
    status.threads = run->threads;
  }
  status.process_backlog = state.process_backlog->read();
  status.is_scanning = state.scanning.load();
  if (status.is_scanning) status.scan_progress = state.scan_progress.load();

  struct Figures {
    std::array<int64_t, 6> counts{};
    std::vector<std::string> paths;
  };
  // A missing pool or a failing statement gives zeros and no paths, never an
  // error: the front end shows zeros while the database is unavailable.
  // The counts come from the figures kept in memory, loaded by the counting
  // statements on first use and again whenever another writer was seen.
  auto figures = co_await app_db::with_connection(app, [&app](sqlite::Connection& db) -> Result<Figures> {
    Figures f;
    auto tally = local_logs::app_status_tally(app, count_evtcs_by_status);
    if (auto counts = tally ? tally->figures(db) : count_evtcs_by_status(db)) f.counts = *counts;
    if (auto paths = select_processing_paths(db)) f.paths = std::move(*paths);
    return f;
  });
  if (figures) {
    status.pending = figures->counts[0];
    status.upload_queued = figures->counts[1];
    status.processing = figures->counts[2];
    status.parsed = figures->counts[3];
    status.uploaded = figures->counts[4];
    status.failed = figures->counts[5];
    status.active_paths = std::move(figures->paths);
  }
  status.queue_error = state.queue_error.copy();
  status.session_processed = state.processed_count.load();
  status.session_failed = state.failed_count.load();
  co_return status;
}

Json serialize_engine_status(const EngineStatus& s) {
  Json j = Json::object();
  j["isRunning"] = s.is_running;
  j["threads"] = s.threads;
  j["pending"] = s.pending;
  j["uploadQueued"] = s.upload_queued;
  j["processing"] = s.processing;
  j["parsed"] = s.parsed;
  j["uploaded"] = s.uploaded;
  j["failed"] = s.failed;
  j["sessionProcessed"] = s.session_processed;
  j["sessionFailed"] = s.session_failed;
  j["activePaths"] = s.active_paths;
  j["isScanning"] = s.is_scanning;
  j["scanProgress"] = s.scan_progress ? Json(*s.scan_progress) : Json(nullptr);
  j["processBacklog"] = s.process_backlog;
  j["queueError"] = s.queue_error ? Json(*s.queue_error) : Json(nullptr);
  return j;
}

namespace {

// Puts the request count back to 0 should the task that builds end inside a
// build (the runtime shutting down), so that the next request still finds
// no builder.
struct BuilderRelease {
  std::atomic<uint64_t>& requests;
  bool done = false;
  ~BuilderRelease() {
    if (!done) requests.store(0);
  }
};

// Builds one snapshot, serving every request counted before it started;
// true when no request came during the build (the builder's work is done
// and the count is back at 0).
asio::awaitable<bool> build_and_emit(app::App& app, std::atomic<uint64_t>& requests) {
  EngineState& state = engine_state(app);
  uint64_t served = requests.load();
  const uint64_t build = state.status_builds_begun.fetch_add(1) + 1;
  try {
    const EngineStatus status = co_await build_engine_status(app);
    app.emit("engine:status", serialize_engine_status(status));
  } catch (const std::exception&) {
    // An event that cannot be built or sent is dropped; the front end polls.
  }
  state.status_builds_emitted.store(build);
  co_return requests.compare_exchange_strong(served, 0);
}

// The follow-up of requests made during a build: after the spacing, builds
// again until a build sees no new request. Under a busy queue (two requests
// per log) this keeps the snapshots, which count the whole queue, to a few
// per second instead of one after another.
asio::awaitable<void> follow_up_status(app::App& app) {
  std::atomic<uint64_t>& requests = engine_state(app).status_requests;
  BuilderRelease release{requests};
  const std::shared_ptr<const EngineEnv> env = engine_state(app).env();
  const auto spacing = env->status_spacing;
  do {
    (void)co_await env->time().sleep_for(spacing, CancellationToken());
  } while (!co_await build_and_emit(app, requests));
  release.done = true;
}

}  // namespace

asio::awaitable<void> emit_engine_status(app::App& app) {
  std::atomic<uint64_t>& requests = engine_state(app).status_requests;
  if (requests.fetch_add(1) != 0) co_return;
  BuilderRelease release{requests};
  if (!co_await build_and_emit(app, requests)) {
    // Requests came during the build: a task of its own serves them, so
    // that this caller (a job holding its permit) goes on at once.
    app.runtime().spawn(follow_up_status(app), "engine status follow-up");
  }
  release.done = true;
}

asio::awaitable<void> emit_engine_status_after_change(app::App& app) {
  EngineState& state = engine_state(app);
  // Any snapshot begun from now on reads the change; one in progress may not.
  const uint64_t wanted = state.status_builds_begun.load() + 1;
  co_await emit_engine_status(app);
  // The follow-up snapshot comes after status_spacing; poll finely for it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (state.status_builds_emitted.load() < wanted && std::chrono::steady_clock::now() < give_up) {
    co_await sleep_unless_cancelled(std::chrono::milliseconds(2), CancellationToken());
  }
}

}  // namespace brenk::engine
