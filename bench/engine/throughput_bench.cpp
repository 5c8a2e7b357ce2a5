// bench/engine/throughput_bench.cpp
//
// Logs per second through the whole engine: a backlog of 10,000 small logs
// of distinct content, queued as 'discovered', parsed by the stand-in parser
// (which does no work beyond writing its small outputs) with `threads` set to
// the number of cores. Times from engine start until every row is parsed.
//
//   bench_throughput [--work DIR] [--logs N] [--threads N]
#include <fmt/format.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app.h"
#include "app_db/app_db.h"
#include "engine/detail/work.h"
#include "settings/settings.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

// Builds a fresh work directory with settings, a link to the parser and one small file plus one
// 'discovered' row for each log, then starts the engine and polls the database until no log is
// left to finish. Settings are saved and rows committed before the start, so that the timed part
// holds no setup. While it waits, the main thread samples the engine's shared state for running
// jobs and child processes. CPU use is the difference between readings taken just before the start
// and at the end. The engine is stopped before the app is destroyed, and the directory goes last.
double cpu_ms(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Exits at once on failure. std::exit does not unwind main, so the work directory stays behind
// until the next run removes it.
void check(const Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "brenk-throughput-bench";
  size_t logs = 10'000;
  // hardware_concurrency may return 0 when the count is unknown; the max keeps at least one
  // thread.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  // Options come in name and value pairs. The bound i + 1 < argc keeps argv[i + 1] valid, so a
  // last option without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view arg = argv[i];
    if (arg == "--work")
      work = argv[i + 1];
    else if (arg == "--logs")
      logs = std::strtoull(argv[i + 1], nullptr, 10);
    else if (arg == "--threads")
      threads = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  }
  // Rows and files left by an earlier run would be counted as this run's, so everything under
  // `work` is deleted, including a directory given with --work.
  fs::remove_all(work);
  const fs::path data = work / "data" / "com.vostel.brenk";
  const fs::path log_dir = work / "logs";
  fs::create_directories(data / "EliteInsights");
  fs::create_directories(log_dir);
  fs::create_directories(work / "cache");
  fs::create_symlink(BRENK_EI_STANDIN_PATH, data / "EliteInsights" / "GuildWars2EliteInsights-CLI");

  auto app =
      std::make_unique<app::App>(app::AppPaths::with_dirs(data, work / "config"), std::make_shared<NullEventSink>());
  engine::register_engine_state(*app);
  check(app_db::init_app_db(*app), "init_app_db");
  auto& store = app->settings();
  check(store.open(), "settings");
  store.set("logDataCacheDirectory", (work / "cache").string());
  store.set("threads", threads);
  store.set("autoProcessBacklog", true);
  check(store.save(), "settings");

  {
    auto db = sqlite::Connection::open(data / "brenk.db");
    // One transaction for all rows; otherwise SQLite would commit, and wait for the disk, once per
    // log.
    check(db->exec("BEGIN"), "begin");
    for (size_t i = 0; i < logs; ++i) {
      const fs::path file = log_dir / fmt::format("log-{:05}.zevtc", i);
      // The temporary stream closes at the end of the statement, so the file is complete before
      // its row is inserted. "EVTC" plus the index padded to 200 digits gives the 204 bytes stored
      // below, and the index makes each content distinct.
      std::ofstream(file, std::ios::binary) << "EVTC" << fmt::format("{:0>200}", i);
      auto stmt = db->prepare(
          "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) "
          "VALUES (?, 'discovered', ?, ?)");
      stmt->bind_all(file.string(), static_cast<int64_t>(1'700'000'000 + i), int64_t{204});
      check(stmt->run(), "insert");
    }
    check(db->exec("COMMIT"), "commit");
  }

  auto db = sqlite::Connection::open(data / "brenk.db");
  // Failed logs count as done too, or a single failure would keep the loop below from reaching
  // `logs`.
  auto parsed = [&] {
    auto stmt = db->prepare("SELECT COUNT(*) FROM evtcs WHERE status IN ('parsed', 'failed')");
    (void)stmt->step();
    return static_cast<size_t>(stmt->column_int64(0));
  };
  const double self_before = cpu_ms(RUSAGE_SELF), children_before = cpu_ms(RUSAGE_CHILDREN);
  const auto start = Clock::now();
  check(app->runtime().block_on(engine::start_engine(*app)), "start_engine");
  size_t done = 0;
  double last_report = 0;
  // How many jobs and parsers are at work, sampled every 20 ms.
  double jobs_sum = 0, parsers_sum = 0, samples = 0;
  auto& state = engine::engine_state(*app);
  // The count is read before each sleep, so the end can be noticed about 20 ms late, which is
  // small against a run of several seconds.
  while ((done = parsed()) < logs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    jobs_sum += static_cast<double>(state.live_jobs->copy().size());
    parsers_sum += static_cast<double>(state.tracked_children->copy().size());
    samples += 1;
    const double t = seconds_since(start);
    if (t - last_report >= 5) {
      std::printf("  %.0f s: %zu done\n", t, done);
      last_report = t;
    }
    // Gives up after 30 minutes; the figures then cover the logs done so far.
    if (t > 1800) break;
  }
  const double elapsed = seconds_since(start);
  // Called on the spot, after `elapsed` is fixed, so this query adds nothing to the measured time.
  const auto failed = [&] {
    auto stmt = db->prepare("SELECT COUNT(*) FROM evtcs WHERE status = 'failed'");
    (void)stmt->step();
    return stmt->column_int64(0);
  }();
  std::printf("%zu logs on %u threads in %.2f s: %.1f logs/s (%lld failed)\n", done, threads, elapsed,
              static_cast<double>(done) / elapsed, static_cast<long long>(failed));
  std::printf("on average %.1f jobs at work, %.1f parsers running\n", jobs_sum / samples, parsers_sum / samples);
  // Parsers are reaped by the runner, so their time shows in RUSAGE_CHILDREN.
  std::printf("CPU per log: %.1f ms in brenk, %.1f ms in the parser\n",
              (cpu_ms(RUSAGE_SELF) - self_before) / static_cast<double>(done),
              (cpu_ms(RUSAGE_CHILDREN) - children_before) / static_cast<double>(done));
  app->runtime().block_on(engine::stop_engine(*app));
  app.reset();
  fs::remove_all(work);
  return 0;
}
