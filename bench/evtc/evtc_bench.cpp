// bench/evtc/evtc_bench.cpp
//
// Speed of the combat-log reader on a synthetic raid log (default 2,000,000
// events, 128 MB): reading it zipped against libarchive alone inflating the
// same entry, reading it plain from memory, classifying it, and writing
// both documents. Each figure is the best of a few interleaved rounds, so
// that other work on a shared machine blurs it less; figures are printed,
// not judged.
//
//   evtc_bench [event count] [rounds]
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"

namespace {

using namespace brenk::evtc;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// What libarchive alone needs: open the archive and inflate entry 0 into
// its own blocks, touching nothing else.
double inflate_only(const std::string& path, std::uint64_t& bytes) {
  const auto start = Clock::now();
  archive* handle = archive_read_new();
  archive_read_support_format_zip_seekable(handle);
  if (archive_read_open_filename(handle, path.c_str(), 256 * 1024) != ARCHIVE_OK) std::abort();
  archive_entry* entry = nullptr;
  if (archive_read_next_header(handle, &entry) != ARCHIVE_OK) std::abort();
  const void* block = nullptr;
  std::size_t size = 0;
  la_int64_t offset = 0;
  bytes = 0;
  while (archive_read_data_block(handle, &block, &size, &offset) == ARCHIVE_OK) bytes += size;
  archive_read_free(handle);
  return seconds_since(start);
}

int g_rounds = 5;

// Best (lowest) time of `g_rounds` runs of `run`.
template <typename Run>
double best_of(Run run) {
  double best = 1e30;
  for (int i = 0; i < g_rounds; ++i) best = std::min(best, run());
  return best;
}

void zipped(const std::string& log_bytes, std::size_t events, fixture::ZipMethod method,
            const char* name) {
  const auto path = std::filesystem::temp_directory_path() / fmt::format("brenk-bench-{}.zevtc", name);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::string zip = fixture::make_zip({{"20230716-201500", log_bytes, method}});
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
  }
  std::uint64_t inflated = 0;
  inflate_only(path.string(), inflated);  // warm the page cache
  double alone = 1e30;
  double ours = 1e30;
  for (int i = 0; i < g_rounds; ++i) {
    alone = std::min(alone, inflate_only(path.string(), inflated));
    const auto start = Clock::now();
    auto log = read_evtc_log(path);
    ours = std::min(ours, seconds_since(start));
    if (!log || log->events.size() != events) std::abort();
  }
  std::filesystem::remove(path);
  fmt::print("zipped read ({:<7}) {:>8.1f} ms, libarchive alone {:>8.1f} ms, ratio {:.3f}  (target <= 1.3, {} MB inflated)\n",
             name, ours * 1e3, alone * 1e3, ours / alone, inflated >> 20);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t events = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2'000'000;
  if (argc > 2) g_rounds = std::max(1, std::atoi(argv[2]));
  fmt::print("synthetic log: {} events, best of {} rounds\n", events, g_rounds);
  const std::string bytes = fixture::synthetic_log(events, 42);

  zipped(bytes, events, fixture::ZipMethod::Deflate, "deflate");
  zipped(bytes, events, fixture::ZipMethod::Zstd, "zstd");

  // Plain, from memory.
  EvtcResult<ParsedEvtc> log = EvtcError::io("not read");
  double took = best_of([&] {
    const auto start = Clock::now();
    MemoryReader reader(bytes);
    log = parse_evtc_stream(reader);
    return seconds_since(start);
  });
  if (!log || log->events.size() != events) std::abort();
  fmt::print("plain read from memory  {:>8.1f} ms, {:>7.1f} M events/s  (target >= 30)\n", took * 1e3,
             events / took / 1e6);

  // Classification, each kind consumed so that none of it is optimised away.
  std::size_t checksum = 0;
  took = best_of([&] {
    const auto start = Clock::now();
    for (const RawEvent& event : log->events) checksum += event_kind_from_raw(event).index();
    return seconds_since(start);
  });
  fmt::print("classification          {:>8.1f} ms, {:>7.1f} M events/s  (target >= 50; checksum {})\n",
             took * 1e3, events / took / 1e6, checksum);

  took = best_of([&] {
    const auto start = Clock::now();
    const auto kinds = classify_events(log->events);
    return seconds_since(start);
  });
  fmt::print("classify into a list    {:>8.1f} ms, {:>7.1f} M events/s\n", took * 1e3,
             events / took / 1e6);

  // The documents, streamed to a sink that only counts.
  for (const bool classified : {true, false}) {
    std::uint64_t written = 0;
    took = best_of([&] {
      written = 0;
      const auto start = Clock::now();
      JsonWriter out([&written](std::string_view piece) { written += piece.size(); });
      if (classified) {
        write_classified_document(out, *log);
      } else {
        write_raw_document(out, *log);
      }
      out.flush();
      return seconds_since(start);
    });
    fmt::print("{} document     {:>8.1f} ms, {:>7.1f} M events/s, {:>6.0f} MB/s, {} MB{}\n",
               classified ? "classified" : "raw       ", took * 1e3, events / took / 1e6,
               written / took / 1e6, written >> 20, classified ? "  (target >= 2)" : "");
  }
  return 0;
}
