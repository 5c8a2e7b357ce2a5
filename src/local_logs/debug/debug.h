// src/local_logs/debug/debug.h
//
// The debug views of one stored log: the full payload (the combat-log file
// as read and as classified, and the parser's JSON output), the parser's
// output alone, a summary of counts, and pages of one list of the parse.
//
// A parse is held as the reader's own records (64 bytes per event) with a
// kind byte per event and, per event group, the positions of its events;
// JSON is written only for what an answer shows. Parses are cached per file
// (see DebugDataCache). Every answer here is JSON text written directly,
// sent on as a pre-written answer (app/prewritten.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "app/dispatcher.h"
#include "evtc/evtc.h"
#include "local_logs/local_logs.h"
#include "support/async_sync.h"
#include "support/result.h"

namespace brenk::local_logs {

// ------------------------------------------------------------ reading

//! The most bytes a plain log may have, the same as the zipped reader's
//! inflated limit.
inline constexpr std::uint64_t kMaxPlainLogBytes = evtc::kDefaultMaxDecompressedBytes;

//! Reads the log at `path` for the debug views: opened without waiting (a
//! FIFO or device at a stored path must not hang the reader), regular
//! files only, plain logs at most kMaxPlainLogBytes, zipped ones ("zip" or
//! "zevtc" extension, exactly) inflated at most as far. Fails with
//! "evtc_parse failed for '{}': {}". Blocking; any thread.
Result<evtc::ParsedEvtc> read_debug_log(const std::string& path);

// ----------------------------------------------------- groups and data

//! The nine event groups, in DebugCounts order.
enum class EventGroup : std::uint8_t {
  Strikes, Buffs, Breakbar, Effects, Markers, Missiles, Positions, Status, Metadata };
inline constexpr std::size_t kEventGroupCount = 9;
inline constexpr std::uint8_t kNoGroup = 0xff;

//! The group name ("strikes", ...), also the tab and DebugCounts key.
std::string_view event_group_name(EventGroup group);
//! The group of an event kind name; none for every other text.
std::optional<EventGroup> event_group_of_kind(std::string_view kind);
//! Whether `kind` belongs to the group named `tab`; false for the list
//! tabs, unknown names and the empty kind.
bool event_in_debug_tab(std::string_view tab, std::string_view kind);

//! One parse of a combat-log file as the debug views hold it. Immutable
//! once built, shared between the cache and its readers.
struct DebugLogData {
  evtc::ParsedEvtc log;
  //! Per event, the index of its kind (evtc::EventKind variant index).
  std::vector<std::uint8_t> kinds;
  //! Per group, the positions of its events in file order.
  std::array<std::vector<std::uint32_t>, kEventGroupCount> groups;
  std::uint64_t players = 0;
  std::uint64_t npcs = 0;
  std::uint64_t gadgets = 0;

  std::uint64_t group_count(EventGroup group) const { return groups[static_cast<std::size_t>(group)].size(); }
  //! Heap bytes held, for the cache's budget.
  std::uint64_t memory_bytes() const;
};

//! Heap bytes of a parse's records (events, agents, skills, header).
std::uint64_t log_records_bytes(const evtc::ParsedEvtc& log);

//! Classifies and indexes a parse. Any thread.
std::shared_ptr<const DebugLogData> index_debug_log(evtc::ParsedEvtc log);

// --------------------------------------------------------------- cache

//! The parses of recently viewed files, valid while a file keeps its length
//! and its modification time to the millisecond, at most `max_entries` and
//! `max_bytes` of parses, least recently used out first. Builds of one path
//! are ordered by a lock per path (waiters served in arrival order), so a
//! file is parsed once however many requests arrive together; a path's
//! lock goes away when nobody holds or awaits it. Thread-safe.
class DebugDataCache {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 8;
  static constexpr std::uint64_t kDefaultMaxBytes = 2ULL << 30;  // 2 GiB

