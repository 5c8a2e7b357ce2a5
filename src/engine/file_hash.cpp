// src/engine/file_hash.cpp
#include "engine/detail/file_hash.h"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

namespace brenk::engine {
namespace {

// Large enough that the SIMD code in blake3_hasher_update sees many 1 KiB
// chunks per call, small enough to stay in L2.
constexpr size_t kChunkSize = 256 * 1024;

Unexpected read_failure(int error_number) {
  return fail("Cannot read file for hashing: {}", std::strerror(error_number));
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

}  // namespace

Result<std::string> hash_file_blake3(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
  // before the type check below could refuse it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return read_failure(errno);
  FdCloser closer{fd};

  struct stat info {};
  if (::fstat(fd, &info) != 0) return read_failure(errno);
  if (S_ISDIR(info.st_mode)) return read_failure(EISDIR);
  if (!S_ISREG(info.st_mode)) return fail("Cannot read file for hashing: not a regular file");
  // Regular files ignore O_NONBLOCK, but clear it so that no read can ever
  // report EAGAIN.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kChunkSize);
  for (;;) {
    ssize_t got = ::read(fd, buffer.get(), kChunkSize);
    if (got < 0) {
      if (errno == EINTR) continue;
      return read_failure(errno);
    }
    if (got == 0) break;
    blake3_hasher_update(&hasher, buffer.get(), static_cast<size_t>(got));
  }

  std::array<unsigned char, BLAKE3_OUT_LEN> digest{};
  blake3_hasher_finalize(&hasher, digest.data(), digest.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text(digest.size() * 2, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return text;
}

}  // namespace brenk::engine
