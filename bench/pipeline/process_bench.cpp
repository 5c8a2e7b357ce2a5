// bench/pipeline/process_bench.cpp
//
// process_evtc end to end with the stand-in parser, one log after the other,
// against the same stand-in run bare (spawn, drain, reap) on the same kind of
// log: the difference is what the pipeline adds per log on top of the
// parser's own time (row event, hashing, duplicate check, output handling,
// reading the JSON output, storing the report).
//
//   bench_pipeline_process [logs] [log size in bytes]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "ei_process/runner.h"
#include "engine/detail/work.h"
#include "settings/settings.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

void write_log(const fs::path& path, size_t size, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> words((size + 7) / 8);
  for (auto& word : words) word = rng();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()),
                                              static_cast<std::streamsize>(size));
}

}  // namespace

int main(int argc, char** argv) {
  const size_t logs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 300;
  const size_t log_size = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1'000'000;
  const fs::path root = fs::temp_directory_path() / "brenk-process-bench";
  fs::remove_all(root);
  const fs::path data_dir = root / "data";
  const fs::path cache = root / "cache";
  fs::create_directories(data_dir);
  fs::create_directories(root / "logs");
  fs::create_directories(root / "bare");

  brenk::app::App app(brenk::app::AppPaths::with_dirs(data_dir, root / "config"),
                      std::make_shared<brenk::NullEventSink>(), {2, 4});
  brenk::engine::register_engine_state(app);
  if (auto opened = brenk::app_db::init_app_db(app); !opened) {
    std::fprintf(stderr, "database: %s\n", opened.error().message.c_str());
    return 1;
  }
  {
    auto& store = app.settings();
    (void)store.open();
    store.set("logDataCacheDirectory", cache.string());
  }
  auto config = brenk::ei_process::write_ei_parse_config(app, brenk::ei_process::EiConfigKind::Json);
  if (!config) {
    std::fprintf(stderr, "config: %s\n", config.error().message.c_str());
    return 1;
  }
  const fs::path exe = BRENK_EI_STANDIN_PATH;

  std::vector<std::string> paths;
  std::vector<std::string> bare_paths;
  {
    auto db = brenk::sqlite::Connection::open(data_dir / "brenk.db");
    for (size_t i = 0; i < logs; ++i) {
      paths.push_back((root / "logs" / fmt::format("{:05}.zevtc", i)).string());
      bare_paths.push_back((root / "bare" / fmt::format("{:05}.zevtc", i)).string());
      write_log(paths.back(), log_size, i);
      write_log(bare_paths.back(), log_size, i + 1'000'000);
      auto insert = db->prepare("INSERT INTO evtcs (path, status) VALUES (?, 'processing')");
      insert->bind(1, paths.back());
      (void)insert->run();
    }
  }

  // The parser's own time: the same run without the pipeline around it, on
  // a log of its own (so its outputs are new files too). Bare runs and
  // pipeline runs alternate, so that a busy machine slows both alike; the
  // medians of the two series are compared.
  auto bare = [&](size_t i) {
    std::vector<std::string> args = {"-c", config->string(), bare_paths[i]};
    auto start = Clock::now();
    auto child = brenk::ei_process::spawn_child(exe, args, brenk::ei_process::ei_child_env(),
                                                brenk::ei_process::ChildStdio::Pipe);
    if (!child) return -1.0;
    auto run = child->wait_capture();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!run || !run->status.success()) return -1.0;
    for (const auto& entry : fs::directory_iterator(cache)) {
      if (entry.path().filename().string().rfind("ei-standin", 0) != 0) fs::remove(entry.path());
    }
    return seconds;
  };
  auto tracked = brenk::engine::engine_state(app).tracked_children;
  std::vector<double> bare_times;
  std::vector<double> pipeline_times;
  for (size_t i = 0; i < logs; ++i) {
    bare_times.push_back(bare(i));
    if (bare_times.back() < 0) {
      std::fprintf(stderr, "bare stand-in run failed\n");
      return 1;
    }
    auto start = Clock::now();
    auto done = app.runtime().block_on(brenk::engine::process_evtc(app, paths[i], exe, *config, tracked, false));
    pipeline_times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!done) {
      std::fprintf(stderr, "process_evtc failed: %s\n", done.error().message.c_str());
      return 1;
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto mean = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); };
  std::printf("logs: %zu of %zu bytes\n", logs, log_size);
  std::printf("stand-in run alone:  median %7.3f ms, mean %7.3f ms per log\n", median(bare_times) * 1e3,
              mean(bare_times) * 1e3);
  std::printf("process_evtc:        median %7.3f ms, mean %7.3f ms per log\n", median(pipeline_times) * 1e3,
              mean(pipeline_times) * 1e3);
  std::printf("pipeline overhead:   median %7.3f ms, mean %7.3f ms per log\n",
              (median(pipeline_times) - median(bare_times)) * 1e3, (mean(pipeline_times) - mean(bare_times)) * 1e3);
  app.runtime().stop();
  fs::remove_all(root);
  return 0;
}
