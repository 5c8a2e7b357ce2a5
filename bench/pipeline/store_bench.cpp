// bench/pipeline/store_bench.cpp
//
// store_report_data of a ten-player report, one log after the other, on a
// generated library of 100,000 logs (tools/library_gen): settings read,
// preparation, the one-transaction write on a pooled connection, the group
// match recomputation, as a processing job calls it (the wake-ups the store
// asks for are the engine's own).
//
//   bench_pipeline_store [logs in the library] [stores] [data dir to reuse]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app_db/app_db.h"
#include "engine/detail/work.h"
#include "settings/settings.h"
#include "library_gen/library_gen.h"
#include "report_store/report_store.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds used by all of the process's threads so far.
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A report as the parser gives it for ten squad members, with the parts
// that the writer reads (the rest of a real report does not reach it).
std::string ten_player_report() {
  nlohmann::json players = nlohmann::json::array();
  const char* professions[] = {"Firebrand", "Scourge", "Chronomancer", "Renegade", "Druid",
                               "Weaver",    "Berserker", "Virtuoso", "Harbinger", "Mechanist"};
  for (int i = 0; i < 10; ++i) {
    players.push_back({{"account", fmt::format("Bench{}.{}", i, 1000 + i)},
                       {"name", fmt::format("Bench Player {}", i)},
                       {"profession", professions[i]},
                       {"group", 1 + i / 5},
                       {"guildID", fmt::format("B3NCH000-0000-4000-8000-00000000000{}", i % 3)},
                       {"hasCommanderTag", i == 0},
                       {"healing", i % 5 == 0 ? 5 : 0},
                       {"dpsAll", {{{"dps", 10000 + i}, {"powerDamage", 900000}, {"condiDamage", 100000},
                                    {"breakbarDamage", 120.5}}}},
                       {"defenses", {{{"damageTaken", 30000}, {"damageBarrier", 1000}, {"evadedCount", 3},
                                      {"dodgeCount", 4}, {"blockedCount", 2}, {"downCount", 1}, {"deadCount", 0},
                                      {"conditionCleanses", 1}}}},
                       {"support", {{{"resurrects", 1}}}},
                       {"buffUptimesActive",
                        {{{"id", 1187}, {"buffData", {{{"generation", 30.0}}, {{"generation", 25.0}}}}},
                         {{"id", 30328}, {"buffData", {{{"generation", 10.0}}, {{"generation", 5.0}}}}}}}});
  }
  nlohmann::json report = {
      {"eliteInsightsVersion", "3.10.1.0"}, {"triggerID", 15438}, {"eiLogID", 15438},
      {"arcVersion", "EVTC20240227"},       {"arcRevision", 1},   {"gW2Build", 158986},
      {"recordedBy", "Bench Player 0"},     {"recordedAccountBy", "Bench0.1000"},
      {"timeStartStd", "2024-03-01 20:52:38 +01:00"}, {"timeEndStd", "2024-03-01 20:57:38 +01:00"},
      {"durationMS", 300125},               {"success", true},
      {"targets", {{{"healthPercentBurned", 100.0}}}},
      {"phases", {{{"name", "Full Fight"}, {"subPhases", {1}}}, {{"name", "Phase 1"}, {"subPhases", nlohmann::json::array()}}}},
      {"players", players}};
  return report.dump();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t library_logs = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const size_t stores = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 5'000;
  const bool reuse = argc > 3;
  fs::path root = reuse ? fs::path(argv[3]) : fs::temp_directory_path() / "brenk-store-bench";
  const fs::path data_dir = root / "data";
  if (!reuse) fs::remove_all(root);
  brenk::tools::LibraryOptions library;
  library.logs = library_logs;
  if (auto made = brenk::tools::ensure_library_file(data_dir, library); !made) {
    std::fprintf(stderr, "library: %s\n", made.error().message.c_str());
    return 1;
  }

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
    store.set("automaticUploadDpsReport", true);  // also decides upload_queued for each log
  }

  auto parsed = brenk::ei_json::parse_json_log(ten_player_report());
  if (!parsed) {
    std::fprintf(stderr, "report: %s\n", parsed.error().message.c_str());
    return 1;
  }
  const brenk::ei_json::JsonLog report = std::move(*parsed);

  // Paths of stored logs, spread over the library, each stored under a new hash.
  std::vector<std::string> paths;
  {
    auto db = brenk::sqlite::Connection::open(data_dir / "brenk.db");
    auto select = db->prepare_uncached("SELECT path FROM evtcs ORDER BY path");
    while (*select->step()) paths.push_back(select->column_text(0));
  }
  const size_t step = std::max<size_t>(1, paths.size() / stores);

  // A new hash per store and run (hashes are unique in the library).
  const uint64_t nonce = std::random_device{}();
  auto run = [&](size_t first, size_t count) -> asio::awaitable<std::pair<size_t, std::string>> {
    for (size_t i = first; i < first + count; ++i) {
      const std::string& path = paths[(i * step + i / paths.size()) % paths.size()];
      auto stored = co_await brenk::report_store::store_report_data(
          app, path, fmt::format("{:016x}{:048x}", nonce, i), report, std::nullopt, std::nullopt);
      if (!stored) co_return std::make_pair(i, stored.error().message);
    }
    co_return std::make_pair(count, std::string());
  };
  // Warm-up: the page cache and each connection's prepared statements.
  if (auto warm = app.runtime().block_on(run(stores, 200)); !warm.second.empty()) {
    std::fprintf(stderr, "warm-up failed: %s\n", warm.second.c_str());
    return 1;
  }
  const double cpu_start = cpu_seconds();
  auto start = Clock::now();
  auto outcome = app.runtime().block_on(run(0, stores));
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_start;
  if (!outcome.second.empty()) {
    std::fprintf(stderr, "store %zu failed: %s\n", outcome.first, outcome.second.c_str());
    return 1;
  }
  std::printf("store_report_data: %zu logs in %.3f s = %.0f logs/s (%.3f ms each, %.3f ms of CPU)\n", stores,
              seconds, stores / seconds, seconds * 1e3 / stores, cpu * 1e3 / stores);
  app.runtime().stop();
  if (!reuse) fs::remove_all(root);
  return 0;
}
