// src/workers/detail/scan_db.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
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

//! Paths of `evtcs` under `directory` (by text prefix "<directory>/"):
//! candidates among them need neither a stat nor an insert. Blocking.
Result<std::unordered_set<std::string>> known_paths_under(sqlite::Connection& db, const std::string& directory);

//! Inserts the candidates [begin, end) as 'discovered' rows in one
//! transaction, skipping those in `known`; each new row gets the start time
//! of its name and its size. Blocking.
ChunkOutcome insert_chunk(sqlite::Connection& db, const std::vector<std::string>& candidates, size_t begin, size_t end,
                          const std::unordered_set<std::string>& known);

//! tag_id of every active tag (no end, or an end still ahead). Blocking.
Result<std::vector<std::string>> active_tag_ids(sqlite::Connection& db);

//! Gives every path every tag in one transaction; failing statements and a
//! failing begin or commit are skipped silently. Blocking.
void tag_paths(sqlite::Connection& db, const std::vector<std::string>& paths, const std::vector<std::string>& tags);

//! The scanner's insert of one settled file, outside any transaction, then
//! its active tags: true when the row was added. Blocking.
Result<bool> insert_discovered(sqlite::Connection& db, const std::string& path);

}  // namespace brenk::workers::detail
