// bench/rss/cache_bench.cpp
// Serving a cached feed: what rss_get_cached_feed does for a 25-item
// (~250 KB) and a 500-item (~1 MiB) row (SELECT, strict JSON read, the
// answer's JSON written out), beside the bare SELECT and the upsert.
//   build/bench/rss/rss_cache_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "rss/cache.h"
#include "support/sqlite.h"

namespace {

using namespace brenk;
using namespace brenk::rss;

// The id "news" is also written out by hand in BM_SelectOnly's bind; change both together, or the
// bare SELECT no longer looks for the row that Db stores.
const FeedDefinition kFeed{"news", "News & Announcements", "https://forum.example.com/forum/32-news.xml/",
                           FeedKind::News};

// Splits total_bytes evenly over the items, about two thirds into raw_summary and one third into
// summary; titles and links come on top. For 25 items and 256,000 bytes, per_item is 10,240, so
// the two loops stop at the first whole piece that reaches 6,826 and 3,413 bytes. items must be
// above zero because it is the divisor.
FeedResult result_of(int items, std::size_t total_bytes) {
  FeedResult result{"News", {}};
  const std::size_t per_item = total_bytes / static_cast<std::size_t>(items);
  for (int i = 0; i < items; ++i) {
    FeedItem item{"Release notes " + std::to_string(i), "https://forum.example.com/topic/" + std::to_string(i) + "/",
                  "2025-06-10T18:05:12+00:00", "", "", "Staff"};
    while (item.raw_summary.size() < per_item * 2 / 3) {
      item.raw_summary += "<p>Some longer text&nbsp;to read, with <a href=\"/t/1\" rel=\"noopener noreferrer "
                          "nofollow\">a link</a> and \"quotes\".</p>\n";
    }
    while (item.summary.size() < per_item / 3) item.summary += "Some longer text to read, with a link.\n\n";
    result.items.push_back(std::move(item));
  }
  return result;
}

struct Db {
  std::filesystem::path path;
  std::optional<sqlite::Connection> connection;
  explicit Db(const FeedResult& result) {
    path = std::filesystem::temp_directory_path() / ("rss_cache_bench_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path);
    // Held in an optional so that the destructor can close the database before it deletes the
    // files; a plain member would close only after the destructor's body.
    connection.emplace(std::move(*sqlite::Connection::open(path)));
    (void)connection->exec("PRAGMA journal_mode = WAL");
    (void)ensure_rss_cache_table(*connection);
    (void)store_cached_feed(*connection, kFeed, result, 1749560000);
  }
  ~Db() {
    // Must come first: SQLite has to let go of the database and its WAL files before they are
    // removed by name.
    connection.reset();
    std::filesystem::remove(path);
    std::filesystem::remove(path.string() + "-wal");
    std::filesystem::remove(path.string() + "-shm");
  }
};

void BM_GetCachedFeed(benchmark::State& state) {
  Db db(result_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1))));
  for (auto _ : state) {
    // The read happens 100 seconds after the stored fetch time of 1749560000, and both times are
    // fixed, so the copy's age is the same in each round.
    auto cached = read_cached_feed(*db.connection, kFeed, Instant{1749560100, 0});
    if (!cached || !*cached) state.SkipWithError("read");
    benchmark::DoNotOptimize(to_json(**cached).dump());
  }
}
BENCHMARK(BM_GetCachedFeed)->Args({25, 250 << 10})->Args({500, 1 << 20})->Unit(benchmark::kMillisecond);

void BM_SelectOnly(benchmark::State& state) {
  Db db(result_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1))));
  for (auto _ : state) {
    // Preparing inside the loop keeps the cost of compiling the SQL in the figure.
    auto stmt = db.connection->prepare("SELECT fetched_at, data FROM rss_cache WHERE feed_id = ?");
    stmt->bind(1, "news");
    (void)stmt->step();
    // Column 1 is data, counted from 0, whereas the bind above counts its parameters from 1.
    benchmark::DoNotOptimize(stmt->column_text(1));
  }
}
BENCHMARK(BM_SelectOnly)->Args({25, 250 << 10})->Args({500, 1 << 20})->Unit(benchmark::kMillisecond);

void BM_Upsert(benchmark::State& state) {
  const FeedResult result = result_of(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  // Db already stores this result once, so the first timed store meets an existing row and the
  // loop measures replacing, not a first insert.
  Db db(result);
  std::int64_t t = 1749560000;
  for (auto _ : state) {
    // The time moves on by a second per round, starting at 1749560001, so each write changes the
    // row.
    if (!store_cached_feed(*db.connection, kFeed, result, ++t)) state.SkipWithError("store");
  }
}
BENCHMARK(BM_Upsert)->Args({25, 250 << 10})->Args({500, 1 << 20})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
