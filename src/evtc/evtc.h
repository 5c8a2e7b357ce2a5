// src/evtc/evtc.h
//
// The combat-log file reader: an arcdps EVTC log, plain (.evtc) or zipped
// (.zevtc, .zip), read into its header, agents, skills and raw events; the
// classification of each raw event into an EventKind; and the two JSON
// documents (raw and classified) that the debug views show.
//
// Typical use (the log library's debug payload):
//
//   auto log = brenk::evtc::read_evtc_log(path);
//   if (!log) return brenk::fail("evtc_parse failed for '{}': {}", path,
//                                brenk::evtc::format_evtc_error(log.error()));
//   std::string raw = brenk::evtc::raw_document_json(*log);
//   std::string classified = brenk::evtc::classified_document_json(*log);
//
// To embed a document in a larger reply without a copy, write it with
// write_raw_document / write_classified_document into a JsonWriter whose
// sink appends to the reply. The debug tabs' items are one array element
// each: serialize_evtc_agent, serialize_evtc_skill, serialize_raw_event,
// serialize_event_kind. Grouping and counting events by kind needs no JSON:
// event_kind_name(event_kind_from_raw(event)) is the "kind" text.
//
// Every object in the documents is written with its keys in byte-wise
// sorted order, integers exactly, floats in their shortest round-trip form
// and non-finite floats as null.
//
// Thread safety: every function here is safe from any thread; nothing keeps
// state between calls. Readers and writers are single-use objects.
// Failures are values (EvtcResult); nothing throws but bad_alloc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "evtc/event_kind.h"
#include "evtc/json_writer.h"
#include "support/result.h"

namespace brenk::evtc {

// ---------------------------------------------------------------- records

//! The 16-byte file header.
struct EvtcHeader {
  std::string date;       //!< "EVTC" and the 8-character build date (12 characters)
  std::uint8_t revision;  //!< always 1 in a successful read
  std::uint16_t boss_id;  //!< encounter (species) id; 1 for logs without a boss
  bool operator==(const EvtcHeader&) const = default;
};

//! One 96-byte agent record. Players have is_elite != 0xffffffff.
struct EvtcAgent {
  std::uint64_t id;
  std::uint32_t profession;
  std::uint32_t is_elite;
  std::uint16_t hitbox_width;
  std::uint16_t hitbox_height;
  std::uint16_t toughness;
  std::uint16_t concentration;
  std::uint16_t healing;
  std::uint16_t condition;
  //! The 64-byte name field split at every NUL, empty pieces dropped; for a
  //! player: character name, ":Account.1234", subgroup digit.
  std::vector<std::string> name;
  bool operator==(const EvtcAgent&) const = default;
};

//! One 68-byte skill record.
struct EvtcSkill {
  std::uint32_t id;
  std::string name;  //!< cut at its first NUL
  bool operator==(const EvtcSkill&) const = default;
};

//! A whole log; owns everything, nothing refers back to the file.
struct ParsedEvtc {
  EvtcHeader header;
  std::vector<EvtcAgent> agents;  //!< file order
  std::vector<EvtcSkill> skills;  //!< file order
  EventList events;               //!< file order
};

// ----------------------------------------------------------------- errors

enum class EvtcErrorKind : std::uint8_t {
  Io,                   //!< the data ended early or the source failed
  Utf8,                 //!< invalid UTF-8 in the magic, build date or a name field
  UnsupportedRevision,  //!< header revision other than 1
  NotEvtc,              //!< magic is not "EVTC"
  NotCompressed,        //!< a zipped log that is not a readable ZIP archive
  ArchiveEmpty,         //!< a ZIP without a readable first entry
  TooLarge,             //!< a zipped log that inflates past the size limit
};

//! The reader's failure. format_evtc_error() gives its user-facing text.
struct EvtcError {
  EvtcErrorKind kind = EvtcErrorKind::Io;
  std::string io_message;             //!< Io: the source's description
  std::vector<std::uint8_t> bytes;    //!< Utf8: the field that failed
  std::size_t valid_up_to = 0;        //!< Utf8: index of the first bad byte
  std::optional<std::size_t> error_len;  //!< Utf8: bad sequence length; none = cut short
  std::uint8_t revision = 0;          //!< UnsupportedRevision: the byte read
  std::uint64_t limit = 0;            //!< TooLarge: the limit in bytes

