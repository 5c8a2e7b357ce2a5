// src/engine/lifecycle.cpp
// Starting and stopping runs of the engine.
#include <fstream>
#include <set>
#include <sstream>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "local_logs/local_logs.h"
#include "engine/detail/memory.h"
#include "settings/settings.h"

namespace brenk::engine {
namespace {

spdlog::logger& log() { return logger("app_lib::engine::commands"); }

constexpr std::string_view kNotInstalled = "Elite Insights is not installed. Please install it from Settings.";

// Writes `autoProcess` so that the next start-up of the front end knows
// whether the user left the engine on. Failures are of no consequence.
asio::awaitable<void> write_auto_process(app::App& app, bool on) {
  co_await app.runtime().run_blocking([&app, on] {
    auto& store = app.settings();
    if (!store.open()) return;
    store.set("autoProcess", on);
    (void)store.save();
  });
}

// What one run hands to its tasks.
struct RunHandles {
  CancellationToken token;
  std::shared_ptr<AsyncSemaphore> job_permits;
  std::shared_ptr<TrackedChildren> tracked_children;
};

// The start point of a run's tasks: each gets its own clone of the
// application handle and of the token, and none is awaited. The queue loop
// also gets the run's job permits and the tracked children.
void start_run_tasks(app::App& app, const RunHandles& run) {
  app.runtime().spawn(queue_loop(app, run.token, run.job_permits, run.tracked_children), "queue_loop");
  app.runtime().spawn(lease_reaper(app, run.token), "lease_reaper");
  app.runtime().spawn(memory_watchdog(app, run.token), "memory_watchdog");
}

}  // namespace

EngineState& engine_state(app::App& app) { return app.state<EngineState>(); }

bool engine_running(app::App& app) { return engine_state(app).current_run().has_value(); }

bool engine_parsers_alive(app::App& app) {
  return engine_state(app).tracked_children->with(
      [](const std::map<uint32_t, std::string>& children) { return !children.empty(); });
}

void register_engine_state(app::App& app) {
  auto state = std::make_shared<EngineState>();
  state->announce_status = [](app::App& app) { return emit_engine_status(app); };
  app.manage(state);
  app.manage<pipeline::PipelineState>(state);
}

std::optional<unsigned> count_physical_cores(std::string_view cpuinfo) {
  std::set<std::pair<std::string, std::string>> cores;
  std::string physical, core;
  bool has_core = false;
  auto flush = [&] {
    if (has_core) cores.emplace(physical, core);
    physical.clear();
    core.clear();
    has_core = false;
  };
  auto value_of = [](std::string_view line) {
    auto colon = line.find(':');
    std::string_view v = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    return std::string(v);
  };
  size_t start = 0;
  while (start <= cpuinfo.size()) {
    size_t end = cpuinfo.find('\n', start);
    if (end == std::string_view::npos) end = cpuinfo.size();
    std::string_view line = cpuinfo.substr(start, end - start);
    if (line.empty() || line.find_first_not_of(" \t\r") == std::string_view::npos) {
      flush();  // a blank line ends one processor's block
    } else if (line.rfind("physical id", 0) == 0) {
      physical = value_of(line);
    } else if (line.rfind("core id", 0) == 0) {
      core = value_of(line);
      has_core = true;
    }
    if (end == cpuinfo.size()) break;
    start = end + 1;
  }
  flush();
  if (cores.empty()) return std::nullopt;
  return static_cast<unsigned>(cores.size());
}

unsigned get_max_threads() {
  std::ifstream in("/proc/cpuinfo");
  std::ostringstream text;
  text << in.rdbuf();
  const auto cores = count_physical_cores(text.str());
  return cores ? 2 * *cores : 2;
}

uint8_t read_thread_setting(app::App& app) { return settings::read_threads_to_run(app, get_max_threads()); }

asio::awaitable<void> reset_stale_processing_rows(app::App& app) {
  EngineState& state = engine_state(app);
  if (auto run = state.current_run()) run->token.cancel();
  // Rows whose job is still at work stay 'processing': that job finishes and
  // stores its own result, and requeueing the row now would start a second
  // parser on the same log. The claim/reset lock keeps a claim from slipping
  // in between the copy of the live paths and the statement.
  auto reset = [&state](sqlite::Connection& db) {
    std::lock_guard serial(state.claim_reset_mutex);
    return local_logs::reset_processing_rows_except(db, state.live_jobs->copy());
  };
  auto changed = co_await app_db::with_connection(app, std::move(reset));
  if (!changed || *changed == 0) co_return;
  log().info("[Engine] Reset {} stale 'processing' rows to 'discovered'", *changed);
  state.wake_queue();
}

asio::awaitable<Status> start_engine(app::App& app) {
  EngineState& state = engine_state(app);
  // Rows may have been added without a size while no run was watching.
  state.sizes_unknown.store(true);
  auto serial = co_await state.lifecycle_lock.lock();
  co_await reset_stale_processing_rows(app);
  const uint8_t threads = read_thread_setting(app);
  const bool backlog = co_await app.runtime().run_blocking([&app] { return settings::read_flag(app, settings::Flag::AutoProcessBacklog); });
  const bool installed = co_await app.runtime().run_blocking([&app] { return ei_process::find_ei_executable(app).has_value(); });
  if (!installed) {
    // The previous run is cancelled already; keeping it in `running` would
    // report a cancelled engine as running until the next start or stop.
    const bool had_run = state.running.with([](std::optional<EngineRun>& run) {
      const bool had = run.has_value();
      run.reset();
      return had;
    });
    if (had_run) co_await emit_engine_status(app);
    co_return fail("{}", kNotInstalled);
  }
  state.process_backlog->write(backlog);
  state.processed_count.store(0);
  state.failed_count.store(0);
  RunHandles run{CancellationToken(), std::make_shared<AsyncSemaphore>(threads), state.tracked_children};
  state.running.with([&](std::optional<EngineRun>& current) { current = EngineRun{run.token, threads}; });
  co_await write_auto_process(app, true);
  co_await emit_engine_status(app);
  start_run_tasks(app, run);
  co_return Status{};
}

asio::awaitable<void> stop_engine(app::App& app) {
  EngineState& state = engine_state(app);
  auto serial = co_await state.lifecycle_lock.lock();
  co_await reset_stale_processing_rows(app);
  state.running.with([](std::optional<EngineRun>& run) { run.reset(); });
  co_await write_auto_process(app, false);
  app.emit("local_logs:refresh_requested");
  co_await emit_engine_status(app);
}

}  // namespace brenk::engine
