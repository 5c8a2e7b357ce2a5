// src/evtc/byte_reader.cpp
// Byte sources and the error texts of the reader.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "evtc/evtc.h"

namespace brenk::evtc {
namespace {

// Callers pass errno at once, before another system call can overwrite it; the directory case
// passes EISDIR itself because no call has failed there.
EvtcError os_error(int code) { return EvtcError::io(std::system_category().message(code)); }

}  // namespace

EvtcError EvtcError::io(std::string message) {
  EvtcError error;
  error.kind = EvtcErrorKind::Io;
  error.io_message = std::move(message);
  return error;
}

std::string format_evtc_error(const EvtcError& error) {
  switch (error.kind) {
    case EvtcErrorKind::Io:
      return error.io_message;
    case EvtcErrorKind::Utf8:
      // A present error_len means bytes that can't be UTF-8, an absent one a sequence cut short by
      // the end of the text. With valid_up_to 5, a length of 1 gives "invalid utf-8 sequence of 1
      // bytes from index 5".
      if (error.error_len) {
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", *error.error_len,
                           error.valid_up_to);
      }
      return fmt::format("incomplete utf-8 byte sequence from index {}", error.valid_up_to);
    case EvtcErrorKind::UnsupportedRevision:
      return fmt::format("unsupported evtc revision {}", error.revision);
    case EvtcErrorKind::NotEvtc:
      return "not in evtc format";
    case EvtcErrorKind::NotCompressed:
      return "input log file not compressed";
    case EvtcErrorKind::ArchiveEmpty:
      return "input log file empty";
    case EvtcErrorKind::TooLarge:
      return fmt::format("input log file too large: more than {} bytes once decompressed",
                         error.limit);
  }
  return "unknown evtc error";
}

// ------------------------------------------------------------ MemoryReader

EvtcResult<std::size_t> MemoryReader::read(std::span<std::byte> out) {
  // read and seek both keep pos_ at or below the data size, so the subtraction can't wrap. At
  // position 8 of 10, a request for 4 bytes gets 2 and the next gets 0, which means the end.
  const std::size_t count = std::min(out.size(), data_.size() - pos_);
  // memcpy must not be given a null pointer even for zero bytes, and an empty span may hold one.
  if (count > 0) std::memcpy(out.data(), data_.data() + pos_, count);
  pos_ += count;
  return count;
}

EvtcResult<std::uint64_t> MemoryReader::seek(std::int64_t offset, int whence) {
  std::int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<std::int64_t>(pos_);
  else if (whence == SEEK_END) base = static_cast<std::int64_t>(data_.size());
  else if (whence != SEEK_SET) return EvtcError::io("invalid seek");
  // Refuse positions outside the buffer rather than wrapping around.
  if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) ||
      base + offset < 0 || static_cast<std::uint64_t>(base + offset) > data_.size()) {
    // The end itself is a valid target, one past it isn't: over 100 bytes, SEEK_END with 0 gives
    // 100 and with 1 fails. A refused seek leaves pos_ as it was.
    return EvtcError::io("invalid seek to a negative or overflowing position");
  }
  pos_ = static_cast<std::size_t>(base + offset);
  return static_cast<std::uint64_t>(pos_);
}

// -------------------------------------------------------------- FileReader

EvtcResult<FileReader> FileReader::open(const std::filesystem::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_error(errno);
  struct stat info {};
  // Linux lets a directory be opened read-only and fails at the read, so it is refused here. The
  // descriptor has no owner yet and must be closed by hand.
  if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    ::close(fd);
    return os_error(EISDIR);
  }
  return FileReader(fd);
}

FileReader& FileReader::operator=(FileReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The -1 left in other keeps its destructor from closing the descriptor this reader now owns.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

EvtcResult<std::size_t> FileReader::read(std::span<std::byte> out) {
  // One read() per call: short counts are fine, the parser asks again.
  const std::size_t want = std::min<std::size_t>(out.size(), 1U << 30);
  while (true) {
    const ssize_t got = ::read(fd_, out.data(), want);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return os_error(errno);
  }
}

std::optional<std::uint64_t> FileReader::remaining() const {
  struct stat info {};
  // The size is meaningful for regular files; a pipe, or a position that seek moved past the end,
  // gives no answer instead of a wrong count.
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const off_t pos = ::lseek(fd_, 0, SEEK_CUR);
  if (pos < 0 || pos > info.st_size) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size - pos);
}

EvtcResult<std::uint64_t> FileReader::seek(std::int64_t offset, int whence) {
  const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (pos < 0) return os_error(errno);
  return static_cast<std::uint64_t>(pos);
}

}  // namespace brenk::evtc
