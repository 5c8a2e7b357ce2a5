// bench/engine/queue_bench.cpp
//
// claim_next_evtc on a queue of 100,000 'discovered' rows (a library made by
// tools/library_gen, every row turned 'discovered', start times spread over
// the last 30 days, 5 % of the logs large, the generator's tags, one of which
// holds its logs back). Each scenario claims one row after the other on a
// warm connection with the pool's pragmas, watched by a status tally as the
// pool's are, and reports the spread of single claims; the literal
// one-statement form is timed beside it. The size backfill that precedes
// every claim in the queue loop is timed too. --no-tally leaves the
// connection unwatched: every walk then starts at the newest row, as
// before the walks kept their bounds.
//
// Every claim is a write transaction, and one in about 200 also runs
// SQLite's automatic WAL checkpoint (1,000 pages), whose fsync costs far more
// than the statement on a busy disk; --no-checkpoint turns the automatic
// checkpoint off to time the statement alone.
//
//   bench_queue [--work DIR] [--logs N] [--claims N] [--no-checkpoint] [--no-tally] [--slowest]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app_db/app_db.h"
#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "library_gen/library_gen.h"
#include "local_logs/status_tally.h"
#include "support/sqlite.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return {};
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)], v.back()};
}

using ClaimFn = Result<std::optional<std::string>> (*)(sqlite::Connection&, bool, int64_t);

bool g_no_checkpoint = false;
bool g_no_tally = false;
bool g_slowest = false;

sqlite::Connection open_copy(const fs::path& library_db, const fs::path& copy) {
  fs::remove(copy);
  fs::remove(fs::path(copy.string() + "-wal"));
  fs::remove(fs::path(copy.string() + "-shm"));
  fs::copy_file(library_db, copy);
  sqlite::OpenOptions options;
  options.setup = app_db::connection_pragmas();
  auto db = sqlite::Connection::open(copy, options);
  if (!db) {
    std::fprintf(stderr, "open: %s\n", db.error().message.c_str());
    std::exit(1);
  }
  if (g_no_checkpoint) (void)db->exec("PRAGMA wal_autocheckpoint = 0");
  if (g_no_tally) return std::move(*db);
  // Watched by a status tally, as the application's pooled connections are:
  // the queue's walks start at the bounds earlier walks learned.
  auto tally = local_logs::StatusTally::open(copy, [](sqlite::Connection& c) { return engine::count_evtcs_by_status(c); });
  if (!tally) {
    std::fprintf(stderr, "tally: %s\n", tally.error().message.c_str());
    std::exit(1);
  }
  (*tally)->watch(*db);
  return std::move(*db);
}

void exec(sqlite::Connection& db, const std::string& sql) {
  if (auto done = db.exec(sql); !done) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), done.error().message.c_str());
    std::exit(1);
  }
}