  explicit DebugDataCache(std::size_t max_entries = kDefaultMaxEntries,
                          std::uint64_t max_bytes = kDefaultMaxBytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  //! The parse of the file at `path` (steps: lock, metadata, cache, read on
  //! the blocking pool, store). Fails with the metadata texts,
  //! "Invalid UTF-8 log path '{}'" or read_debug_log's texts.
  asio::awaitable<Result<std::shared_ptr<const DebugLogData>>> get(app::App& app, std::string path);

  //! Cached paths, most recently used first (for tests and benchmarks).
  std::vector<std::string> cached_paths() const;
  //! Bytes of the cached parses.
  std::uint64_t cached_bytes() const;
  //! Files parsed since this cache was made.
  std::uint64_t parses() const;
  //! Paths with a live lock (held or awaited).
  std::size_t path_locks() const;

 private:
  struct Entry {
    std::uint64_t length = 0;
    std::int64_t modified_ms = 0;
    std::shared_ptr<const DebugLogData> data;
    std::uint64_t bytes = 0;
    std::uint64_t last_use = 0;
  };
  struct PathLock {
    AsyncMutex mutex;
    std::size_t users = 0;
  };
  class PathLockUse;

  std::shared_ptr<const DebugLogData> lookup(const std::string& key, std::uint64_t length, std::int64_t modified_ms);
  void store(const std::string& key, Entry entry);

  const std::size_t max_entries_;
  const std::uint64_t max_bytes_;
  mutable std::mutex mutex_;  // guards entries_, clock_, bytes_, parses_
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t clock_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t parses_ = 0;
  mutable std::mutex locks_mutex_;  // guards locks_
  std::unordered_map<std::string, std::shared_ptr<PathLock>> locks_;
};

//! The process-wide cache every debug command shares.
DebugDataCache& debug_data_cache();

//! build_debug_summary: the cached or fresh parse of `path` from the
//! process-wide cache.
asio::awaitable<Result<std::shared_ptr<const DebugLogData>>> build_debug_summary(app::App& app, std::string path);

// ------------------------------------------------------------- summary

//! The summary answer: path, hash, eiJsonPath, header, eliteInsightsAvailable
//! and the fifteen counts, in that order.
std::string serialize_debug_summary(const LogSource& source, const DebugLogData& data);
//! Whether the parser's output is at hand: a stored path that is not blank
//! and names an existing file-system entry (links followed).
bool elite_insights_available(const std::optional<std::string>& ei_json_path);

// ----------------------------------------------------------- tab pages

inline constexpr std::uint64_t kDefaultDebugPageSize = 200;

struct DebugTabRequest {
  std::string tab;  //!< trimmed
  std::optional<std::string> query;  //!< as sent
  std::uint64_t offset = 0;
  std::uint64_t limit = 0;  //!< 0: the default page size
};

//! One page of a tab as its answer text ({"tab","query","offset","limit",
//! "total","items"}); fails with "Unsupported debug tab '{}'". A query walk
//! is blocking work; any thread.
Result<std::string> debug_tab_page(const DebugLogData& data, const DebugTabRequest& request);
//! The match text of one item: its compact JSON with ASCII capitals lowered.
std::string debug_item_text(std::string_view item_json);

// ------------------------------------------------- parser output, payload

//! The largest payload text built (about 750,000 events without parser
//! output); a bigger one is refused rather than held.
inline constexpr std::uint64_t kMaxDebugPayloadBytes = 512ULL << 20;

//! Receives text in pieces; throws to stop the writing.
using TextSink = std::function<void(std::string_view)>;

//! The parser's stored output, parsed and written back compact with every
//! object's members in byte order of their keys (a repeated key keeps its
//! last value). Fails with "Failed to open EI JSON cache '{}': {}",
//! "Failed to parse EI JSON cache '{}': {}" and, past 256 MiB of text
//! (plain size or inflated size), "Failed to parse EI JSON cache '{}':
//! larger than 256 MiB". Blocking; any thread.
class SortedEiJson {
 public:
  static Result<SortedEiJson> read(const std::string& path);
  //! Parses `text` (one JSON value, nesting up to 128 levels, white space
  //! after it); the error is the parser's message.
  static Result<SortedEiJson> parse(std::string text);
  //! Writes the sorted compact text.
  void write(const TextSink& out) const;
  std::string text() const;
  //! Bytes of the text read; the sorted text is about as long.
  std::size_t source_size() const { return text_.size(); }

 private:
  struct Container {
    std::uint32_t end;         // offset just past the closing bracket
    std::uint32_t next_index;  // index of the first container after it
  };
  std::string text_;
  std::vector<Container> containers_;  // in document order of their opening
  std::uint32_t root_ = 0;             // offset of the root value
};

//! The full payload of `source` as answer text: both combat-log documents
//! written from the records and the sorted parser output. Fails with
//! read_debug_log's and SortedEiJson::read's texts, and past `max_bytes`
//! with "Debug payload of '{}' is too large to show (more than 512 MiB)".
//! Blocking; any thread.
Result<std::vector<std::uint8_t>> build_debug_payload_text(const LogSource& source,
                                                           std::uint64_t max_bytes = kMaxDebugPayloadBytes);

}  // namespace brenk::local_logs
