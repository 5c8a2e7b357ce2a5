// src/local_logs/db/summary_read.cpp
// Reading a summary pass's player rows in pieces, several connections at
// once. Reading and decoding a million rows is most of a pass; the
// grouping after it is cheaper and runs on the calling thread while the
// readers go on.
#include "local_logs/db/summary_read.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

namespace brenk::local_logs::pass_read {
namespace {

// The player row columns the pass reads, `ep` being the player row.
constexpr std::string_view kPlayerColumns =
    "ep.evtc_hash, ep.account, ep.character_name, ep.profession_id, ep.guild_id, ep.is_dps, ep.is_boondps, "
    "ep.is_support, ep.boon_type, ep.power_damage, ep.condi_damage, ep.breakbar_damage, ep.damage_taken, "
    "ep.barrier_damage_taken, ep.evaded_count, ep.dodge_count, ep.blocked_count, ep.down_count, ep.dead_count, "
    "ep.condition_cleanses_count, ep.resurrect_count";

// Many more pieces than readers keep them all busy to the end; a bound
// keeps a table of huge, sparse rowids from becoming millions of pieces.
constexpr std::uint64_t kMostPieces = 4096;

// The pieces of a source: ranges of filtered logs, or of rowids.
class Pieces {
 public:
  explicit Pieces(const Source& source) : source_(source) {
    if (source.by_log) {
      const auto logs = static_cast<std::uint64_t>(source.logs->size());
      per_ = static_cast<std::uint64_t>(std::max<std::int64_t>(1, source.logs_per_piece));
      count_ = logs == 0 ? 0 : (logs - 1) / per_ + 1;
      last_ = logs == 0 ? 0 : logs - 1;
      return;
    }
    if (source.last_rowid < source.first_rowid) return;
    // Offsets from the first rowid: the span always fits 64 unsigned bits.
    last_ = static_cast<std::uint64_t>(source.last_rowid) - static_cast<std::uint64_t>(source.first_rowid);
    per_ = std::max(static_cast<std::uint64_t>(std::max<std::int64_t>(1, source.rowids_per_piece)),
                    last_ / kMostPieces + 1);
    count_ = last_ / per_ + 1;
  }
  std::size_t count() const { return static_cast<std::size_t>(count_); }
  //! First and last offset of piece `i`, both included.
  std::pair<std::uint64_t, std::uint64_t> range(std::size_t i) const {
    const std::uint64_t low = i * per_;
    return {low, std::min(last_, low + (per_ - 1))};
  }
  std::int64_t rowid(std::uint64_t offset) const {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(source_.first_rowid) + offset);
  }

 private:
  const Source& source_;
  std::uint64_t per_ = 1, count_ = 0, last_ = 0;
};

// One connection's reading, with its own ids for texts.
class Reader {
 public:
  Reader(sqlite::Connection& db, const Source& source, const Pieces& pieces, std::size_t index)
      : db_(db), source_(source), pieces_(pieces), index_(index) {}

  Piece read(std::size_t i) {
    Piece piece;
    piece.reader = index_;
    piece.status = source_.by_log ? read_logs(i, piece) : read_rowids(i, piece);
    return piece;
  }

 private:
  Status read_logs(std::size_t i, Piece& piece) {
    auto stmt = db_.prepare(player_rows_sql(true));
    if (!stmt) return std::move(stmt).error();
    const auto [first, last] = pieces_.range(i);
    for (std::uint64_t log = first; log <= last; ++log) {
      sqlite3_reset(stmt->handle());
      stmt->bind(1, source_.logs->text(static_cast<std::uint32_t>(log)));
      piece.runs.push_back({static_cast<std::uint32_t>(log), 0});
      while (true) {
        auto row = stmt->step();
        if (!row) return std::move(row).error();
        if (!*row) break;
        add_row(stmt->handle(), piece);
      }
      if (piece.runs.back().rows == 0) piece.runs.pop_back();
    }
    return {};
  }

  Status read_rowids(std::size_t i, Piece& piece) {
    auto stmt = db_.prepare(player_rows_sql(false));
    if (!stmt) return std::move(stmt).error();
    const auto [first, last] = pieces_.range(i);
    stmt->bind(1, pieces_.rowid(first)).bind(2, pieces_.rowid(last));
    // Rows of a log normally come together (the writer stores a log's
    // players at once): the log is looked up when the hash changes.
    std::string hash;
    bool started = false;
    bool kept = false;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) return {};
      const std::string_view row_hash = text_of(stmt->handle(), 0);
      if (!started || row_hash != hash) {
        started = true;
        hash.assign(row_hash);
        auto found = source_.logs->find(row_hash);
        kept = found.has_value();
        if (kept) piece.runs.push_back({*found, 0});
      }
      if (kept) add_row(stmt->handle(), piece);
    }
  }

  void add_row(sqlite3_stmt* stmt, Piece& piece) {
    PlayerRow& out = piece.rows.emplace_back();
    ++piece.runs.back().rows;
    out.account = accounts_.id(text_of(stmt, 1), &piece.new_accounts);
    if (sqlite3_column_type(stmt, 3) != SQLITE_NULL) {
      out.has_profession = true;
      out.profession = sqlite3_column_int64(stmt, 3);
    }
    // A character counts only towards its guild's characters.
    if (sqlite3_column_type(stmt, 4) != SQLITE_NULL) {
      out.guild = guilds_.id(text_of(stmt, 4), &piece.new_guilds);
      if (sqlite3_column_type(stmt, 2) != SQLITE_NULL) {
        out.character = characters_.id(text_of(stmt, 2), &piece.new_characters);
      }
    }
    std::uint8_t roles = 0;
    if (sqlite3_column_int64(stmt, 5) == 1) roles |= kDps;
    if (sqlite3_column_int64(stmt, 6) == 1) roles |= kBoonDps;
    if (sqlite3_column_int64(stmt, 7) == 1) roles |= kSupport;
    if (sqlite3_column_type(stmt, 8) != SQLITE_NULL) {
      const std::int64_t boon = sqlite3_column_int64(stmt, 8);
      if (boon == 1187) roles |= kQuickness;
      if (boon == 30328) roles |= kAlacrity;
    }
    out.roles = roles;
    for (int i = 0; i < 5; ++i) out.reals[i] = sqlite3_column_double(stmt, 9 + i);
    for (int i = 0; i < 7; ++i) out.counters[i] = sqlite3_column_int64(stmt, 14 + i);
  }

  sqlite::Connection& db_;
  const Source& source_;
  const Pieces& pieces_;
  std::size_t index_;
  Interner accounts_, characters_, guilds_;
};

