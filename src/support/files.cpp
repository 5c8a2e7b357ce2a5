// src/support/files.cpp
#include "support/files.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

namespace brenk {

namespace fs = std::filesystem;

Status create_private_dir(const fs::path& dir) {
  std::error_code error;
  if (fs::is_directory(dir, error)) return {};
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    fs::create_directories(dir.parent_path(), error);
    if (error) return Error(error.message());
  }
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

}  // namespace brenk
