// src/evtc/serialize.cpp
// The streaming JSON writer, the raw records and the two documents.
#include <cmath>
#include <cstring>

#include "evtc/evtc.h"
#include "evtc/names.h"
#include "evtc/serialize_detail.h"

namespace brenk::evtc {

// -------------------------------------------------------------- JsonWriter

JsonWriter::JsonWriter(Sink sink)
    : sink_(std::move(sink)),
      buffer_(new char[kBufferSize]),
      cur_(buffer_.get()),
      end_(buffer_.get() + kBufferSize) {}

// The lambda keeps a reference to target, so the string must outlive the writer. Text arrives
// there only when the buffer is flushed, so target is incomplete until flush() or the destructor
// has run.
JsonWriter::JsonWriter(std::string& target)
    : JsonWriter(Sink([&target](std::string_view text) { target.append(text); })) {}

JsonWriter::~JsonWriter() { flush(); }

// An empty buffer makes no sink call. comma_ is left as it is, so a flush can fall between two
// values or in the middle of a string without disturbing the separators.
void JsonWriter::flush() {
  if (cur_ != buffer_.get()) {
    sink_(std::string_view(buffer_.get(), static_cast<std::size_t>(cur_ - buffer_.get())));
    cur_ = buffer_.get();
  }
}

// The size test counts one extra byte for a possible comma. Text that could not fit even an empty
// buffer skips the buffer and goes straight to the sink.
void JsonWriter::literal(std::string_view text) {
  if (text.size() + 1 <= kBufferSize) {
    ensure(text.size() + 1);
    if (comma_) *cur_++ = ',';
    std::memcpy(cur_, text.data(), text.size());
    cur_ += text.size();
  } else {
    ensure(1);
    if (comma_) *cur_++ = ',';
    // The buffered bytes, with the comma just added, must reach the sink before the text that
    // bypasses the buffer, or the output would be out of order.
    flush();
    sink_(text);
  }
  comma_ = true;
}

void JsonWriter::number(float value) {
  // JSON has no form for NaN or infinity, so these values are written as null.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  ensure(32);
  char* p = cur_;
  if (comma_) *p++ = ',';
  // Without a format argument std::to_chars gives the shortest text that reads back as the same
  // float: 0.1f becomes 0.1 and 1.0f becomes 1. That stays well under the 30 characters allowed,
  // and the comma fits in the 32 bytes asked for.
  cur_ = std::to_chars(p, p + 30, value).ptr;
  comma_ = true;
}

void JsonWriter::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  ensure(2);
  // Written through a local pointer, stored back before every flush.
  char* p = cur_;
  if (comma_) *p++ = ',';
  *p++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping and fits the buffer.
    std::size_t run = i;
    // This can be zero. The run is then empty, and one of the two checks below flushes before the
    // next byte is written.
    const std::size_t room = static_cast<std::size_t>(end_ - p);
    const std::size_t stop = std::min(text.size(), i + room);
    while (run < stop) {
      // The unsigned cast keeps bytes from 0x80 up from comparing as negative. They are copied
      // unchanged, so UTF-8 passes through, though a flush may split one character across two sink
      // calls.
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++run;
    }
    std::memcpy(p, text.data() + i, run - i);
    p += run - i;
    i = run;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    // A byte that needs no escape shows that the run stopped for lack of room. The loop then
    // starts again at the same i with an empty buffer.
    if (c >= 0x20 && c != '"' && c != '\\') {
      cur_ = p;
      flush();  // the buffer was full
      p = cur_;
      continue;
    }
    if (static_cast<std::size_t>(end_ - p) < 6) {
      cur_ = p;
      flush();
      p = cur_;
    }
    *p++ = '\\';
    switch (c) {
      case '"': *p++ = '"'; break;
      case '\\': *p++ = '\\'; break;
      case '\n': *p++ = 'n'; break;
      case '\r': *p++ = 'r'; break;
      case '\t': *p++ = 't'; break;
      case '\b': *p++ = 'b'; break;
      case '\f': *p++ = 'f'; break;
      default:
        *p++ = 'u';
        *p++ = '0';
        *p++ = '0';
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
    }
    ++i;
  }
  // The local pointer is stored back first, because a flush sends only the bytes up to cur_.
  cur_ = p;
  ensure(1);
  *cur_++ = '"';
  comma_ = true;
}

// ----------------------------------------------------------- shared forms

void serialize_agent_ref(JsonWriter& out, const AgentRef& agent) {
  out.begin_object();
  out.key("id");
  out.number(agent.id);
  out.key("instance_id");
  out.number(agent.instance_id);
  out.key("master_instance_id");
  out.number(agent.master_instance_id);
  out.end_object();
}

