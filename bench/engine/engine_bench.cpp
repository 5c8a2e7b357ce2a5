// bench/engine/engine_bench.cpp
//
// The engine's figures on a large library (100,000 logs, about a million
// player rows, made by tools/library_gen and kept between runs):
//   - select_stored_local_log for one path (and the literal shared query),
//   - build_engine_status (the first, which loads the status figures, and
//     the ones after it, which read them from memory),
//   - a full scan of 100,000 new files in 1,000 folders against a bare
//     `find` walk of the same tree plus a bare insert of the same rows,
//   - a rescan of the unchanged tree against the bare walk.
// Everything runs on a warm page cache.
//
// Each part works on its own copy of the library. With --link it works on
// the library itself through a hard link instead, and takes the rows it
// added out again afterwards: for a disk without room for a second copy of
// a large library.
//
//   bench_engine [--work DIR] [--logs N] [--files N] [--folders N] [--link]
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app_db/app_db.h"
#include "engine/detail/work.h"
#include "library_gen/library_gen.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"
#include "workers/detail/scan_db.h"
#include "support/files.h"
#include "workers/workers.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Spread {
  double mean = 0, p50 = 0, p99 = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Spread s;
  for (double x : v) s.mean += x;
  s.mean /= static_cast<double>(v.size());
  s.p50 = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  return s;
}

// The best of `runs` runs of a shell command, in ms.
double best_of(const std::string& command, int runs) {
  double best = 1e18;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "command failed: %s\n", command.c_str());
    best = std::min(best, ms_since(start));
  }
  return best;
}

std::vector<std::string> all_paths(sqlite::Connection& db) {
  std::vector<std::string> out;
  auto stmt = db.prepare("SELECT path FROM evtcs");
  while (*stmt->step()) out.push_back(stmt->column_text(0));
  return out;
}

bool g_link = false;

std::unique_ptr<app::App> open_app(const fs::path& root, const fs::path& library_db) {
  const fs::path data = root / "data" / "com.vostel.brenk";
  fs::remove_all(root);
  fs::create_directories(data);
  if (g_link) fs::create_hard_link(library_db, data / "brenk.db");
  else fs::copy_file(library_db, data / "brenk.db");
  auto app = std::make_unique<app::App>(app::AppPaths::with_dirs(data, root / "config"), nullptr, RuntimeOptions{2, 4});
  engine::register_engine_state(*app);
  if (auto opened = app_db::init_app_db(*app); !opened) {
    std::fprintf(stderr, "init_app_db: %s\n", opened.error().message.c_str());
    std::exit(1);
  }
  return app;
}

