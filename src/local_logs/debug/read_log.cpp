// src/local_logs/debug/read_log.cpp
// Opening a stored log for the debug views without trusting what sits at
// its path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "local_logs/debug/debug.h"

namespace brenk::local_logs {
namespace {

std::string os_text(int code) { return std::system_category().message(code); }

// A regular file open for reading, delivering at most `limit` bytes.
class LimitedFileReader final : public evtc::SeekableReader {
 public:
  LimitedFileReader(int fd, std::uint64_t size, std::uint64_t limit) : fd_(fd), size_(size), limit_(limit) {}
  LimitedFileReader(const LimitedFileReader&) = delete;
  LimitedFileReader& operator=(const LimitedFileReader&) = delete;
  ~LimitedFileReader() override { ::close(fd_); }

  evtc::EvtcResult<std::size_t> read(std::span<std::byte> out) override {
    if (pos_ >= limit_) return std::size_t{0};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>({out.size(), limit_ - pos_, 1U << 30}));
    for (;;) {
      const ssize_t got = ::read(fd_, out.data(), want);
      if (got >= 0) {
        pos_ += static_cast<std::uint64_t>(got);
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) return evtc::EvtcError::io(os_text(errno));
    }
  }
  std::optional<std::uint64_t> remaining() const override {
    return pos_ < size_ ? std::min(size_, limit_) - std::min(pos_, limit_) : 0;
  }
  evtc::EvtcResult<std::uint64_t> seek(std::int64_t offset, int whence) override {
    const off_t pos = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (pos < 0) return evtc::EvtcError::io(os_text(errno));
    pos_ = static_cast<std::uint64_t>(pos);
    return pos_;
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::uint64_t limit_;
  std::uint64_t pos_ = 0;
};

evtc::EvtcResult<evtc::ParsedEvtc> read_regular_log(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
  // writer that may never come; nothing but a regular file is read after.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return evtc::EvtcError::io(os_text(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int code = errno;
    ::close(fd);
    return evtc::EvtcError::io(os_text(code));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return evtc::EvtcError::io(S_ISDIR(info.st_mode) ? os_text(EISDIR) : "not a regular file");
  }
  // Regular files never block; reads go back to the plain blocking form.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::string extension = std::filesystem::path(path).extension().string();
  if (extension == ".zip" || extension == ".zevtc") {
    // The archive's own size is not the limit: its inflated entry is.
    LimitedFileReader file(fd, size, UINT64_MAX);
    return evtc::parse_zevtc(file);
  }
  if (size > kMaxPlainLogBytes) {
    ::close(fd);
    return evtc::EvtcError::io(fmt::format("input log file too large: more than {} bytes", kMaxPlainLogBytes));
  }
  // The limit also holds if the file grows while it is read.
  LimitedFileReader file(fd, size, kMaxPlainLogBytes);
  return evtc::parse_evtc_stream(file);
}

}  // namespace

Result<evtc::ParsedEvtc> read_debug_log(const std::string& path) {
  auto log = read_regular_log(path);
  if (!log) return make_error("evtc_parse failed for '{}': {}", path, evtc::format_evtc_error(log.error()));
  return std::move(log).value();
}

}  // namespace brenk::local_logs
