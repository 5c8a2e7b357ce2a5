// src/workers/detail/scan_db.h
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::workers::detail {

//! Outcome of inserting one chunk of candidates.
struct ChunkOutcome {
  //! Rows the inserts reported added (also those of a chunk rolled back).
  uint64_t added = 0;
  std::vector<std::string> new_paths;
  //! Set when the chunk was not committed; `stage` says where it failed.
  std::optional<Error> error;
  enum class Stage { Begin, Insert, Commit } stage = Stage::Insert;
};

//! A set of path texts for the scan's "already stored" test: the texts in
//! large blocks (one allocation per megabyte rather than one per path) and
//! an open-addressing table of their hashes, so that 100,000 paths go in
//! and are looked up in a few milliseconds. Read-only use is thread-safe.
class PathSet {
 public:
  void insert(std::string_view path);
  bool contains(std::string_view path) const;
  size_t size() const { return size_; }

 private:
  struct Slot {
    uint64_t hash = 0;
    const char* text = nullptr;  // null: empty slot
    size_t length = 0;
  };
  void grow();
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0, capacity_ = 0;
  std::vector<Slot> slots_;
  size_t size_ = 0;
};

//! Paths of `evtcs` under `directory` (by text prefix "<directory>/"):
//! candidates among them need neither a stat nor an insert. Blocking.
Result<PathSet> known_paths_under(sqlite::Connection& db, const std::string& directory);

//! Inserts the candidates [begin, end) as 'discovered' rows in one
//! transaction, skipping those in `known`; each new row gets the start time
//! of its name and its size. A chunk whose candidates are all known opens no
//! transaction. Blocking.
ChunkOutcome insert_chunk(sqlite::Connection& db, const std::vector<std::string>& candidates, size_t begin, size_t end,
                          const PathSet& known);

//! The scanner's insert of one settled file, outside any transaction, then
//! its active tags: true when the row was added. Blocking.
Result<bool> insert_discovered(sqlite::Connection& db, const std::string& path);

}  // namespace brenk::workers::detail