// The value has two shapes: a plain string for a known affinity, or an object that keeps the raw
// number, such as {"Invalid":7} for raw 7. Readers of the JSON have to accept both.
void serialize_affinity(JsonWriter& out, const Affinity& affinity) {
  if (affinity.name == AffinityType::Invalid) {
    out.begin_object();
    out.key("Invalid");
    out.number(affinity.raw);
    out.end_object();
  } else {
    out.string(detail::name_of(affinity.name));
  }
}

void serialize_position(JsonWriter& out, const Vec3& position) {
  out.begin_object();
  out.key("x");
  out.number(position.x);
  out.key("y");
  out.number(position.y);
  out.key("z");
  out.number(position.z);
  out.end_object();
}

// ----------------------------------------------------------- raw records

namespace detail {
namespace {

// The fields in one step: raw records are half of both documents and every
// item of the events tab, so their fixed keys are copied as whole pieces
// rather than key by key.
char* put_raw_fields(char* p, const RawEvent& e, bool with_kind) {
  using W = JsonWriter;
  // Each later key carries its own leading comma and this first one has none. No end pointer is
  // passed along, so nothing here can check for room: the caller must have reserved
  // kRawFieldsMaxBytes.
  p = W::put_literal(p, "\"affinity\":");
  p = W::put_integer(p, e.iff);
  p = W::put_literal(p, ",\"buff\":");
  p = W::put_integer(p, e.buff);
  p = W::put_literal(p, ",\"buff_dmg\":");
  p = W::put_integer(p, e.buff_dmg);
  p = W::put_literal(p, ",\"dst_agent\":");
  p = W::put_integer(p, e.dst_agent);
  p = W::put_literal(p, ",\"dst_instance_id\":");
  p = W::put_integer(p, e.dst_instance_id);
  p = W::put_literal(p, ",\"dst_master_instance_id\":");
  p = W::put_integer(p, e.dst_master_instance_id);
  p = W::put_literal(p, ",\"is_activation\":");
  p = W::put_integer(p, e.is_activation);
  p = W::put_literal(p, ",\"is_buffremove\":");
  p = W::put_integer(p, e.is_buffremove);
  p = W::put_literal(p, ",\"is_fifty\":");
  p = W::put_integer(p, e.is_fifty);
  p = W::put_literal(p, ",\"is_flanking\":");
  p = W::put_integer(p, e.is_flanking);
  p = W::put_literal(p, ",\"is_moving\":");
  p = W::put_integer(p, e.is_moving);
  p = W::put_literal(p, ",\"is_ninety\":");
  p = W::put_integer(p, e.is_ninety);
  p = W::put_literal(p, ",\"is_offcycle\":");
  p = W::put_integer(p, e.is_offcycle);
  p = W::put_literal(p, ",\"is_shields\":");
  p = W::put_integer(p, e.is_shields);
  p = W::put_literal(p, ",\"is_statechange\":");
  p = W::put_integer(p, e.is_statechange);
  // "kind" sorts after "is_statechange" and before "overstack_value", so it has to be added in the
  // middle and cannot be left to the caller.
  if (with_kind) p = W::put_literal(p, ",\"kind\":\"Unknown\"");
  p = W::put_literal(p, ",\"overstack_value\":");
  p = W::put_integer(p, e.overstack_value);
  p = W::put_literal(p, ",\"pad61\":");
  p = W::put_integer(p, e.pad61);
  p = W::put_literal(p, ",\"pad62\":");
  p = W::put_integer(p, e.pad62);
  p = W::put_literal(p, ",\"pad63\":");
  p = W::put_integer(p, e.pad63);
  p = W::put_literal(p, ",\"pad64\":");
  p = W::put_integer(p, e.pad64);
  p = W::put_literal(p, ",\"result\":");
  p = W::put_integer(p, e.result);
  p = W::put_literal(p, ",\"skill_id\":");
  p = W::put_integer(p, e.skill_id);
  p = W::put_literal(p, ",\"src_agent\":");
  p = W::put_integer(p, e.src_agent);
  p = W::put_literal(p, ",\"src_instance_id\":");
  p = W::put_integer(p, e.src_instance_id);
  p = W::put_literal(p, ",\"src_master_instance_id\":");
  p = W::put_integer(p, e.src_master_instance_id);
  p = W::put_literal(p, ",\"time\":");
  p = W::put_integer(p, e.time);
  p = W::put_literal(p, ",\"value\":");
  return W::put_integer(p, e.value);
}

// Keys and separators (about 400 bytes) and 27 numbers of at most 20
// characters, with room to spare.
constexpr std::size_t kRawFieldsMaxBytes = 1024;

}  // namespace

// The reservation is one fixed upper bound: 27 numbers of 20 characters make 540 bytes, and with
// about 400 for the keys the total is near 940 of 1024. A new field must fit in what is left, or
// the constant must grow.
void write_raw_fields(JsonWriter& out, const RawEvent& e, bool with_kind) {
  // Inside an object the caller opened: its first key, so no comma.
  out.commit(put_raw_fields(out.reserve(kRawFieldsMaxBytes), e, with_kind));
}

}  // namespace detail