// Claims `claims` rows one by one and prints the spread of single claims.
void run(const char* name, sqlite::Connection& db, ClaimFn claim, bool backlog, int64_t now, size_t claims) {
  std::vector<double> times;
  size_t claimed = 0;
  for (size_t i = 0; i < claims; ++i) {
    auto start = Clock::now();
    auto row = claim(db, backlog, now);
    times.push_back(ms_since(start));
    if (!row) {
      std::fprintf(stderr, "claim: %s\n", row.error().message.c_str());
      std::exit(1);
    }
    if (*row) ++claimed;
  }
  auto s = spread(times);
  if (g_slowest) {
    std::vector<size_t> order(times.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return times[a] > times[b]; });
    for (size_t i = 0; i < std::min<size_t>(8, order.size()); ++i)
      std::printf("    #%zu %.3f ms\n", order[i], times[order[i]]);
  }
  std::printf("  %-58s p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms  (%zu claims, %zu rows)\n", name, s.p50, s.p99, s.max,
              claims, claimed);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = fs::temp_directory_path() / "brenk-queue-bench";
  size_t logs = 100'000, claims = 2'000;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--no-checkpoint")
      g_no_checkpoint = true;
    else if (arg == "--no-tally")
      g_no_tally = true;
    else if (arg == "--slowest")
      g_slowest = true;
    else if (i + 1 >= argc)
      break;
    else if (arg == "--work")
      work = argv[++i];
    else if (arg == "--logs")
      logs = std::strtoull(argv[++i], nullptr, 10);
    else if (arg == "--claims")
      claims = std::strtoull(argv[++i], nullptr, 10);
  }

  const fs::path library_dir = work / fmt::format("queue-{}", logs);
  const fs::path library_db = library_dir / "brenk.db";
  const int64_t now = 1'800'000'000;
  tools::LibraryOptions library;
  library.logs = logs;
  library.players_per_log = 2;
  library.accounts = std::max<size_t>(1000, logs / 20);
  auto made = tools::ensure_library_file(library_dir, library);
  if (!made) {
    std::fprintf(stderr, "generate: %s\n", made.error().message.c_str());
    return 1;
  }
  if (*made) {
    // A queue: every log waiting to be parsed, recorded within the last month.
    auto db = sqlite::Connection::open(library_db);
    exec(*db, fmt::format("UPDATE evtcs SET status = 'discovered', claimed_at = NULL, "
                          "start_time_unix = {} - (abs(random()) % (30 * 86400)), "
                          "file_size_bytes = CASE WHEN abs(random()) % 20 = 0 THEN 20000000 + abs(random()) % 10000000 "
                          "ELSE 100000 + abs(random()) % 8000000 END",
                          now));
    exec(*db, "VACUUM");
  }
  const fs::path copy = work / "claim.db";
  {
    auto db = open_copy(library_db, copy);
    auto stmt = db.prepare_uncached(
        "SELECT COUNT(*), SUM(file_size_bytes > 10485760), "
        "(SELECT COUNT(DISTINCT et.path) FROM evtc_tags et JOIN tags t USING (tag_id) WHERE t.no_auto_process = 1) "
        "FROM evtcs WHERE status = 'discovered'");
    (void)stmt->step();
    std::printf("queue: %lld discovered rows, %lld large, %lld held back by a tag\n",
                static_cast<long long>(stmt->column_int64(0)), static_cast<long long>(stmt->column_int64(1)),
                static_cast<long long>(stmt->column_int64(2)));
  }

  struct Scenario {
    const char* name;
    const char* setup;  // run on the fresh copy before claiming
    bool backlog;
    bool literal_too;
  };
  const Scenario scenarios[] = {
      {"backlog on", "", true, true},
      {"backlog off (about 1/30 of the rows recent)", "", false, true},
      {"backlog on, a large log processing",
       "UPDATE evtcs SET status = 'processing' WHERE rowid = "
       "(SELECT rowid FROM evtcs WHERE file_size_bytes > 10485760 LIMIT 1)",
       true, false},
      {"worst: every row large, one processing (nothing claimable)",
       "UPDATE evtcs SET file_size_bytes = 20000000; UPDATE evtcs SET status = 'processing' WHERE rowid = 1", true,
       true},
      {"worst: every row large, none processing", "UPDATE evtcs SET file_size_bytes = 20000000", true, false},
      {"worst: the newest half held back by a tag",
       "INSERT OR IGNORE INTO evtc_tags (path, tag_id) SELECT path, (SELECT tag_id FROM tags WHERE no_auto_process = "
       "1) "
       "FROM evtcs ORDER BY start_time_unix DESC LIMIT (SELECT COUNT(*) / 2 FROM evtcs)",
       true, false},
      {"worst: backlog off, nothing recent", "UPDATE evtcs SET start_time_unix = start_time_unix - 40 * 86400", false,
       true},
  };
  for (const Scenario& s : scenarios) {
    std::printf("%s\n", s.name);
    for (ClaimFn claim : {ClaimFn(&engine::claim_next_evtc), ClaimFn(&engine::detail::claim_next_evtc_literal)}) {
      const bool literal = claim != &engine::claim_next_evtc;
      if (literal && !s.literal_too) continue;
      auto db = open_copy(library_db, copy);
      if (*s.setup) exec(db, s.setup);
      // Warm the page cache and the statement.
      exec(db, "SELECT COUNT(*), SUM(length(path)) FROM evtcs");
      (void)claim(db, s.backlog, now);
      run(literal ? "literal one-statement form" : "claim_next_evtc", db, claim, s.backlog, now,
          literal ? std::min<size_t>(claims, 50) : claims);
    }
  }

  // The backfill before every claim: all rows sized, so it finds nothing.
  {
    auto db = open_copy(library_db, copy);
    (void)engine::backfill_file_sizes(db);
    std::vector<double> times;
    for (int i = 0; i < 200; ++i) {
      auto start = Clock::now();
      (void)engine::backfill_file_sizes(db);
      times.push_back(ms_since(start));
    }
    auto s = spread(times);
    std::printf("backfill_file_sizes with nothing to size: p50 %.3f ms, max %.3f ms\n", s.p50, s.max);
  }
  fs::remove(copy);
  return 0;
}
