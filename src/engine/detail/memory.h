// src/engine/detail/memory.h
// Memory figures of the machine and of the parser processes, the watchdog
// that kills the largest parser when memory is nearly exhausted, and the
// memory report of the front end.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "engine/detail/work.h"

namespace brenk::engine {

//! The system's memory figures in bytes: the kernel's MemTotal and
//! MemAvailable. A total of 0 means the figures are unknown.
struct SystemMemory {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
  //! total − available (0 when available exceeds total).
  uint64_t used_bytes() const { return total_bytes > available_bytes ? total_bytes - available_bytes : 0; }
};

//! Where memory figures come from. The production source reads /proc; tests
//! hand in fixed figures so that thresholds are checked without real
//! pressure. Implementations are safe from any thread.
class MemorySource {
 public:
  virtual ~MemorySource() = default;
  //! Total and available memory; total 0 when they cannot be read.
  virtual SystemMemory system_memory() = 0;
  //! Resident memory of process `pid` in bytes; none when it is gone.
  virtual std::optional<uint64_t> resident_bytes(uint32_t pid) = 0;
};

//! The source that reads /proc/meminfo and /proc/<pid>/statm afresh on each
//! call (a few microseconds each; no state).
std::shared_ptr<MemorySource> proc_memory_source();

//! The engine state's source, or the /proc one when it has none.
MemorySource& memory_source_of(EngineState& state);

//! The figures of a /proc/meminfo text ("MemTotal:       16318440 kB"); 0
//! for a figure the text lacks. Any thread.
SystemMemory parse_meminfo(std::string_view text);
//! This machine's figures, read afresh from /proc/meminfo; total 0 when it
//! cannot be read. Any thread.
SystemMemory read_system_memory();
//! The resident size of a /proc/<pid>/statm text (its second field, pages)
//! in bytes; none when the text does not hold it.
std::optional<uint64_t> parse_statm_resident(std::string_view text, uint64_t page_size);

// ---- watchdog ------------------------------------------------------------------

//! Used/total memory above which the watchdog kills a parser.
inline constexpr double kKillThreshold = 0.95;
//! How long the queue stays paused after a kill.
inline constexpr std::chrono::seconds kKillCooldown{15};
//! Share of total memory the report calls the budget.
inline constexpr double kMemoryBudgetShare = 0.95;

//! The parser one watchdog period chose and signalled.
struct WatchdogKill {
  uint32_t pid = 0;
  std::string job_path;
  uint64_t rss_bytes = 0;
  double ratio = 0;
  //! False when the process had ended before the signal (nothing counted).
  bool delivered = false;
};

//! One period of the watchdog: when used/total memory is above 0.95 and a
//! tracked parser is alive, kills the one with the largest resident memory
//! (the later in the map's order between equals) through a pidfd, marks
//! memory pressure with a cool-down until `now` + `cooldown`, counts the kill in
//! `memory_kills` and logs the warning. Reads the system figures only while
//! a parser is tracked, and resident sizes only above the threshold. Any
//! thread; never blocks for long.
std::optional<WatchdogKill> watchdog_tick(EngineState& state, MemorySource& source,
                                          std::chrono::steady_clock::time_point now,
                                          std::chrono::steady_clock::duration cooldown = kKillCooldown);

//! Periods of the watchdog; the defaults are the production values.
struct WatchdogOptions {
  std::chrono::steady_clock::duration period = std::chrono::milliseconds(500);
  std::chrono::steady_clock::duration kill_cooldown = kKillCooldown;
  //! None: the engine state's source.
  std::shared_ptr<MemorySource> source;
};

//! The watchdog task of one run: a tick every period until `token` is
//! cancelled, then "[Watchdog] memory_watchdog exited".
asio::awaitable<void> memory_watchdog(app::App& app, CancellationToken token, WatchdogOptions options = {});

// ---- memory report -----------------------------------------------------------------

//! One tracked parser that is running.
struct TrackedEiChild {
  uint32_t pid = 0;
  std::string job_path;
  uint64_t current_rss_bytes = 0;
  uint64_t peak_rss_bytes = 0;
};

//! The engine_get_memory_report answer.
struct EngineMemoryReport {
  uint64_t app_rss_bytes = 0;
  uint64_t system_used_bytes = 0;
  uint64_t active_child_rss_bytes = 0;
  uint64_t total_tracked_bytes = 0;
  uint64_t budget_bytes = 0;
  double budget_used_pct = 0;
  uint64_t headroom_bytes = 0;
  std::vector<TrackedEiChild> active_children;
};

//! 0.95 × total, fraction dropped, saturating.
uint64_t memory_budget_bytes(uint64_t total_bytes);
//! The report from fresh figures of `source`, `self_pid` being this
//! process. Never fails: unreadable figures count as 0, ended parsers are
//! left out. Any thread.
EngineMemoryReport build_memory_report(EngineState& state, MemorySource& source, uint32_t self_pid);
//! The nine keys in their fixed order.
Json serialize_memory_report(const EngineMemoryReport& report);

}  // namespace brenk::engine
