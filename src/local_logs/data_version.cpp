// src/local_logs/data_version.cpp
#include "local_logs/data_version.h"

namespace brenk::local_logs {

Result<DataVersion> DataVersionWatcher::read(const std::filesystem::path& path) {
  if (!connection_ || path_ != path) {
    // Dropped before the new one is opened, so a failed open leaves no connection and the next
    // call tries again.
    connection_.reset();
    sqlite::OpenOptions options;
    options.create = false;
    auto opened = sqlite::Connection::open(path, options);
    if (!opened) return std::move(opened).error();
    connection_.emplace(std::move(*opened));
    path_ = path;
    // Counts successful openings only. The first reading carries 1, so no reading equals a default
    // DataVersion, whose connection is 0.
    ++openings_;
  }
  auto stmt = connection_->prepare("PRAGMA data_version");
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return DataVersion{openings_, stmt->column_int64(0)};
}

}  // namespace brenk::local_logs
