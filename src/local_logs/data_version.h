// src/local_logs/data_version.h
// What the database holds, as one figure: PRAGMA data_version read on a
// connection of our own that never writes changes whenever any other
// connection (of this process or another) commits, so anything derived from
// the data stays good while the figure stays the same.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::local_logs {

//! One reading. `connection` counts the watcher's openings: figures of two
//! connections mean nothing to each other, so they never compare equal.
struct DataVersion {
  std::uint64_t connection = 0;
  std::int64_t value = -1;
  bool operator==(const DataVersion&) const = default;
};

//! The watching connection. Not thread-safe: its owner serialises calls.
class DataVersionWatcher {
 public:
  //! The data version of the database at `path`, opening the connection on
  //! first use or for another file. The database's text on failure.
  //! Blocking.
  Result<DataVersion> read(const std::filesystem::path& path);

 private:
  std::filesystem::path path_;
  std::optional<sqlite::Connection> connection_;
  std::uint64_t openings_ = 0;
};

}  // namespace brenk::local_logs
