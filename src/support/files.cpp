// src/support/files.cpp
#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/mman.h>
#include <sys/stat.h>

namespace brenk {

namespace fs = std::filesystem;

// Wraps a few POSIX calls for folders, file lengths and page faults, turning a failure into a
// status, an empty value or nothing at all.
Status create_private_dir(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return Error(error.message());
  }
  // EEXIST passes, so two callers creating the folder at once both succeed.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Error(std::strerror(errno));
  }
  return {};
}

std::optional<int64_t> file_size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

void prefault_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kPage = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  // The start rounds up and the end down: 10000 bytes at address 5000 give 8192 to 12288, one
  // whole page.
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
}

}  // namespace brenk
