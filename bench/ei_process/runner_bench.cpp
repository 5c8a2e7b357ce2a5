// bench/ei_process/runner_bench.cpp
//
// Time of one stand-in parser run (spawn, drain both pipes, reap), once with
// no work (exit code switch) and once writing the HTML report and the gzip
// JSON output as a queue job's configuration asks.
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "ei_process/runner.h"

namespace {

namespace fs = std::filesystem;
using brenk::ei_process::ChildStdio;

struct Scratch {
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "brenk-bench-XXXXXX").string();
    dir = mkdtemp(pattern.data());
    fs::create_directories(dir / "out");
    std::ofstream(dir / "ei-json.conf") << "SaveAtOut=False\nOutLocation=" << (dir / "out").string()
                                        << "\nCompressRaw=True\nSaveOutJSON=True\nSaveOutHTML=True\n"
                                           "HtmlExternalScripts=True\n";
  }
  ~Scratch() { fs::remove_all(dir); }
  fs::path dir;
};

void run_standin(benchmark::State& state, bool write_outputs) {
  Scratch scratch;
  if (!write_outputs) setenv("EI_STANDIN_EXIT_CODE", "0", 1);
  std::vector<std::string> args = {"-c", (scratch.dir / "ei-json.conf").string(), ""};
  int log_number = 0;
  for (auto _ : state) {
    // Each run gets a log of its own, as in the pipeline, so that outputs
    // are new files rather than rewrites of the previous run's.
    state.PauseTiming();
    args[2] = (scratch.dir / fmt::format("log-{}.zevtc", ++log_number)).string();
    std::ofstream(args[2]) << "EVTC";
    state.ResumeTiming();
    auto child = brenk::ei_process::spawn_child(BRENK_EI_STANDIN_PATH, args, brenk::ei_process::ei_child_env(),
                                                ChildStdio::Pipe);
    if (!child) {
      state.SkipWithError(child.error().message.c_str());
      break;
    }
    auto run = child->wait_capture();
    if (!run || !run->status.success()) {
      state.SkipWithError("stand-in run failed");
      break;
    }
    benchmark::DoNotOptimize(run->stdout_text.size());
  }
  unsetenv("EI_STANDIN_EXIT_CODE");
}

// The machine's floor: starting and reaping a program that does nothing.
void BM_SpawnTrue(benchmark::State& state) {
  for (auto _ : state) {
    auto child = brenk::ei_process::spawn_child("/bin/true", {}, {}, ChildStdio::Pipe);
    if (!child || !child->wait_capture()) {
      state.SkipWithError("spawn failed");
      break;
    }
  }
}

void BM_StandinRunNoWork(benchmark::State& state) { run_standin(state, false); }
void BM_StandinRunHtmlAndGzipJson(benchmark::State& state) { run_standin(state, true); }

BENCHMARK(BM_SpawnTrue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandinRunNoWork)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StandinRunHtmlAndGzipJson)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
