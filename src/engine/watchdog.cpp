// src/engine/watchdog.cpp
// The memory watchdog of a run and the memory report.
#include <signal.h>

#include <cmath>
#include <limits>

#include "app/app.h"
#include "support/logging.h"
#include "engine/detail/memory.h"

namespace brenk::engine {
namespace {

spdlog::logger& log() { return logger("app_lib::engine::watchdog"); }

}  // namespace

std::optional<WatchdogKill> watchdog_tick(EngineState& state, MemorySource& source,
                                          std::chrono::steady_clock::time_point now,
                                          std::chrono::steady_clock::duration cooldown) {
  // Without a tracked parser there is nothing to kill, so the system figures
  // are not even read: the common idle period costs one lock.
  const bool any = state.tracked_children->with([](const std::map<uint32_t, std::string>& c) { return !c.empty(); });
  if (!any) return std::nullopt;
  const SystemMemory memory = source.system_memory();
  if (memory.total_bytes == 0) return std::nullopt;
  const double ratio = static_cast<double>(memory.used_bytes()) / static_cast<double>(memory.total_bytes);
  if (ratio <= kKillThreshold) return std::nullopt;

  const auto children = state.tracked_children->copy();
  std::optional<WatchdogKill> chosen;
  for (const auto& [pid, path] : children) {
    const auto rss = source.resident_bytes(pid);
    if (!rss) continue;
    if (!chosen || *rss >= chosen->rss_bytes) chosen = WatchdogKill{pid, path, *rss, ratio, false};
  }
  if (!chosen) return std::nullopt;

  log().warn("[Watchdog] Memory pressure {:.1f}% > {}%. Sending SIGKILL to EI child pid={} (RSS={} MiB)",
             ratio * 100.0, std::lround(kKillThreshold * 100), chosen->pid, chosen->rss_bytes / 1048576);
  state.memory_pressure->with([&](MemoryPressure& pressure) {
    pressure.active = true;
    const auto until = now + cooldown;
    if (!pressure.cooldown_until || *pressure.cooldown_until < until) pressure.cooldown_until = until;
  });
  // Through a pidfd opened while the map still holds the id: never a
  // process that took over the number after our parser was reaped.
  // Counted before the signal goes out: the job learns of the kill as soon
  // as its parser is reaped, and must find it counted to know it was ours.
  state.memory_kills->with([&](std::map<std::string, uint32_t>& kills) { return ++kills[chosen->job_path]; });
  chosen->delivered = signal_tracked_child(*state.tracked_children, chosen->pid, SIGKILL);
  if (!chosen->delivered) {
    state.memory_kills->with([&](std::map<std::string, uint32_t>& kills) {
      auto it = kills.find(chosen->job_path);
      if (it != kills.end() && --it->second == 0) kills.erase(it);
      return 0;
    });
  }
  return chosen;
}

asio::awaitable<void> memory_watchdog(app::App& app, CancellationToken token, WatchdogOptions options) {
  EngineState& state = engine_state(app);
  MemorySource& source = options.source ? *options.source : memory_source_of(state);
  const std::shared_ptr<const EngineEnv> env = state.env();
  const TimeSource& clock = env->time();
  for (;;) {
    if (!co_await clock.sleep_for(options.period, token)) break;
    // One /proc read while parsers run; the process figures only above the
    // threshold. Quick enough to stay on the worker thread.
    (void)watchdog_tick(state, source, clock.now(), options.kill_cooldown);
  }
  log().info("[Watchdog] memory_watchdog exited");
}

uint64_t memory_budget_bytes(uint64_t total_bytes) {
  const double budget = static_cast<double>(total_bytes) * kMemoryBudgetShare;
  if (!(budget > 0)) return 0;
  if (budget >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(budget);
}

EngineMemoryReport build_memory_report(EngineState& state, MemorySource& source, uint32_t self_pid) {
  const auto children = state.tracked_children->copy();
  const SystemMemory memory = source.system_memory();
  EngineMemoryReport report;
  report.app_rss_bytes = source.resident_bytes(self_pid).value_or(0);
  report.system_used_bytes = memory.used_bytes();
  for (const auto& [pid, path] : children) {
    if (pid == 0) continue;
    const auto rss = source.resident_bytes(pid);
    if (!rss) continue;
    report.active_children.push_back(TrackedEiChild{pid, path, *rss, *rss});
    report.active_child_rss_bytes += *rss;
  }
  report.total_tracked_bytes = report.app_rss_bytes + report.active_child_rss_bytes;
  report.budget_bytes = memory_budget_bytes(memory.total_bytes);
  report.budget_used_pct = report.budget_bytes == 0 ? 0.0
                                                     : static_cast<double>(report.system_used_bytes) /
                                                           static_cast<double>(report.budget_bytes) * 100.0;
  report.headroom_bytes =
      report.budget_bytes > report.system_used_bytes ? report.budget_bytes - report.system_used_bytes : 0;
  return report;
}

Json serialize_memory_report(const EngineMemoryReport& report) {
  Json children = Json::array();
  for (const TrackedEiChild& child : report.active_children) {
    Json entry;
    entry["pid"] = child.pid;
    entry["jobPath"] = child.job_path;
    entry["currentRssBytes"] = child.current_rss_bytes;
    entry["peakRssBytes"] = child.peak_rss_bytes;
    children.push_back(std::move(entry));
  }
  Json out;
  out["appRssBytes"] = report.app_rss_bytes;
  out["systemUsedBytes"] = report.system_used_bytes;
  out["activeChildCount"] = report.active_children.size();
  out["activeChildRssBytes"] = report.active_child_rss_bytes;
  out["totalTrackedBytes"] = report.total_tracked_bytes;
  out["budgetBytes"] = report.budget_bytes;
  out["budgetUsedPct"] = report.budget_used_pct;
  out["headroomBytes"] = report.headroom_bytes;
  out["activeChildren"] = std::move(children);
  return out;
}

}  // namespace brenk::engine
