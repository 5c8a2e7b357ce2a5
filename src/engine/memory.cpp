// src/engine/memory.cpp
// Memory figures from /proc.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "engine/detail/memory.h"

namespace brenk::engine {
namespace {

// Reads a small /proc file whole with one open and as few reads as it
// takes; /proc files are generated on read, so there is no size to ask for.
// Returns the bytes read, or -1 when the file cannot be opened or read.
ssize_t read_small_file(const char* path, char* buffer, size_t capacity) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t used = 0;
  while (used < capacity) {
    const ssize_t got = ::read(fd, buffer + used, capacity - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return -1;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
  }
  ::close(fd);
  return static_cast<ssize_t>(used);
}

// The number that follows `key` at the start of a line, in kB.
std::optional<uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      uint64_t value = 0;
      auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
      if (ec != std::errc() || ptr == line.data()) return std::nullopt;
      return value;
    }
    at = end + 1;
  }
  return std::nullopt;
}

class ProcMemorySource final : public MemorySource {
 public:
  SystemMemory system_memory() override { return read_system_memory(); }

  std::optional<uint64_t> resident_bytes(uint32_t pid) override {
    if (pid == 0) return std::nullopt;
    char path[32];
    auto end = fmt::format_to_n(path, sizeof path - 1, "/proc/{}/statm", pid).out;
    *end = '\0';
    char buffer[256];
    const ssize_t got = read_small_file(path, buffer, sizeof buffer);
    if (got <= 0) return std::nullopt;
    return parse_statm_resident(std::string_view(buffer, static_cast<size_t>(got)), page_size_);
  }

 private:
  uint64_t page_size_ = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
};

}  // namespace

std::shared_ptr<MemorySource> proc_memory_source() {
  static const std::shared_ptr<MemorySource> source = std::make_shared<ProcMemorySource>();
  return source;
}

MemorySource& memory_source_of(EngineState& state) {
  if (state.memory_source) return *state.memory_source;
  static MemorySource& fallback = *proc_memory_source();
  return fallback;
}

SystemMemory parse_meminfo(std::string_view text) {
  // The kernel writes every figure of this file in kibibytes.
  return SystemMemory{meminfo_kb(text, "MemTotal").value_or(0) * 1024,
                      meminfo_kb(text, "MemAvailable").value_or(0) * 1024};
}

SystemMemory read_system_memory() {
  // /proc/meminfo is about 1.5 KiB and the two lines wanted come first: one
  // read into a stack buffer, no stream.
  char buffer[4096];
  const ssize_t got = read_small_file("/proc/meminfo", buffer, sizeof buffer);
  if (got <= 0) return {};
  return parse_meminfo(std::string_view(buffer, static_cast<size_t>(got)));
}

std::optional<uint64_t> parse_statm_resident(std::string_view text, uint64_t page_size) {
  // "size resident shared text lib data dt", in pages.
  const size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  text.remove_prefix(space + 1);
  uint64_t pages = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), pages);
  if (ec != std::errc() || ptr == text.data()) return std::nullopt;
  return pages * page_size;
}

}  // namespace brenk::engine
