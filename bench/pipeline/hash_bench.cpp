// bench/pipeline/hash_bench.cpp
//
// Hashing a 100 MB log file: hash_file_blake3 against b3sum with one
// thread, both on a warm page cache. Prints the best of several runs of
// each and their ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/detail/file_hash.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const size_t size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000'000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  fs::path file = fs::temp_directory_path() / "brenk-hash-bench.bin";
  {
    // The fixed seed gives the same bytes for the same size, so the printed digest can be compared
    // between runs.
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 17);
    // The stream lives in this inner block so that it is flushed and closed before anything reads
    // the file.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < size;) {
      for (auto& word : block) word = rng();
      // A block holds 131,072 words, or 1,048,576 bytes; at the default size 95 full blocks go out
      // and the last write is cut to 385,280 bytes.
      size_t n = std::min(size - written, block.size() * sizeof(std::uint64_t));
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
      written += n;
    }
  }

  const std::string command = "b3sum --num-threads 1 --no-names '" + file.string() + "' > /dev/null";
  (void)std::system(command.c_str());  // warm the page cache
  std::string digest;
  double ours = 1e9;
  double theirs = 1e9;
  // The two hashers take turns within each pass, so a slow spell of the machine tends to hit both,
  // and each keeps its minimum.
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto hashed = brenk::engine::hash_file_blake3(file);
    ours = std::min(ours, seconds_since(start));
    if (!hashed) {
      std::fprintf(stderr, "hash failed: %s\n", hashed.error().message.c_str());
      return 1;
    }
    digest = *hashed;
    start = Clock::now();
    // This time also covers starting a shell and the b3sum process, which weighs more the smaller
    // the file is.
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "b3sum failed\n");
      return 1;
    }
    theirs = std::min(theirs, seconds_since(start));
  }
  fs::remove(file);
  // Decimal megabytes: 100,000,000 bytes in 0.05 s print as 2000 MB/s.
  const double mb = static_cast<double>(size) / 1e6;
  std::printf("file: %.0f MB, best of %d runs\n", mb, runs);
  std::printf("hash_file_blake3:        %7.1f ms  (%6.0f MB/s)\n", ours * 1e3, mb / ours);
  std::printf("b3sum --num-threads 1:   %7.1f ms  (%6.0f MB/s, process start included)\n", theirs * 1e3,
              mb / theirs);
  // A ratio of times, so lower is better for hash_file_blake3: 60 ms against 50 ms gives 1.20.
  std::printf("ratio ours / b3sum:      %7.2f  (target <= 1.20)\n", ours / theirs);
  std::printf("digest: %s\n", digest.c_str());
  return 0;
}
