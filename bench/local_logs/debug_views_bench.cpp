// bench/local_logs/debug_views_bench.cpp
//
// Speed and memory of the debug views: the summary build (read, classify,
// index) and a cached summary, tab pages with and without a query, the
// cache's bytes per event, the full payload with its peak memory, and the
// parser-output view of a large output. Logs: the real Vale Guardian log
// when the shared fixtures are there, and a synthetic zipped log (default
// 2,000,000 events). Each time is the best of a few rounds; figures are
// printed, not judged, and a loaded machine shows in them.
//
//   debug_views_bench [synthetic event count] [rounds] [parser output MB] [--payload-only]
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "ei_json_gen/ei_json_gen.h"
#include "evtc_fixture/evtc_fixture.h"
#include "local_logs/debug/debug.h"

namespace {

using namespace brenk;
using namespace brenk::local_logs;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Needs at least one round: best_of and payload_figures start from 1e30 and would print that
// figure if their loops did not run.
int g_rounds = 3;
bool g_payload_only = false;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Keeps the fastest round, since other load on the machine can only add time. With rounds of 12,
// 10 and 15 ms it returns 0.010, in seconds; callers multiply by 1e3 to print milliseconds.
// Whatever run() frees before it returns is timed too.
template <typename Run>
double best_of(Run run) {
  double best = 1e30;
  for (int i = 0; i < g_rounds; ++i) {
    const auto start = Clock::now();
    run();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

// Peak resident memory since the last reset, in bytes.
std::uint64_t peak_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is six characters, so substr(6) starts at the padding, which stoull skips before
    // it stops at the unit. The kernel counts in KiB: a line with 2048 kB gives 2,097,152 bytes.
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  // A missing line or an unreadable status file yields 0 instead of an error.
  return 0;
}
std::uint64_t current_rss() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
// Writing 5 makes the kernel lower the peak to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset is done before the caller goes on
// to read its base.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Decimal megabytes, matching the 1'000'000 factor parser_output_figures uses for its target size.
double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Callers drop their own parsed log first, so that the build's memory shows as growth over the
// base and is not hidden in pages already resident. The records size is passed in because the log
// it came from is gone by then.
void payload_figures(const std::string& path, double events, std::uint64_t records) {
  reset_peak();
  const std::uint64_t base = current_rss();
  std::uint64_t text_bytes = 0;
  std::string error;
  // The build ends when the text is handed over; freeing it is the
  // receiver's work, timed apart.
  double payload = 1e30;
  // Kept as its own minimum, so the best build and the best release may come from different
  // rounds.
  double release = 1e30;
  for (int i = 0; i < g_rounds; ++i) {
    // The optional lets text.reset() destroy the result at a chosen point, between two clock
    // reads, instead of at the end of the scope.
    std::optional<Result<std::vector<std::uint8_t>>> text;
    const auto start = Clock::now();
    text.emplace(build_debug_payload_text(LogSource{path, "", std::nullopt}));
    payload = std::min(payload, seconds_since(start));
    // A refused build is a result too, not a reason to stop: its message is kept and the time it
    // took is printed below. One failed round is enough to select the refusal line.
    if (*text) text_bytes = (*text)->size();
    else error = text->error().message;
    const auto freeing = Clock::now();
    text.reset();
    release = std::min(release, seconds_since(freeing));
  }
  if (!error.empty()) {
    std::printf("payload: %.0f ms to refuse: %s\n", payload * 1e3, error.c_str());
  } else {
    // Half a second for 2,000,000 events prints as 500 ms and 250 ms per million.
    std::printf("payload: %.1f MB of text in %.0f ms, %.0f ms per million events\n", mb(text_bytes), payload * 1e3,
                payload * 1e3 / (events / 1e6));
  }
  std::printf("payload text freed in %.1f ms\n", release * 1e3);
  // The peak covers all the rounds since reset_peak, whereas the sum of text and records is what
  // one build has to hold if both are alive at once. Events are weighed at 64 bytes each, so
  // 2,000,000 of them print as 128.00 MB.
  std::printf("payload peak above the start: %.2f MB; text + records %.2f MB (records %.2f MB, %.2f of them events)\n",
              mb(peak_rss() - base), mb(text_bytes + records), mb(records), events * 64 / 1e6);
}

void log_figures(app::App& app, const std::string& name, const std::string& path) {
  std::printf("\n== %s\n", name.c_str());
  if (g_payload_only) {
    double events = 0;
    std::uint64_t records = 0;
    {
      // Read in a scope of its own so that the log is destroyed before payload_figures takes its
      // base.
      auto log = read_debug_log(path);
      if (!log) std::abort();
      events = static_cast<double>(log->events.size());
      records = log_records_bytes(*log);
    }
    return payload_figures(path, events, records);
  }
  std::shared_ptr<const DebugLogData> data;
  // From the second round on, the assignment to data also releases the previous round's index, so
  // that release is part of the timed work. The last index stays in data for the page and query
  // figures.
  const double build = best_of([&] {
    auto log = read_debug_log(path);
    if (!log) std::abort();
    data = index_debug_log(std::move(log).value());
  });
  const double events = static_cast<double>(data->log.events.size());
  const double millions = events / 1e6;
  std::printf("events %.0f\n", events);
  std::printf("summary build (read zipped + classify + index): %.1f ms, %.0f ms per million events\n", build * 1e3,
              build * 1e3 / millions);
  std::printf("cache bytes: %.1f MB, %.1f bytes per event\n", mb(data->memory_bytes()),
              static_cast<double>(data->memory_bytes()) / events);

  DebugDataCache cache;
  auto get = [&] {
    auto got = app.runtime().block_on(cache.get(app, path));
    if (!got) std::abort();
  };
  get();
  // The call just before this one loads the log into the cache, so the timed rounds measure the
  // lookup and the block_on trip, not a build.
  const double cached = best_of(get);
  std::printf("cached summary data: %.3f ms\n", cached * 1e3);
  const double summary = best_of([&] { (void)serialize_debug_summary(LogSource{path, "", std::nullopt}, *data); });
  std::printf("summary text: %.3f ms\n", summary * 1e3);

  for (const char* tab : {"events", "positions", "buffs"}) {
    // The second offset is half the buff count for every tab, not half of the tab's own items:
    // 600,000 buffs give 300,000 for events and positions as well.
    for (std::uint64_t offset : {std::uint64_t{0}, static_cast<std::uint64_t>(data->group_count(EventGroup::Buffs) / 2)}) {
      const double page = best_of([&] { (void)debug_tab_page(*data, {tab, std::nullopt, offset, 200}); });
      std::printf("page %-9s offset %-8llu no query: %.3f ms\n", tab, static_cast<unsigned long long>(offset), page * 1e3);
    }
    // Picks the number of items in the tab as the divisor for the query's cost. The string_view is
    // needed because == on two char pointers would compare addresses, not text.
    const std::uint64_t items = std::string_view(tab) == "events" ? data->log.events.size()
                                : std::string_view(tab) == "positions" ? data->group_count(EventGroup::Positions)
                                                                       : data->group_count(EventGroup::Buffs);
    const double query = best_of([&] { (void)debug_tab_page(*data, {tab, "\"skill_id\":9999", 0, 200}); });
    std::printf("page %-9s with a query over %llu items: %.0f ms, %.0f ms per million items\n", tab,
                static_cast<unsigned long long>(items), query * 1e3, query * 1e3 / (static_cast<double>(items) / 1e6));
  }

  // Taken before data.reset(), after which the log can no longer be reached through data. The
  // reset in turn has to come before payload_figures reads its base.
  const std::uint64_t records = log_records_bytes(data->log);
  data.reset();
  payload_figures(path, events, records);
}

void parser_output_figures(std::size_t megabytes) {
  std::printf("\n== parser output of %zu MB\n", megabytes);
  ei_json_gen::Options options;
  options.target_bytes = megabytes * 1'000'000;
  const std::string doc = ei_json_gen::generate(options);
  const fs::path path = fs::temp_directory_path() / "brenk-bench-debug-output.json";
  write_file(path, doc);
  // The generated text stays in doc until the end and is therefore part of the base. Resetting
  // only now also keeps the generator's own peak out of the figure.
  reset_peak();
  const std::uint64_t base = current_rss();
  std::size_t written = 0;
  const double view = best_of([&] {
    auto json = SortedEiJson::read(path.string());
    if (!json) std::abort();
    std::vector<std::uint8_t> text;
    // Room for a sixteenth more than the source, 53.125 MB for 50 MB, so that a view somewhat
    // longer than its source fits without the vector reallocating, which would hold two buffers at
    // once and raise the peak.
    text.reserve(json->source_size() + json->source_size() / 16);
    json->write([&](std::string_view piece) {
      text.insert(text.end(), reinterpret_cast<const std::uint8_t*>(piece.data()),
                  reinterpret_cast<const std::uint8_t*>(piece.data()) + piece.size());
    });
    written = text.size();
  });
  std::printf("text %.1f MB, sorted view %.1f MB in %.0f ms, peak above the start %.1f MB (%.2fx the text)\n",
              mb(doc.size()), mb(written), view * 1e3, mb(peak_rss() - base),
              static_cast<double>(peak_rss() - base) / static_cast<double>(doc.size()));
  fs::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  if (argc > 2) g_rounds = std::atoi(argv[2]);
  const std::size_t output_mb = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 50;
  // Recognised only as the fourth argument, so the count, rounds and size have to be given before
  // it.
  g_payload_only = argc > 4 && std::string_view(argv[4]) == "--payload-only";

  const fs::path dir = fs::temp_directory_path() / "brenk-bench-debug";
  fs::create_directories(dir);
  app::App app(app::AppPaths::with_dirs(dir / "data", dir / "config"), std::make_shared<NullEventSink>());

  const fs::path vg = fs::path(BRENK_REAL_FIXTURES_DIR) / "vg-20200421.zevtc";
  if (fs::exists(vg)) log_figures(app, "vg-20200421.zevtc", vg.string());
  else std::printf("(real fixtures not found at %s)\n", vg.c_str());

  const fs::path synthetic = dir / "synthetic.zevtc";
  // Rewritten on each run, since the event count may differ. The temporary zip bytes are freed at
  // the end of this statement, before any figure is taken.
  write_file(synthetic, evtc::fixture::make_zip({{"20230716-201500", evtc::fixture::synthetic_log(events, 5)}}));
  log_figures(app, fmt::format("synthetic, {} events, deflate", events), synthetic.string());
  if (!g_payload_only) parser_output_figures(output_mb);
  fs::remove_all(dir);
  return 0;
}