void serialize_raw_event(JsonWriter& out, const RawEvent& event) {
  // The two extra bytes are for the braces, which are written here so that the whole record needs
  // a single reservation.
  char* p = out.reserve(detail::kRawFieldsMaxBytes + 2);
  *p++ = '{';
  p = detail::put_raw_fields(p, event, false);
  *p++ = '}';
  out.commit(p);
}

// ---------------------------------------------- header, agents and skills

void serialize_evtc_header(JsonWriter& out, const EvtcHeader& header) {
  out.key("header");
  out.begin_object();
  out.key("boss_id");
  out.number(header.boss_id);
  out.key("date");
  out.string(header.date);
  out.key("revision");
  out.number(header.revision);
  out.end_object();
}

void serialize_evtc_agent(JsonWriter& out, const EvtcAgent& agent) {
  out.begin_object();
  out.key("concentration");
  out.number(agent.concentration);
  out.key("condition");
  out.number(agent.condition);
  out.key("healing");
  out.number(agent.healing);
  out.key("hitbox_height");
  out.number(agent.hitbox_height);
  out.key("hitbox_width");
  out.number(agent.hitbox_width);
  out.key("id");
  out.number(agent.id);
  // Written as a number, not as true or false.
  out.key("is_elite");
  out.number(agent.is_elite);
  out.key("name");
  // The name is kept in its separate parts, one array element for each, and an empty part still
  // takes its place as an empty string.
  out.begin_array();
  for (const std::string& part : agent.name) out.string(part);
  out.end_array();
  out.key("profession");
  out.number(agent.profession);
  out.key("toughness");
  out.number(agent.toughness);
  out.end_object();
}

void serialize_evtc_agents(JsonWriter& out, std::span<const EvtcAgent> agents) {
  out.key("agents");
  out.begin_array();
  for (const EvtcAgent& agent : agents) serialize_evtc_agent(out, agent);
  out.end_array();
}

void serialize_evtc_skill(JsonWriter& out, const EvtcSkill& skill) {
  out.begin_object();
  out.key("id");
  out.number(skill.id);
  out.key("name");
  out.string(skill.name);
  out.end_object();
}

void serialize_evtc_skills(JsonWriter& out, std::span<const EvtcSkill> skills) {
  out.key("skills");
  out.begin_array();
  for (const EvtcSkill& skill : skills) serialize_evtc_skill(out, skill);
  out.end_array();
}

// -------------------------------------------------------------- documents

// Keys of a document in byte order: agents, events, header, skills.

void write_document_head(JsonWriter& out, const ParsedEvtc& log) {
  // Leaves both the document object and the events array open. The caller writes complete event
  // values next and then calls write_document_tail to close them.
  out.begin_object();
  serialize_evtc_agents(out, log.agents);
  out.key("events");
  out.begin_array();
}

void write_document_tail(JsonWriter& out, const ParsedEvtc& log) {
  // Closes the events array opened by write_document_head, so no event can be added after this
  // point.
  out.end_array();
  serialize_evtc_header(out, log.header);
  serialize_evtc_skills(out, log.skills);
  out.end_object();
}

namespace {

// Both documents share this frame and differ only in write_event, which must write exactly one
// JSON value per call to keep the array well formed.
template <typename WriteEvent>
void write_document(JsonWriter& out, const ParsedEvtc& log, WriteEvent write_event) {
  write_document_head(out, log);
  for (const RawEvent& event : log.events) write_event(event);
  write_document_tail(out, log);
}

}  // namespace

// The event is classified at the moment it is written, so no list of classified events is built up
// for the document.
void write_classified_event(JsonWriter& out, const RawEvent& event) {
  serialize_event_kind(out, event_kind_from_raw(event));
}

void write_raw_document(JsonWriter& out, const ParsedEvtc& log) {
  write_document(out, log, [&out](const RawEvent& event) { serialize_raw_event(out, event); });
}

void write_classified_document(JsonWriter& out, const ParsedEvtc& log) {
  write_document(out, log, [&out](const RawEvent& event) { write_classified_event(out, event); });
}

std::string raw_document_json(const ParsedEvtc& log) {
  std::string text;
  {
    // The inner scope matters: the writer's destructor flushes the last bytes into text, and that
    // must happen before text is returned. Without it the end of the document could be missing.
    JsonWriter out(text);
    write_raw_document(out, log);
  }
  return text;
}

std::string classified_document_json(const ParsedEvtc& log) {
  std::string text;
  {
    JsonWriter out(text);
    write_classified_document(out, log);
  }
  return text;
}

}  // namespace brenk::evtc
