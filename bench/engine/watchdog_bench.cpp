// bench/engine/watchdog_bench.cpp
//
// The cost of one memory-watchdog period on this machine, with the real
// /proc figures:
//   - no parser running (the idle period),
//   - one parser tracked and memory below the threshold (one /proc/meminfo
//     read),
//   - the two /proc reads on their own.
// Each figure is the median and the 99th percentile of many single calls.
//
//   bench_watchdog [--rounds N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/detail/memory.h"

using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

template <class F>
void measure(const char* what, int rounds, F f) {
  std::vector<double> micros;
  micros.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds / 10; ++i) f();  // warm up
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    f();
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  fmt::print("{:<52} median {:8.2f} us   p99 {:8.2f} us\n", what, micros[micros.size() / 2],
             micros[micros.size() * 99 / 100]);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 20000;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
  }
  engine::EngineState state;
  auto source = engine::proc_memory_source();
  const engine::SystemMemory memory = source->system_memory();
  if (memory.total_bytes == 0) {
    fmt::print(stderr, "no /proc/meminfo\n");
    return 1;
  }
  fmt::print("memory used {:.1f}% of {} MiB; {} rounds\n",
             100.0 * static_cast<double>(memory.used_bytes()) / static_cast<double>(memory.total_bytes),
             memory.total_bytes >> 20, rounds);

  measure("watchdog tick, no parser running", rounds,
          [&] { (void)engine::watchdog_tick(state, *source, Clock::now()); });
  // This process stands in for a tracked parser; with memory well below
  // 95 % nothing is killed (under pressure the step is left out, or the
  // watchdog would kill the benchmark itself).
  if (static_cast<double>(memory.used_bytes()) < 0.9 * static_cast<double>(memory.total_bytes)) {
    state.tracked_children->with([](auto& map) { map[static_cast<uint32_t>(::getpid())] = "/bench.zevtc"; });
    measure("watchdog tick, one parser, below the threshold", rounds,
            [&] { (void)engine::watchdog_tick(state, *source, Clock::now()); });
  }
  measure("/proc/meminfo read", rounds, [&] { (void)source->system_memory(); });
  measure("/proc/<pid>/statm read", rounds, [&] { (void)source->resident_bytes(static_cast<uint32_t>(::getpid())); });
  return 0;
}
