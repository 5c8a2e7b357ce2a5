// tools/library_gen/library_gen.h
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

// Synthetic log libraries for benchmarks and tests: `evtcs` rows in every
// status, about ten players per parsed log drawn from a shared pool of
// accounts, guilds, tags on some logs, and a few roster and guild groups.
// The same options and seed always give the same library.
namespace brenk::tools {

struct LibraryOptions {
  std::size_t logs = 1000;
  //! Players of a parsed log: this many, give or take one (about ten per log
  //! of the whole library, as logs that were never parsed have none).
  std::size_t players_per_log = 11;
  //! Distinct accounts the players are drawn from.
  std::size_t accounts = 4000;
  std::size_t guilds = 150;
  std::size_t tags = 8;
  std::size_t groups = 4;
  uint64_t seed = 1;
  //! Folder the (not existing) log paths are placed under.
  std::string path_prefix = "/library/logs";
};

struct LibraryStats {
  std::size_t logs = 0;
  std::size_t players = 0;
  std::size_t tagged = 0;
};

//! Fills `db` (schema applied) with a library; one transaction. Blocking.
Result<LibraryStats> generate_library(sqlite::Connection& db, const LibraryOptions& options);

//! Creates `<data_dir>/brenk.db` afresh with the schema and fills it, fast: no
//! journal, no syncs, the indexes of the bulk tables built after their rows.
//! The rows and the schema are the same as generate_library's. Blocking.
Result<LibraryStats> generate_library_file(const std::filesystem::path& data_dir, const LibraryOptions& options);

//! For benchmarks that keep their library between runs: generates
//! `<data_dir>/brenk.db` as generate_library_file does unless the file is
//! there, and then prints its size and the time it took. True when it was
//! made now. Blocking.
Result<bool> ensure_library_file(const std::filesystem::path& data_dir, const LibraryOptions& options);

}  // namespace brenk::tools
