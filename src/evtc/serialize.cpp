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

JsonWriter::JsonWriter(std::string& target)
    : JsonWriter(Sink([&target](std::string_view text) { target.append(text); })) {}

JsonWriter::~JsonWriter() { flush(); }

void JsonWriter::flush() {
  if (cur_ != buffer_.get()) {
    sink_(std::string_view(buffer_.get(), static_cast<std::size_t>(cur_ - buffer_.get())));
    cur_ = buffer_.get();
  }
}

void JsonWriter::literal(std::string_view text) {
  if (text.size() + 1 <= kBufferSize) {
    ensure(text.size() + 1);
    if (comma_) *cur_++ = ',';
    std::memcpy(cur_, text.data(), text.size());
    cur_ += text.size();
  } else {
    ensure(1);
    if (comma_) *cur_++ = ',';
    flush();
    sink_(text);
  }
  comma_ = true;
}

void JsonWriter::number(float value) {
  if (!std::isfinite(value)) {
    null();
    return;
  }
  ensure(32);
  if (comma_) *cur_++ = ',';
  cur_ = std::to_chars(cur_, cur_ + 30, value).ptr;
  comma_ = true;
}

void JsonWriter::string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  ensure(2);
  if (comma_) *cur_++ = ',';
  *cur_++ = '"';
  std::size_t i = 0;
  while (i < text.size()) {
    // Copy the longest run that needs no escaping and fits the buffer.
    std::size_t run = i;
    const std::size_t room = static_cast<std::size_t>(end_ - cur_);
    const std::size_t stop = std::min(text.size(), i + room);
    while (run < stop) {
      const auto c = static_cast<unsigned char>(text[run]);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++run;
    }
    std::memcpy(cur_, text.data() + i, run - i);
    cur_ += run - i;
    i = run;
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      flush();  // the buffer was full
      continue;
    }
    ensure(6);
    *cur_++ = '\\';
    switch (c) {
      case '"': *cur_++ = '"'; break;
      case '\\': *cur_++ = '\\'; break;
      case '\n': *cur_++ = 'n'; break;
      case '\r': *cur_++ = 'r'; break;
      case '\t': *cur_++ = 't'; break;
      case '\b': *cur_++ = 'b'; break;
      case '\f': *cur_++ = 'f'; break;
      default:
        *cur_++ = 'u';
        *cur_++ = '0';
        *cur_++ = '0';
        *cur_++ = kHex[c >> 4];
        *cur_++ = kHex[c & 0xF];
    }
    ++i;
  }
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

void write_raw_fields(JsonWriter& out, const RawEvent& e, bool with_kind) {
  out.key("affinity");
  out.number(e.iff);
  out.key("buff");
  out.number(e.buff);
  out.key("buff_dmg");
  out.number(e.buff_dmg);
  out.key("dst_agent");
  out.number(e.dst_agent);
  out.key("dst_instance_id");
  out.number(e.dst_instance_id);
  out.key("dst_master_instance_id");
  out.number(e.dst_master_instance_id);
  out.key("is_activation");
  out.number(e.is_activation);
  out.key("is_buffremove");
  out.number(e.is_buffremove);
  out.key("is_fifty");
  out.number(e.is_fifty);
  out.key("is_flanking");
  out.number(e.is_flanking);
  out.key("is_moving");
  out.number(e.is_moving);
  out.key("is_ninety");
  out.number(e.is_ninety);
  out.key("is_offcycle");
  out.number(e.is_offcycle);
  out.key("is_shields");
  out.number(e.is_shields);
  out.key("is_statechange");
  out.number(e.is_statechange);
  if (with_kind) {
    out.key("kind");
    out.string("Unknown");
  }
  out.key("overstack_value");
  out.number(e.overstack_value);
  out.key("pad61");
  out.number(e.pad61);
  out.key("pad62");
  out.number(e.pad62);
  out.key("pad63");
  out.number(e.pad63);
  out.key("pad64");
  out.number(e.pad64);
  out.key("result");
  out.number(e.result);
  out.key("skill_id");
  out.number(e.skill_id);
  out.key("src_agent");
  out.number(e.src_agent);
  out.key("src_instance_id");
  out.number(e.src_instance_id);
  out.key("src_master_instance_id");
  out.number(e.src_master_instance_id);
  out.key("time");
  out.number(e.time);
  out.key("value");
  out.number(e.value);
}

}  // namespace detail

void serialize_raw_event(JsonWriter& out, const RawEvent& event) {
  out.begin_object();
  detail::write_raw_fields(out, event, false);
  out.end_object();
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
  out.key("is_elite");
  out.number(agent.is_elite);
  out.key("name");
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

namespace {

// Keys of a document in byte order: agents, events, header, skills.
template <typename WriteEvent>
void write_document(JsonWriter& out, const ParsedEvtc& log, WriteEvent write_event) {
  out.begin_object();
  serialize_evtc_agents(out, log.agents);
  out.key("events");
  out.begin_array();
  for (const RawEvent& event : log.events) write_event(event);
  out.end_array();
  serialize_evtc_header(out, log.header);
  serialize_evtc_skills(out, log.skills);
  out.end_object();
}

}  // namespace

void write_raw_document(JsonWriter& out, const ParsedEvtc& log) {
  write_document(out, log, [&out](const RawEvent& event) { serialize_raw_event(out, event); });
}

void write_classified_document(JsonWriter& out, const ParsedEvtc& log) {
  write_document(out, log, [&out](const RawEvent& event) {
    serialize_event_kind(out, event_kind_from_raw(event));
  });
}

std::string raw_document_json(const ParsedEvtc& log) {
  std::string text;
  {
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
