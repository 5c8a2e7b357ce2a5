// src/evtc/reader.cpp
// The plain EVTC format: header, agent table, skill table, event records.
#include <algorithm>
#include <cstring>
#include <memory>

#include "evtc/evtc.h"
#include "support/utf8.h"

namespace brenk::evtc {
namespace {

// Agents and skills both store the name in a field of this width. It is read whole however short
// the text is, so that the next field starts at the right byte.
constexpr std::size_t kNameSize = 64;
// Events are read straight into RawEvent objects, so the size and layout of that struct must match
// the record in the file.
constexpr std::size_t kEventSize = sizeof(RawEvent);

EvtcError short_read() { return EvtcError::io("failed to fill whole buffer"); }

// Reads exactly what is asked, straight from the source: for the building
// blocks that must not take bytes beyond their records.
class ExactReader {
 public:
  // Keeps only a reference: the source must outlive the reader.
  explicit ExactReader(ByteReader& source) : source_(source) {}

  // One read may return less than asked, hence the loop; zero bytes means the data ended too
  // early. An empty result is success. After an error, `out` may be partly filled.
  std::optional<EvtcError> read_exact(std::byte* out, std::size_t size) {
    while (size > 0) {
      auto got = source_.read({out, size});
      if (!got) return std::move(got).error();
      if (*got == 0) return short_read();
      out += *got;
      size -= *got;
    }
    return std::nullopt;
  }

 private:
  ByteReader& source_;
};

// Buffers the source for the many small reads of the header and tables,
// then hands large reads of the event records straight through.
class Cursor {
 public:
  explicit Cursor(ByteReader& source) : source_(source), buffer_(new std::byte[kBufferSize]) {}

  // Takes up to 64 KiB at a time from the source, which may then be further along than the caller.
  // Asked for 100 bytes with 40 buffered, it copies 40, refills, and copies the other 60.
  std::optional<EvtcError> read_exact(std::byte* out, std::size_t size) {
    while (size > 0) {
      if (pos_ < end_) {
        const std::size_t count = std::min(size, end_ - pos_);
        std::memcpy(out, buffer_.get() + pos_, count);
        pos_ += count;
        out += count;
        size -= count;
        continue;
      }
      // Reached only with the buffer used up, so overwriting it loses nothing.
      auto got = source_.read({buffer_.get(), kBufferSize});
      if (!got) return std::move(got).error();
      if (*got == 0) return short_read();
      pos_ = 0;
      end_ = *got;
    }
    return std::nullopt;
  }

  //! Up to `size` bytes: what is buffered first, then from the source.
  EvtcResult<std::size_t> read_some(std::byte* out, std::size_t size) {
    // Buffered bytes come before the source's next ones in the log, so they go out first, even if
    // they are fewer than `size`.
    if (pos_ < end_) {
      const std::size_t count = std::min(size, end_ - pos_);
      std::memcpy(out, buffer_.get() + pos_, count);
      pos_ += count;
      return count;
    }
    return source_.read({out, size});
  }

  // The source no longer counts what was moved into the buffer, so that part is added back. Empty
  // when the source can't tell its size.
  std::optional<std::uint64_t> remaining() const {
    auto rest = source_.remaining();
    if (!rest) return std::nullopt;
    return *rest + (end_ - pos_);
  }

