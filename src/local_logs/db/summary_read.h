// src/local_logs/db/summary_read.h
// The player rows of a summary pass, read in pieces by one thread per
// connection and handed over on the calling thread in the order a single
// read gives them, so the grouping that follows sees exactly one reader's
// rows (and adds the real sums in the same order).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::local_logs::pass_read {

inline constexpr std::uint32_t kNone = ~std::uint32_t{0};

//! Text of a column without a copy; valid until the next step.
std::string_view text_of(sqlite3_stmt* stmt, int column);

//! Small ids for repeated texts, in order of first sight. An open table of
//! (hash, id) slots over texts kept end to end: a look-up touches about
//! one slot and the text, where a node-based map chases three pointers
//! per row, which showed as a fifth of a pass.
class Interner {
 public:
  //! The id of `text`; a text met for the first time is also added to
  //! `fresh` when given.
  std::uint32_t id(std::string_view text, std::vector<std::string>* fresh = nullptr);
  std::optional<std::uint32_t> find(std::string_view text) const;
  //! Valid until the next text is added.
  std::string_view text(std::uint32_t id) const { return {chars_.data() + starts_[id], starts_[id + 1] - starts_[id]}; }
  std::size_t size() const { return starts_.size() - 1; }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = ~std::uint32_t{0};
  };
  //! The slot of `text`: its own, or the empty one where it would go.
  std::size_t slot_of(std::string_view text, std::uint64_t hash) const;
  void grow();

  std::vector<Slot> slots_;  // a power of two of them, at most half used
  std::string chars_;
  std::vector<std::size_t> starts_{0};  // text i is chars_[starts_[i], starts_[i + 1])
};

//! Role bits of a player row.
enum RoleBit : std::uint8_t { kDps = 1, kBoonDps = 2, kSupport = 4, kQuickness = 8, kAlacrity = 16 };

//! One player row, its texts as small ids of the reader that read it.
struct PlayerRow {
  std::uint32_t account = kNone;
  std::uint32_t character = kNone;  // kNone: no name, or no guild
  std::uint32_t guild = kNone;      // kNone: no guild
  bool has_profession = false;
  std::uint8_t roles = 0;
  std::int64_t profession = 0;
  double reals[5] = {};
  std::int64_t counters[7] = {};
};

//! Consecutive rows of one filtered log.
struct Run {
  std::uint32_t log = 0;
  std::uint32_t rows = 0;
};

//! What one piece of work read. Texts a reader meets for the first time
//! are listed in the piece, in the order of the reader's ids, so the
//! caller can map the reader's ids to its own without touching the
//! reader's tables while it goes on.
struct Piece {
  std::size_t reader = 0;
  std::vector<Run> runs;
  std::vector<PlayerRow> rows;
  std::vector<std::string> new_accounts, new_characters, new_guilds;
  Status status;
};

//! Where the pieces come from: the filtered logs' rows sought log by log on
//! the hash index, or the table in rowid ranges with the filtered logs
//! looked up by hash.
struct Source {
  bool by_log = true;
  const Interner* logs = nullptr;  // the filtered logs' hashes, their ids the logs' indexes
  std::int64_t first_rowid = 0, last_rowid = -1;  // table order: the rowids to read
  std::int64_t logs_per_piece = 1024;
  std::int64_t rowids_per_piece = 16384;
};

//! The statement that reads the player rows: by one log's hash (kByLog) or
//! by a rowid range.
std::string player_rows_sql(bool by_log);

//! Reads `source` on `readers` (each used by one thread of its own, each in
//! a read transaction of the same state) and calls `take` with every piece
//! in order on the calling thread. The first failure ends the read and is
//! the result.
Status read_pieces(const std::vector<sqlite::Connection*>& readers, const Source& source,
                   const std::function<void(Piece&)>& take);

}  // namespace brenk::local_logs::pass_read
