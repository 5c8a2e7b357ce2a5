// tests/engine/file_hash_test.cpp
#include "engine/detail/file_hash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <random>
#include <string>

#include "testing/temp_dir.h"
#include "testing/real_logs.h"

namespace brenk::engine {
namespace {

using brenk::testing::TempDir;
using brenk::testing::write_file;

// b3sum is the reference implementation the digests must agree with.
std::string b3sum(const std::filesystem::path& path) {
  std::string command = "b3sum --no-names '" + path.string() + "'";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char line[128] = {};
  std::string out = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::string random_bytes(size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string bytes(size, '\0');
  for (auto& byte : bytes) byte = static_cast<char>(engine() & 0xff);
  return bytes;
}

TEST(FileHash, MatchesB3sumAcrossChunkBoundaries) {
  TempDir dir;
  // Sizes around BLAKE3's 1 KiB chunk and 64-byte block, and around the
  // reader's own 256 KiB buffer, where a chunked reader could go wrong.
  const size_t sizes[] = {0, 1, 63, 64, 1023, 1024, 1025, 262143, 262144, 262145, 3 * 262144 + 17};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    auto path = dir / ("f" + std::to_string(size));
    write_file(path, random_bytes(size, static_cast<unsigned>(size)));
    auto digest = hash_file_blake3(path);
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(*digest, b3sum(path));
    EXPECT_EQ(digest->size(), 64u);
  }
}

TEST(FileHash, MatchesB3sumOnRealLog) {
  auto path = brenk::testing::real_fixtures_dir() / "vg-20200421.zevtc";
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  auto digest = hash_file_blake3(path);
  ASSERT_TRUE(digest) << digest.error().message;
  EXPECT_EQ(*digest, b3sum(path));
}

TEST(FileHash, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  auto fifo = dir / "pipe.zevtc";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const Case cases[] = {
      {dir / "missing.zevtc", "Cannot read file for hashing: No such file or directory"},
      {dir.path(), "Cannot read file for hashing: Is a directory"},
      // A FIFO without a writer would block a plain open() or read() forever.
      {fifo, "Cannot read file for hashing: not a regular file"},
      // An endless device would never finish and, read whole, exhaust memory.
      {"/dev/zero", "Cannot read file for hashing: not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto digest = hash_file_blake3(c.path);
    ASSERT_FALSE(digest);
    EXPECT_EQ(digest.error().message, c.error);
  }
}

}  // namespace
}  // namespace brenk::engine