 private:
  static constexpr std::size_t kBufferSize = 64 * 1024;
  ByteReader& source_;
  std::unique_ptr<std::byte[]> buffer_;
  // The unread bytes are those from pos_ up to end_; equal values mean an empty buffer.
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// Copying works at any alignment, which a cast pointer would not; the boss id, for one, sits at an
// odd offset.
template <typename T>
T load(const std::byte* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

std::string_view as_text(const std::byte* bytes, std::size_t size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

// An empty result means valid text. The error takes its own copy of the bytes, since `text` may
// view a buffer local to the caller.
std::optional<EvtcError> check_utf8(std::string_view text) {
  const auto fault = find_utf8_fault(text);
  if (!fault) return std::nullopt;
  EvtcError error;
  error.kind = EvtcErrorKind::Utf8;
  error.bytes.assign(text.begin(), text.end());
  error.valid_up_to = fault->valid_up_to;
  error.error_len = fault->error_len;
  return error;
}

// Empty pieces are dropped: "a", NUL, NUL, "b" gives two parts, and a field of NULs alone gives
// none.
std::vector<std::string> split_at_nul(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const auto nul = text.find('\0');
    const auto piece = text.substr(0, nul);
    if (!piece.empty()) parts.emplace_back(piece);
    // Needed to end the loop: npos + 1 wraps to 0, so nothing would be removed below.
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  return parts;
}

// The UTF-8 check covers all 64 bytes, so a bad byte after the first NUL fails too. The result
// keeps its NULs; callers cut or split it.
template <typename Source>
EvtcResult<std::string> read_name_field(Source& in) {
  std::byte bytes[kNameSize];
  if (auto error = in.read_exact(bytes, kNameSize)) return std::move(*error);
  const auto text = as_text(bytes, kNameSize);
  if (auto error = check_utf8(text)) return std::move(*error);
  return std::string(text);
}

// A record takes 96 bytes: 28 of numbers, 64 of name, 4 of padding. The first failure drops the
// agents read so far.
template <typename Source>
EvtcResult<std::vector<EvtcAgent>> read_agents(Source& in, std::uint32_t count) {
  std::vector<EvtcAgent> agents;
  agents.reserve(4);  // never the count from the file: it may be a lie
  for (std::uint32_t i = 0; i < count; ++i) {
    std::byte fixed[28];
    if (auto error = in.read_exact(fixed, sizeof fixed)) return std::move(*error);
    auto name = read_name_field(in);
    if (!name) return std::move(name).error();
    // Read only to reach the start of the next record.
    std::byte padding[4];
    if (auto error = in.read_exact(padding, sizeof padding)) return std::move(*error);
    EvtcAgent& agent = agents.emplace_back();
    agent.id = load<std::uint64_t>(fixed);
    agent.profession = load<std::uint32_t>(fixed + 8);
    agent.is_elite = load<std::uint32_t>(fixed + 12);
    agent.toughness = load<std::uint16_t>(fixed + 16);
    agent.concentration = load<std::uint16_t>(fixed + 18);
    agent.healing = load<std::uint16_t>(fixed + 20);
    agent.hitbox_width = load<std::uint16_t>(fixed + 22);
    agent.condition = load<std::uint16_t>(fixed + 24);
    agent.hitbox_height = load<std::uint16_t>(fixed + 26);
    agent.name = split_at_nul(*name);
  }
  return agents;
}

// A record takes 68 bytes, the id and then the name. Unlike an agent's name, a skill's ends at the
// first NUL and the rest is dropped.
template <typename Source>
EvtcResult<std::vector<EvtcSkill>> read_skills(Source& in, std::uint32_t count) {
  std::vector<EvtcSkill> skills;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::byte id[4];
    if (auto error = in.read_exact(id, sizeof id)) return std::move(*error);
    auto name = read_name_field(in);
    if (!name) return std::move(name).error();
    skills.push_back(EvtcSkill{load<std::uint32_t>(id), std::string(trim_at_nul(*name))});
  }
  return skills;
}

// Events run to the end of the data; whatever ends them (end of data, a
// partial record, a failed read) ends the list, except the size limit of a
// zipped log, which is the read's failure.
EvtcResult<EventList> read_events(Cursor& in) {
  EventList events;
  // The extra record leaves room for the read that finds the end of the data: with 10 records left
  // the list gets 11, and no growth is needed to see the end.
  if (auto hint = in.remaining()) {
    // The size of the source, never a count from the log itself. Growing
    // the list writes nothing (see EventAllocator): only the pages that the
    // file's bytes fill are ever touched.
    events.resize(static_cast<std::size_t>(*hint / kEventSize) + 1);
  }
  std::size_t filled = 0;  // bytes
  while (true) {
    // Keeps room for at least one whole record, so a read is never asked for zero bytes, whose
    // result would look like the end of the data.
    if (filled + kEventSize > events.size() * kEventSize) {
      events.resize(std::max<std::size_t>(events.size() * 2, 4096));
    }
    // Fetched again each round, since resize() may have moved the list.
    auto* bytes = reinterpret_cast<std::byte*>(events.data());
    auto got = in.read_some(bytes + filled, events.size() * kEventSize - filled);
    if (!got) {
      if (got.error().kind == EvtcErrorKind::TooLarge) return std::move(got).error();
      break;
    }
    if (*got == 0) break;
    filled += *got;
  }
  // The division drops a partial record at the end: bytes for two and a half records leave two
  // events.
  events.resize(filled / kEventSize);
  // Shrinking may copy the list, so it is done only for a large surplus: with 4000 events, more
  // than 2024 unused places.
  if (events.capacity() - events.size() > events.size() / 4 + 1024) events.shrink_to_fit();
  return events;
}

template <typename T, typename Source>
EvtcResult<T> read_value(Source& in) {
  std::byte bytes[sizeof(T)];
  if (auto error = in.read_exact(bytes, sizeof(T))) return std::move(*error);
  return load<T>(bytes);
}

}  // namespace

// The parts have no offsets, so each must be read in file order, from where the last one stopped.
// All go through one Cursor, because it may already hold bytes of the next part.
EvtcResult<ParsedEvtc> parse_evtc_stream(ByteReader& input) {
  Cursor in(input);
  ParsedEvtc log;

  std::byte magic[4];
  if (auto error = in.read_exact(magic, sizeof magic)) return std::move(*error);
  // Checked before the comparison, so bytes that are not UTF-8 give a Utf8 error and other wrong
  // text gives NotEvtc.
  if (auto error = check_utf8(as_text(magic, sizeof magic))) return std::move(*error);
  if (as_text(magic, sizeof magic) != "EVTC") {
    EvtcError error;
    error.kind = EvtcErrorKind::NotEvtc;
    return error;
  }
  std::byte date[8];
  if (auto error = in.read_exact(date, sizeof date)) return std::move(*error);
  if (auto error = check_utf8(as_text(date, sizeof date))) return std::move(*error);
  std::byte rest[4];  // revision, boss id, one unused byte
  if (auto error = in.read_exact(rest, sizeof rest)) return std::move(*error);
  const auto revision = load<std::uint8_t>(rest);
  if (revision != 1) {
    EvtcError error;
    error.kind = EvtcErrorKind::UnsupportedRevision;
    error.revision = revision;
    return error;
  }
  // The stored date keeps the magic in front, 12 bytes in all.
  log.header.date = std::string(as_text(magic, sizeof magic)) + std::string(as_text(date, sizeof date));
  log.header.revision = revision;
  log.header.boss_id = load<std::uint16_t>(rest + 1);

  auto agent_count = read_value<std::uint32_t>(in);
  if (!agent_count) return std::move(agent_count).error();
  auto agents = read_agents(in, *agent_count);
  if (!agents) return std::move(agents).error();
  log.agents = std::move(*agents);

  auto skill_count = read_value<std::uint32_t>(in);
  if (!skill_count) return std::move(skill_count).error();
  auto skills = read_skills(in, *skill_count);
  if (!skills) return std::move(skills).error();
  log.skills = std::move(*skills);

  auto events = read_events(in);
  if (!events) return std::move(events).error();
  log.events = std::move(*events);
  return log;
}

// Takes exactly 96 bytes per agent, so the caller can go on reading `input` right after the last
// record.
EvtcResult<std::vector<EvtcAgent>> read_agent_records(ByteReader& input, std::uint32_t count) {
  ExactReader in(input);
  return read_agents(in, count);
}

EvtcResult<std::vector<EvtcSkill>> read_skill_records(ByteReader& input, std::uint32_t count) {
  ExactReader in(input);
  return read_skills(in, count);
}

// Returns all 64 bytes, NULs included; trim_at_nul() gives the visible part.
EvtcResult<std::string> read_fixed_name(ByteReader& input) {
  ExactReader in(input);
  return read_name_field(in);
}

EvtcResult<std::vector<std::string>> split_agent_name(ByteReader& input) {
  auto name = read_fixed_name(input);
  if (!name) return std::move(name).error();
  return split_at_nul(*name);
}

// Without a NUL, find() gives npos and substr() returns the whole text. The result views `text`
// and must not outlive it.
std::string_view trim_at_nul(std::string_view text) { return text.substr(0, text.find('\0')); }

// The extension alone picks the format, not the content, and it must match exactly, lower case
// included. `options` matters only for zipped logs.
EvtcResult<ParsedEvtc> read_evtc_log(const std::filesystem::path& path, const ReadOptions& options) {
  auto file = FileReader::open(path);
  if (!file) return std::move(file).error();
  const std::string extension = path.extension().string();
  if (extension == ".zip" || extension == ".zevtc") return parse_zevtc(*file, options);
  return parse_evtc_stream(*file);
}

}  // namespace brenk::evtc