// Takes the rows under `tree` out again, so that the next part finds the
// linked library as it was.
void remove_tree_rows(app::App& app, const fs::path& tree) {
  if (!g_link) return;
  auto pool = *app_db::app_db_pool(app);
  auto lease = *pool.acquire();
  auto stmt = lease.connection().prepare_uncached("DELETE FROM evtcs WHERE path >= ? AND path < ?");
  stmt->bind(1, tree.string() + "/").bind(2, tree.string() + "0");
  if (!stmt->run()) std::fprintf(stderr, "could not take the tree's rows out of the library\n");
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "brenk-engine-bench";
  size_t logs = 100'000, files = 100'000, folders = 1'000;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--link") {
      g_link = true;
      continue;
    }
    if (i + 1 >= argc) break;
    if (arg == "--work") work = argv[++i];
    else if (arg == "--logs") logs = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--files") files = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--folders") folders = std::strtoull(argv[++i], nullptr, 10);
  }

  // ---- the library, generated once and kept --------------------------------
  const fs::path library_dir = work / fmt::format("library-{}", logs);
  tools::LibraryOptions library;
  library.logs = logs;
  library.accounts = std::max<size_t>(1000, logs / 20);
  if (auto made = tools::ensure_library_file(library_dir, library); !made) {
    std::fprintf(stderr, "generate: %s\n", made.error().message.c_str());
    return 1;
  }
  const fs::path library_db = library_dir / "brenk.db";

  {
    auto app = open_app(work / "app-read", library_db);
    auto pool = *app_db::app_db_pool(*app);
    auto lease = *pool.acquire();
    sqlite::Connection& db = lease.connection();
    auto count = [&](const char* sql) {
      auto stmt = db.prepare_uncached(sql);
      (void)stmt->step();
      return static_cast<long long>(stmt->column_int64(0));
    };
    std::printf("library: %lld logs, %lld player rows\n", count("SELECT COUNT(*) FROM evtcs"),
                count("SELECT COUNT(*) FROM evtc_players"));

    // select_stored_local_log
    std::vector<std::string> paths = all_paths(db);
    std::mt19937 rng(7);
    std::shuffle(paths.begin(), paths.end(), rng);
    const size_t samples = std::min<size_t>(2000, paths.size());
    for (size_t i = 0; i < 50; ++i) (void)local_logs::select_stored_local_log(db, paths[i]);  // warm
    std::vector<double> times;
    size_t players = 0;
    for (size_t i = 0; i < samples; ++i) {
      auto start = Clock::now();
      auto row = local_logs::select_stored_local_log(db, paths[i]);
      times.push_back(ms_since(start));
      if (row) players += row->players.size();
    }
    auto s = spread(times);
    std::printf("select_stored_local_log: mean %.3f ms, p50 %.3f ms, p99 %.3f ms (%zu paths, %.1f players each)\n",
                s.mean, s.p50, s.p99, samples, static_cast<double>(players) / static_cast<double>(samples));
    {
      auto stmt = db.prepare(local_logs::stored_local_log_by_path_reference_sql());
      auto start = Clock::now();
      stmt->bind(1, paths[0]);
      (void)stmt->step();
      std::printf("  the literal shared query, same read: %.1f ms (once)\n", ms_since(start));
    }

    // build_engine_status: the first one loads the figures it then keeps
    {
      auto start = Clock::now();
      (void)app->runtime().block_on(engine::build_engine_status(*app));
      std::printf("build_engine_status, the first (loads the status figures): %.1f ms\n", ms_since(start));
    }
    times.clear();
    for (int i = 0; i < 20; ++i) (void)app->runtime().block_on(engine::build_engine_status(*app));
    for (int i = 0; i < 300; ++i) {
      auto start = Clock::now();
      (void)app->runtime().block_on(engine::build_engine_status(*app));
      times.push_back(ms_since(start));
    }
    s = spread(times);
    std::printf("build_engine_status: mean %.3f ms, p50 %.3f ms, p99 %.3f ms\n", s.mean, s.p50, s.p99);
    times.clear();
    for (int i = 0; i < 300; ++i) {
      auto start = Clock::now();
      (void)engine::count_evtcs_by_status(db);
      (void)engine::select_processing_paths(db);
      times.push_back(ms_since(start));
    }
    s = spread(times);
    std::printf("  the counting statements it no longer runs, with the active paths: mean %.3f ms\n", s.mean);
  }
  fs::remove_all(work / "app-read");  // each copy of a large library is gigabytes

  // ---- the tree of new files ----------------------------------------------
  const fs::path tree = work / fmt::format("tree-{}-{}", files, folders);
  if (!fs::exists(tree / ".complete")) {
    fs::remove_all(tree);
    for (size_t f = 0; f < folders; ++f) fs::create_directories(tree / fmt::format("folder {:04}", f));
    for (size_t i = 0; i < files; ++i) {
      const fs::path file = tree / fmt::format("folder {:04}", i % folders) /
                            fmt::format("2021{:02}{:02}-{:02}{:02}{:02}_{}.zevtc", 1 + i % 12, 1 + i % 28, i % 24,
                                        i % 60, (i / 60) % 60, i);
      std::ofstream(file) << "x";
    }
    std::ofstream(tree / ".complete");
  }
  const std::string find_cmd = fmt::format("find '{}' -type f > /dev/null", tree.string());
  (void)best_of(find_cmd, 1);  // warm the cache
  const double find_ms = best_of(find_cmd, 5);
  std::printf("bare walk (find -type f) of %zu files in %zu folders: %.1f ms\n", files, folders, find_ms);

  // Bare insert of the same rows into a copy of the library, 500 per
  // transaction, values computed beforehand.
  double insert_ms = 0;
  {
    auto app = open_app(work / "app-insert", library_db);
    auto candidates = workers::collect_log_files(tree.string());
    struct Row {
      std::string path;
      std::optional<int64_t> start, size;
    };
    std::vector<Row> rows;
    for (auto& c : candidates) rows.push_back({c, workers::start_time_from_file_name(c), file_size_of(c)});
    auto pool = *app_db::app_db_pool(*app);
    auto lease = *pool.acquire();
    sqlite::Connection& db = lease.connection();
    auto start = Clock::now();
    for (size_t begin = 0; begin < rows.size(); begin += 500) {
      auto tx = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
      for (size_t i = begin; i < std::min(rows.size(), begin + 500); ++i) {
        auto stmt = db.prepare(
            "INSERT INTO evtcs (path, status, start_time_unix, file_size_bytes) VALUES (?, 'discovered', ?, ?) "
            "ON CONFLICT(path) DO NOTHING");
        stmt->bind(1, rows[i].path).bind(2, rows[i].start).bind(3, rows[i].size);
        (void)stmt->run();
      }
      (void)tx->commit();
    }
    insert_ms = ms_since(start);
    std::printf("bare insert of the %zu rows (500 per transaction): %.1f ms\n", rows.size(), insert_ms);
    remove_tree_rows(*app, tree);
  }
  fs::remove_all(work / "app-insert");

  {
    auto app = open_app(work / "app-scan", library_db);
    // As at start-up: the first status snapshot loads the figures.
    (void)app->runtime().block_on(engine::build_engine_status(*app));
    auto start = Clock::now();
    const uint64_t added = app->runtime().block_on(workers::run_full_scan(*app, tree.string()));
    const double scan_ms = ms_since(start);
    std::printf("full scan, %llu new rows: %.1f ms = %.2fx (walk + insert, %.1f ms); target <= 3x\n",
                static_cast<unsigned long long>(added), scan_ms, scan_ms / (find_ms + insert_ms), find_ms + insert_ms);
    double best_rescan = 1e18;
    for (int i = 0; i < 3; ++i) {
      start = Clock::now();
      const uint64_t again = app->runtime().block_on(workers::run_full_scan(*app, tree.string()));
      best_rescan = std::min(best_rescan, ms_since(start));
      if (again != 0) std::printf("rescan added %llu rows?\n", static_cast<unsigned long long>(again));
    }
    std::printf("rescan of the unchanged tree: %.1f ms = %.2fx the bare walk; target <= 1.5x\n", best_rescan,
                best_rescan / find_ms);
    // Its two halves, which run side by side: the walk and the read of the
    // rows stored under the tree.
    double walk_ms = 1e18, known_ms = 1e18;
    for (int i = 0; i < 3; ++i) {
      start = Clock::now();
      (void)workers::collect_log_files(tree.string());
      walk_ms = std::min(walk_ms, ms_since(start));
      auto pool = *app_db::app_db_pool(*app);
      auto lease = *pool.acquire();
      start = Clock::now();
      (void)workers::detail::known_paths_under(lease.connection(), tree.string());
      known_ms = std::min(known_ms, ms_since(start));
    }
    std::printf("  of which the walk: %.1f ms, the read of the stored rows: %.1f ms\n", walk_ms, known_ms);
    remove_tree_rows(*app, tree);
  }
  fs::remove_all(work / "app-read");
  fs::remove_all(work / "app-insert");
  fs::remove_all(work / "app-scan");
  return 0;
}