  static EvtcError io(std::string message);
};

//! The text of an error:
//!   Io                  the source's text; "failed to fill whole buffer" for data that ends early
//!   Utf8                "invalid utf-8 sequence of {} bytes from index {}" /
//!                       "incomplete utf-8 byte sequence from index {}"
//!   UnsupportedRevision "unsupported evtc revision {}"
//!   NotEvtc             "not in evtc format"
//!   NotCompressed       "input log file not compressed"
//!   ArchiveEmpty        "input log file empty"
//!   TooLarge            "input log file too large: more than {} bytes once decompressed"
std::string format_evtc_error(const EvtcError& error);

//! A value or an EvtcError.
template <typename T>
using EvtcResult = brenk::Result<T, EvtcError>;

// ---------------------------------------------------------- byte sources

//! A source of bytes for the readers.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  //! Fills up to out.size() bytes; returns the count, 0 only at the end of
  //! the data, or the source's error text.
  virtual EvtcResult<std::size_t> read(std::span<std::byte> out) = 0;
  //! Bytes the source expects to deliver from here (a buffer, a regular
  //! file, the declared size of a ZIP entry within the size limit). Used
  //! only to size the event list in one step: a wrong figure costs address
  //! space up to that figure, never a wrong result.
  virtual std::optional<std::uint64_t> remaining() const { return std::nullopt; }
};

//! A byte source that can also seek, as the ZIP reader needs.
class SeekableReader : public ByteReader {
 public:
  //! Moves to `offset` relative to `whence` (SEEK_SET, SEEK_CUR, SEEK_END);
  //! returns the new position or an error text.
  virtual EvtcResult<std::uint64_t> seek(std::int64_t offset, int whence) = 0;
};

//! Reads from a buffer the caller keeps alive.
class MemoryReader final : public SeekableReader {
 public:
  explicit MemoryReader(std::span<const std::byte> data) : data_(data) {}
  explicit MemoryReader(std::string_view data)
      : data_(reinterpret_cast<const std::byte*>(data.data()), data.size()) {}
  //! Refused: the reader would outlive the temporary it reads.
  explicit MemoryReader(std::string&&) = delete;
  EvtcResult<std::size_t> read(std::span<std::byte> out) override;
  std::optional<std::uint64_t> remaining() const override { return data_.size() - pos_; }
  EvtcResult<std::uint64_t> seek(std::int64_t offset, int whence) override;

 private:
  std::span<const std::byte> data_;
  std::size_t pos_ = 0;
};