// What the readers and the caller share. Reader r of n reads pieces r,
// r + n, r + 2n ...: each piece has one reader known in advance, and the
// piece the caller waits for is always the next one its reader reads. A
// reader runs at most a few pieces ahead of the caller, which bounds the
// rows held at once.
struct Board {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Piece>> done;
  std::size_t taken = 0;  // pieces the caller has taken
  std::size_t ahead = 0;  // how far past `taken` a reader may read
  bool stop = false;
};

// Ends the readers on every way out of read_pieces.
struct Crew {
  Board& board;
  std::vector<std::thread> threads;
  ~Crew() {
    {
      std::lock_guard lock(board.mutex);
      board.stop = true;
    }
    board.changed.notify_all();
    for (auto& thread : threads) thread.join();
  }
};

void run_reader(Board& board, Reader reader, std::size_t first, std::size_t step) {
  for (std::size_t i = first; i < board.done.size(); i += step) {
    {
      std::unique_lock lock(board.mutex);
      board.changed.wait(lock, [&] { return board.stop || i < board.taken + board.ahead; });
      if (board.stop) return;
    }
    Piece piece;
    try {
      piece = reader.read(i);
    } catch (const std::exception& e) {
      piece.status = make_error("{}", e.what());
    }
    {
      std::lock_guard lock(board.mutex);
      board.done[i] = std::move(piece);
    }
    board.changed.notify_all();
  }
}

}  // namespace

std::size_t Interner::slot_of(std::string_view text, std::uint64_t hash) const {
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = slots_[i];
    if (slot.id == kNone || (slot.hash == hash && this->text(slot.id) == text)) return i;
  }
}

void Interner::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(64, old.size() * 2), Slot{});
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.id == kNone) continue;
    std::size_t i = slot.hash & mask;
    while (slots_[i].id != kNone) i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::string_view text_of(sqlite3_stmt* stmt, int column) {
  const auto* bytes = sqlite3_column_text(stmt, column);
  if (bytes == nullptr) return {};
  return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(stmt, column))};
}

std::uint32_t Interner::id(std::string_view text, std::vector<std::string>* fresh) {
  if ((size() + 1) * 2 > slots_.size()) grow();
  const std::uint64_t hash = std::hash<std::string_view>{}(text);
  Slot& slot = slots_[slot_of(text, hash)];
  if (slot.id != kNone) return slot.id;
  slot = {hash, static_cast<std::uint32_t>(size())};
  chars_.append(text);
  starts_.push_back(chars_.size());
  if (fresh != nullptr) fresh->emplace_back(text);
  return slot.id;
}

std::optional<std::uint32_t> Interner::find(std::string_view text) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(text, std::hash<std::string_view>{}(text))];
  if (slot.id == kNone) return std::nullopt;
  return slot.id;
}

std::string player_rows_sql(bool by_log) {
  if (by_log) return fmt::format("SELECT {} FROM evtc_players ep WHERE ep.evtc_hash = ?", kPlayerColumns);
  return fmt::format("SELECT {} FROM evtc_players ep WHERE ep.rowid >= ? AND ep.rowid <= ?", kPlayerColumns);
}

Status read_pieces(const std::vector<sqlite::Connection*>& readers, const Source& source,
                   const std::function<void(Piece&)>& take) {
  const Pieces pieces(source);
  if (pieces.count() == 0 || readers.empty()) return {};
  Board board;
  board.done.resize(pieces.count());
  board.ahead = readers.size() * 2;
  Crew crew{board, {}};
  for (std::size_t r = 0; r < readers.size(); ++r) {
    crew.threads.emplace_back(run_reader, std::ref(board), Reader(*readers[r], source, pieces, r), r, readers.size());
  }
  for (std::size_t i = 0; i < pieces.count(); ++i) {
    Piece piece;
    {
      std::unique_lock lock(board.mutex);
      board.changed.wait(lock, [&] { return board.done[i].has_value(); });
      piece = std::move(*board.done[i]);
      board.done[i].reset();
      board.taken = i + 1;
    }
    board.changed.notify_all();
    if (!piece.status) return std::move(piece.status);
    take(piece);
  }
  return {};
}

}  // namespace brenk::local_logs::pass_read
