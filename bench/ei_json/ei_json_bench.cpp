// bench/ei_json/ei_json_bench.cpp
// Reads a generated report (or a given file) with the typed reader and with
// RapidJSON's bare validating SAX pass over the same bytes, and prints the
// time ratio and the peak resident memory while reading.
//   ei_json_bench [--size 50M] [--runs 5] [--typed-only] [file]
// --typed-only runs just the typed read, for a profiler.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include "ei_json/ei_json.h"
#include "ei_json_gen/ei_json_gen.h"

namespace {

using Clock = std::chrono::steady_clock;

// The typed reader's flags: a reader that needs exact numbers uses RapidJSON
// this way. The typed reader scans numbers itself (src/ei_json/numbers.cpp)
// and leaves only the rest of the syntax to RapidJSON, so the bench also
// times RapidJSON's pass that leaves numbers as text: it checks their
// syntax but converts none.
constexpr unsigned kFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseFullPrecisionFlag;
constexpr unsigned kNumbersAsTextFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

template <unsigned flags = kFlags>
double bare_pass(const std::string& doc) {
  auto start = Clock::now();
  rapidjson::MemoryStream stream(doc.data(), doc.size());
  rapidjson::BaseReaderHandler<> handler;
  rapidjson::Reader reader;
  if (reader.Parse<flags>(stream, handler).IsError()) {
    std::fprintf(stderr, "bare pass failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A handler that keeps a checksum of every value, so that the compiler
// cannot drop the number conversions whose results a no-op handler ignores.
struct ChecksumHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, ChecksumHandler> {
  uint64_t sum = 0;
  bool Default() { ++sum; return true; }
  bool Int(int v) { sum += static_cast<uint64_t>(v); return true; }
  bool Uint(unsigned v) { sum += v; return true; }
  bool Int64(int64_t v) { sum += static_cast<uint64_t>(v); return true; }
  bool Uint64(uint64_t v) { sum += v; return true; }
  bool Double(double v) { sum += static_cast<uint64_t>(v); return true; }
  bool String(const char* s, rapidjson::SizeType n, bool) { sum += n ? static_cast<unsigned char>(s[0]) : 0; return true; }
  bool Key(const char* s, rapidjson::SizeType n, bool) { sum += n; return true; }
};

double checksum_pass(const std::string& doc) {
  auto start = Clock::now();
  rapidjson::MemoryStream stream(doc.data(), doc.size());
  ChecksumHandler handler;
  rapidjson::Reader reader;
  if (reader.Parse<kFlags>(stream, handler).IsError()) std::exit(1);
  volatile uint64_t sink = handler.sum;
  (void)sink;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double typed_read(const std::string& doc) {
  auto start = Clock::now();
  auto log = brenk::ei_json::parse_json_log(doc);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!log) {
    std::fprintf(stderr, "typed read failed: %s\n", log.error().message.c_str());
    std::exit(1);
  }
  return seconds;
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t size = 50u * 1024 * 1024;
  int runs = 5;
  std::string path;
  bool typed_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--size" && i + 1 < argc) {
      std::string text = argv[++i];
      double scale = text.back() == 'M' ? 1024.0 * 1024 : text.back() == 'K' ? 1024.0 : 1.0;
      if (scale != 1.0) text.pop_back();
      size = static_cast<size_t>(std::stod(text) * scale);
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--typed-only") {
      typed_only = true;
    } else {
      path = arg;
    }
  }

  std::string doc;
  if (path.empty()) {
    brenk::ei_json_gen::Options options;
    options.target_bytes = size;
    doc = brenk::ei_json_gen::generate(options);
  } else {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    doc.resize(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(doc.data(), static_cast<std::streamsize>(doc.size()));
  }
  doc.shrink_to_fit();
  malloc_trim(0);
  if (typed_only) {
    double typed = 1e9;
    for (int i = 0; i < runs; ++i) typed = std::min(typed, typed_read(doc));
    std::printf("typed read: %.1f ms (best of %d runs)\n", typed * 1000, runs);
    return 0;
  }
  std::printf("document: %zu bytes (%.1f MiB)\n", doc.size(), static_cast<double>(doc.size()) / (1024 * 1024));

  // Peak memory of one typed read, from a reset high-water mark: the
  // document is already resident, so the peak holds it plus the model.
  long before_kib = status_kib("VmRSS:");
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
  }
  size_t heap_before = mallinfo2().uordblks;
  size_t model_bytes = 0;
  {
    auto log = brenk::ei_json::parse_json_log(doc);
    if (!log) {
      std::fprintf(stderr, "typed read failed: %s\n", log.error().message.c_str());
      return 1;
    }
    model_bytes = mallinfo2().uordblks - heap_before;
  }
  long peak_kib = status_kib("VmHWM:");
  double doc_kib = static_cast<double>(doc.size()) / 1024.0;
  std::printf("resident before reading: %.1f MiB\n", before_kib / 1024.0);
  std::printf("heap held by the JsonLog: %.1f MiB = %.2fx document\n", static_cast<double>(model_bytes) / (1024 * 1024),
              static_cast<double>(model_bytes) / static_cast<double>(doc.size()));
  std::printf("peak resident while reading: %.1f MiB = %.2fx document (model and scratch: %.2fx)\n",
              peak_kib / 1024.0, peak_kib / doc_kib, (peak_kib - before_kib) / doc_kib);

  double bare = 1e9, typed = 1e9, checksum = 1e9, as_text = 1e9;
  for (int i = 0; i < runs; ++i) {
    bare = std::min(bare, bare_pass(doc));
    checksum = std::min(checksum, checksum_pass(doc));
    as_text = std::min(as_text, bare_pass<kNumbersAsTextFlags>(doc));
    typed = std::min(typed, typed_read(doc));
  }
  double mib = static_cast<double>(doc.size()) / (1024 * 1024);
  std::printf("bare SAX pass: %.1f ms (%.0f MiB/s)\n", bare * 1000, mib / bare);
  std::printf("typed read:    %.1f ms (%.0f MiB/s)\n", typed * 1000, mib / typed);
  std::printf("SAX pass keeping a checksum of the values: %.1f ms\n", checksum * 1000);
  std::printf("bare SAX pass leaving numbers as text: %.1f ms\n", as_text * 1000);
  std::printf("ratio typed/bare: %.2f (best of %d runs each)\n", typed / bare, runs);
  std::printf("ratio typed/checksum pass: %.2f\n", typed / checksum);
  std::printf("ratio typed/bare pass leaving numbers as text: %.2f\n", typed / as_text);
  return 0;
}