//! Reads an open file; large reads go straight to the caller's buffer.
class FileReader final : public SeekableReader {
 public:
  //! Opens `path` for reading; fails with the system's text.
  static EvtcResult<FileReader> open(const std::filesystem::path& path);
  FileReader(FileReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileReader& operator=(FileReader&& other) noexcept;
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  ~FileReader() override;

  EvtcResult<std::size_t> read(std::span<std::byte> out) override;
  std::optional<std::uint64_t> remaining() const override;
  EvtcResult<std::uint64_t> seek(std::int64_t offset, int whence) override;

 private:
  explicit FileReader(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// ---------------------------------------------------------------- readers

//! Default cap on the inflated size of a zipped log: far above real logs
//! (a few MiB to a few hundred MiB), low enough that a crafted archive
//! cannot take the machine's memory.
inline constexpr std::uint64_t kDefaultMaxDecompressedBytes = 1ULL << 30;  // 1 GiB

struct ReadOptions {
  //! Inflated bytes a zipped log may hold before the read fails (TooLarge).
  std::uint64_t max_decompressed_bytes = kDefaultMaxDecompressedBytes;
};

//! Reads the log at `path`. The extension "zip" or "zevtc" (exactly so,
//! case-sensitive) selects parse_zevtc; every other path is read as a plain
//! log. A file that cannot be opened is an Io error. Any thread.
EvtcResult<ParsedEvtc> read_evtc_log(const std::filesystem::path& path,
                                     const ReadOptions& options = {});

//! Reads entry 0 of a ZIP archive (whatever its name; stored, deflate or
//! zstd) as a plain log. Fails with NotCompressed, ArchiveEmpty, TooLarge or
//! any error of parse_evtc_stream.
EvtcResult<ParsedEvtc> parse_zevtc(SeekableReader& input, const ReadOptions& options = {});

//! Reads a plain log. Header, agent and skill failures end the read; the
//! event list ends silently at the first incomplete record or read error.
EvtcResult<ParsedEvtc> parse_evtc_stream(ByteReader& input);

// Building blocks of parse_evtc_stream, for tests and tools.

//! `count` agent records; the first failure ends the read.
EvtcResult<std::vector<EvtcAgent>> read_agent_records(ByteReader& input, std::uint32_t count);
//! `count` skill records; the first failure ends the read.
EvtcResult<std::vector<EvtcSkill>> read_skill_records(ByteReader& input, std::uint32_t count);
//! A 64-byte text field checked as UTF-8, all 64 characters kept.
EvtcResult<std::string> read_fixed_name(ByteReader& input);
//! A 64-byte agent name field split at every NUL, empty pieces dropped.
EvtcResult<std::vector<std::string>> split_agent_name(ByteReader& input);
//! `text` cut at its first NUL.
std::string_view trim_at_nul(std::string_view text);

// ----------------------------------------------------------- classifying

//! The kind of one raw event. Total and pure: needs no other record.
EventKind event_kind_from_raw(const RawEvent& event) noexcept;
//! event_kind_from_raw over a whole list, in order.
std::vector<EventKind> classify_events(std::span<const RawEvent> events);
//! The variant's name as written under "kind" ("Strike", "EffectGroundCreate").
std::string_view event_kind_name(const EventKind& kind) noexcept;
//! The name of variant index `index` (0..kEventKindCount-1).
std::string_view event_kind_name(std::size_t index) noexcept;

//! How agents fall into the debug views' classes: players (is_elite is not
//! 0xffffffff), gadgets (is_elite 0xffffffff and the upper 16 bits of
//! profession set), npcs (the other is_elite 0xffffffff agents).
enum class AgentClass : std::uint8_t { Player, Npc, Gadget };
AgentClass agent_class(const EvtcAgent& agent) noexcept;

// --------------------------------------------------------- serialisation

// Each serialize_* writes into `out` at its current position; the documents
// are {"agents":[..],"events":[..],"header":{..},"skills":[..]}.

//! The "header" key and object.
void serialize_evtc_header(JsonWriter& out, const EvtcHeader& header);
//! The "agents" key and array.
void serialize_evtc_agents(JsonWriter& out, std::span<const EvtcAgent> agents);
//! The "skills" key and array.
void serialize_evtc_skills(JsonWriter& out, std::span<const EvtcSkill> skills);
//! One agent object (an item of the "agents" array).
void serialize_evtc_agent(JsonWriter& out, const EvtcAgent& agent);
//! One skill object (an item of the "skills" array).
void serialize_evtc_skill(JsonWriter& out, const EvtcSkill& skill);
//! One raw event object: the 27 fields by name, `iff` as "affinity".
void serialize_raw_event(JsonWriter& out, const RawEvent& event);
//! One event-kind object: "kind" and the variant's fields.
void serialize_event_kind(JsonWriter& out, const EventKind& kind);
//! {"id","instance_id","master_instance_id"}
void serialize_agent_ref(JsonWriter& out, const AgentRef& agent);
//! "Friend", "Foe", "Unknown" or {"Invalid": n}
void serialize_affinity(JsonWriter& out, const Affinity& affinity);
//! {"x","y","z"}
void serialize_position(JsonWriter& out, const Vec3& position);

//! The whole raw document, events as raw records.
void write_raw_document(JsonWriter& out, const ParsedEvtc& log);
//! The whole classified document, each event classified as it is written.
void write_classified_document(JsonWriter& out, const ParsedEvtc& log);
//! The parts of a document around its events, for a writer that places the
//! events itself: the head ends inside the open "events" array (its first
//! event needs no comma), the tail closes that array. Events go in between
//! with serialize_raw_event / write_classified_event.
void write_document_head(JsonWriter& out, const ParsedEvtc& log);
void write_document_tail(JsonWriter& out, const ParsedEvtc& log);
//! One event of the classified document: classified, then written.
void write_classified_event(JsonWriter& out, const RawEvent& event);
//! The documents as text.
std::string raw_document_json(const ParsedEvtc& log);
std::string classified_document_json(const ParsedEvtc& log);

//! GUID text of 16 bytes: 8-4-4-4-12 upper-case hex digits, the first three
//! groups little-endian.
std::string guid_text(const Guid& guid);
//! "PvE | WvW | PvP" for the set bits, other bits appended as "0x..".
std::string ruleset_text(std::uint64_t flags);

}  // namespace brenk::evtc
