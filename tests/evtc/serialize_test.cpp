// tests/evtc/serialize_test.cpp
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"

namespace brenk::evtc {
namespace {

using fixture::state_change;
using Json = nlohmann::ordered_json;  // keeps the order the writer chose

// Checks the JSON written for events and whole logs by parsing it back, and in places by comparing
// the exact text. Records are set up through their named fields or, where a kind reads the same
// bytes differently, by copying a value to a byte offset in the record. Small helpers turn one
// record into its classified or its raw JSON, and the tests build on them for single fields,
// complete documents and streamed output. Parsing keeps the written key order, which lets a
// recursive check confirm that keys are sorted at every depth.
template <typename T>
void put(RawEvent& e, std::size_t offset, T value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&e) + offset, &value, sizeof value);
}

std::string kind_json(const RawEvent& e) {
  std::string text;
  {
    // The writer lives in an inner scope so that it is finished, and its buffered output has
    // reached `text`, before `text` is returned.
    JsonWriter out(text);
    serialize_event_kind(out, event_kind_from_raw(e));
  }
  return text;
}

std::string raw_json(const RawEvent& e) {
  std::string text;
  {
    JsonWriter out(text);
    serialize_raw_event(out, e);
  }
  return text;
}

// Every object's keys in byte order, at every depth; returns the first
// offending path.
std::string unsorted_keys(const Json& value, const std::string& path = "$") {
  // Paths start at `$`: for {"a":[{"c":1,"b":2}]} the result is "$.a[0].b", the first key that is
  // not greater than the one before it. An empty result means sorted, and scalars always give
  // that.
  if (value.is_object()) {
    std::string previous;
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      // The comparison is strict, so an equal neighbour is reported too. `first` is needed because
      // an empty `previous` could not be told from a real empty key.
      if (!first && !(previous < it.key())) return path + "." + it.key();
      previous = it.key();
      first = false;
      if (auto bad = unsorted_keys(it.value(), path + "." + it.key()); !bad.empty()) return bad;
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto bad = unsorted_keys(value[i], path + "[" + std::to_string(i) + "]"); !bad.empty()) {
        return bad;
      }
    }
  }
  return {};
}

// One record for each kind and for each form a kind's fields can take.
std::vector<RawEvent> every_form() {
  std::vector<RawEvent> records;
  // Goes through the state change numbers 0 to 70, past the named kinds, so that unknown ones are
  // covered as well. The fields get small non-zero values, and `iff` cycles through 0 to 4.
  for (int s = 0; s <= 70; ++s) {
    RawEvent e = state_change(static_cast<std::uint8_t>(s));
    e.time = 1000 + static_cast<std::uint64_t>(s);
    e.src_agent = 2;
    e.dst_agent = 3;
    e.value = 4;
    e.buff_dmg = 5;
    e.skill_id = 6;
    e.iff = static_cast<std::uint8_t>(s % 5);
    records.push_back(e);
  }
  // Starts from a new `state_change` record, so the values set in the loop above do not carry over
  // and each call shows exactly the fields that select its form.
  auto add = [&records](std::uint8_t s, auto change) {
    RawEvent e = state_change(s);
    change(e);
    records.push_back(e);
  };
  add(0, [](RawEvent& e) { e.is_activation = 1; });
  add(0, [](RawEvent& e) { e.is_activation = 8; });
  for (std::uint8_t kind = 1; kind <= 4; ++kind) add(0, [kind](RawEvent& e) { e.is_buffremove = kind; });
  // With `buff` set, a non-zero `value` makes a buff application, and `is_offcycle` 1 turns it
  // into an extension. The next record leaves `value` alone and sets `buff_dmg`, which makes it
  // buff damage.
  add(0, [](RawEvent& e) { e.buff = 1; e.value = 10; });
  add(0, [](RawEvent& e) { e.buff = 1; e.value = 10; e.is_offcycle = 1; });
  add(0, [](RawEvent& e) { e.buff = 1; e.buff_dmg = 10; e.is_offcycle = 9; e.result = 9; });
  add(0, [](RawEvent& e) { e.result = 77; e.iff = 9; });
  add(18, [](RawEvent& e) { e.buff = 18; });
  add(14, [](RawEvent& e) { e.src_agent = 1; });
  add(11, [](RawEvent& e) { e.dst_agent = 6; });
  add(34, [](RawEvent& e) { e.value = 9; });
  add(53, [](RawEvent& e) { e.skill_id = 99; });
  add(45, [](RawEvent& e) { e.dst_agent = 0; e.skill_id = 3; });
  add(51, [](RawEvent& e) { e.dst_agent = 0; });
  // The content type of state change 46 is taken from `overstack_value`, and each type reads the
  // other fields in its own way.
  for (std::uint32_t content = 0; content <= 4; ++content) {
    add(46, [content](RawEvent& e) { e.overstack_value = content; });
  }
  // State change 41 wraps another event, so the activation, removal, application and damage forms
  // are repeated inside it.
  add(41, [](RawEvent& e) { e.is_activation = 1; });
  add(41, [](RawEvent& e) { e.is_buffremove = 1; });
  add(41, [](RawEvent& e) { e.buff = 1; e.value = 5; });
  add(41, [](RawEvent& e) { e.buff = 1; });
  add(58, [](RawEvent& e) { put<std::uint32_t>(e, 52, 0xABC); });
  // Copies 26 bytes over the start of the record, which this kind reads as text. They include an
  // embedded NUL but not the literal's own terminator.
  add(36, [](RawEvent& e) { std::memcpy(&e, "quote\" back\\ tab\t nul\0 end", 26); });
  return records;
}

TEST(EvtcJson, EveryKindWritesValidJsonWithSortedKeys) {
  std::set<std::string> kinds;
  for (const RawEvent& e : every_form()) {
    const std::string text = kind_json(e);
    SCOPED_TRACE(text);
    const Json value = Json::parse(text);
    ASSERT_TRUE(value.is_object());
    // The name in the JSON and the one from `event_kind_name` must agree, so a change to one needs
    // the same change to the other.
    EXPECT_EQ(value.at("kind"), event_kind_name(event_kind_from_raw(e)));
    EXPECT_EQ(unsorted_keys(value), "");
    kinds.insert(value.at("kind").get<std::string>());

    const Json raw = Json::parse(raw_json(e));
    // The raw form writes the same 27 keys whatever kind the record has.
    EXPECT_EQ(raw.size(), 27U);
    EXPECT_EQ(unsorted_keys(raw), "");
  }
  // Every kind must be produced at least once. A new kind therefore needs a record in `every_form`
  // that yields it, or this count falls short.
  EXPECT_EQ(kinds.size(), kEventKindCount);
}

TEST(EvtcJson, FieldFormsAsTheDebugViewsReadThem) {
  struct Case {
    const char* name;
    RawEvent event;
    // Looked up at the top level of the event only; nested values are compared as part of this
    // key's value.
    std::string key;
    std::string expected;  // the JSON of value[key]
  };
  auto with = [](std::uint8_t s, auto change) {
    RawEvent e = state_change(s);
    change(e);
    return e;
  };
  // Some expected values need working out. GUID bytes 0 to 15 print as
  // 03020100-0504-0706-0809-..., because the first three groups are little-endian and the rest
  // keep byte order. Ruleset 3 is 1 + 2, "PvE | WvW"; 9 is 1 + 8, and the unnamed bit prints as
  // 0x8. Health 9950 is a fraction of 10000, so 0.995. The two bytes at offset 58 of an effect are
  // a time when `skill_id` is set and a tracking id when it is not. NaN has no JSON form and
  // becomes null. Message text keeps inner NULs but drops trailing ones.
  const Case cases[] = {
      {"affinity Unknown", with(0, [](RawEvent& e) { e.iff = 2; }), "affinity", R"("Unknown")"},
      {"affinity Invalid", with(0, [](RawEvent& e) { e.iff = 9; }), "affinity", R"({"Invalid":9})"},
      {"strike Crit", with(0, [](RawEvent& e) { e.result = 1; }), "strike", R"("Crit")"},
      {"strike beyond names", with(0, [](RawEvent& e) { e.result = 77; }), "strike", R"({"Unknown":77})"},
      {"agent reference", with(2, [](RawEvent& e) { e.src_agent = 18446744073709551615ULL; e.src_instance_id = 3; e.src_master_instance_id = 4; }),
       "agent", R"({"id":18446744073709551615,"instance_id":3,"master_instance_id":4})"},
      {"NaN in a position",
       with(19, [](RawEvent& e) { e.value = std::bit_cast<std::int32_t>(std::numeric_limits<float>::quiet_NaN()); }),
       "position", R"({"x":0,"y":0,"z":null})"},
      {"health in single precision", with(8, [](RawEvent& e) { e.dst_agent = 9950; }), "health", "0.995"},
      {"profession name", with(1, [](RawEvent& e) { e.value = 7; e.buff_dmg = 66; }), "profession", R"("Mesmer")"},
      {"elite name", with(1, [](RawEvent& e) { e.value = 7; e.buff_dmg = 66; }), "elite", R"("Virtuoso")"},
      {"elite out of range", with(1, [](RawEvent& e) { e.buff_dmg = 73; }), "elite", R"("Unknown")"},
      {"language", with(14, [](RawEvent& e) { e.src_agent = 3; }), "language", R"({"Ok":"German"})"},
      {"language error", with(14, [](RawEvent& e) { e.src_agent = 1; }), "language", R"({"Err":1})"},
      {"guid", with(46, [](RawEvent& e) { for (std::uint8_t i = 0; i < 16; ++i) put<std::uint8_t>(e, 8 + i, i); }),
       "guid", R"("03020100-0504-0706-0809-0A0B0C0D0E0F")"},
      {"effect content", with(46, [](RawEvent& e) { e.src_instance_id = 2; e.buff_dmg = std::bit_cast<std::int32_t>(0.5f); }),
       "content_type", R"({"Effect":{"default_duration":0.5,"effect_type":2}})"},
      {"marker content", with(46, [](RawEvent& e) { e.overstack_value = 1; e.src_instance_id = 1; }),
       "content_type", R"({"Marker":{"is_commander_tag":true}})"},
      {"skill content", with(46, [](RawEvent& e) { e.overstack_value = 2; }), "content_type", R"("Skill")"},
      {"unknown content", with(46, [](RawEvent& e) { e.overstack_value = 12; }), "content_type", R"({"Unknown":12})"},
      {"missile flags 0", with(58, [](RawEvent&) {}), "flags", R"("")"},
      {"missile flags 255", with(58, [](RawEvent& e) { put<std::uint32_t>(e, 52, 255); }), "flags", R"("0xff")"},
      {"ruleset 3", with(52, [](RawEvent& e) { e.src_agent = 3; }), "flags", R"("PvE | WvW")"},
      {"ruleset 9", with(52, [](RawEvent& e) { e.src_agent = 9; }), "flags", R"("PvE | 0x8")"},
      {"ruleset 0", with(52, [](RawEvent&) {}), "flags", R"("")"},
      {"effect on an agent", with(45, [](RawEvent& e) { e.dst_agent = 5; e.skill_id = 1; }), "location", R"({"Agent":5})"},
      {"effect at a position", with(45, [](RawEvent& e) { e.value = std::bit_cast<std::int32_t>(1.5f); e.skill_id = 1; }),
       "location", R"({"Position":{"x":1.5,"y":0,"z":0}})"},
      {"effect duration", with(45, [](RawEvent& e) { e.skill_id = 1; put<std::uint16_t>(e, 58, 300); }), "duration", R"({"Time":300})"},
      {"effect tracking id", with(45, [](RawEvent& e) { put<std::uint16_t>(e, 58, 300); }), "duration", R"({"TrackingId":300})"},
      {"integer orientation", with(51, [](RawEvent& e) { put<std::int16_t>(e, 58, -2); }), "orientation", R"({"x":-2,"y":0,"z":0})"},
      {"remove all", with(0, [](RawEvent& e) { e.is_buffremove = 1; e.result = 2; }), "remove", R"({"kind":"All","stacks_removed":2})"},
      {"remove single", with(0, [](RawEvent& e) { e.is_buffremove = 2; put<std::uint32_t>(e, 60, 8); }), "remove", R"({"kind":"Single","stack_id":8})"},
      {"remove unknown", with(0, [](RawEvent& e) { e.is_buffremove = 5; }), "remove", R"({"kind":"Unknown"})"},
      {"apply", with(0, [](RawEvent& e) { e.buff = 1; e.value = 1200; e.overstack_value = 3; }), "apply",
       R"({"duration":1200,"kind":"Apply","removed_duration":3})"},
      {"extend", with(0, [](RawEvent& e) { e.buff = 1; e.value = 1200; e.overstack_value = 3; e.is_offcycle = 1; }), "apply",
       R"({"duration_change":1200,"kind":"Extend","new_duration":3})"},
      {"buff damage cycle", with(0, [](RawEvent& e) { e.buff = 1; e.is_offcycle = 2; }), "cycle", R"("NotCycleOrResist")"},
      {"target downed", with(0, [](RawEvent& e) { e.is_offcycle = 1; }), "target_downed", "true"},
      {"api delayed strike", with(41, [](RawEvent& e) { e.result = 1; }), "event",
       R"({"affinity":"Friend","is_fifty":0,"is_flanking":0,"is_moving":0,"is_ninety":0,"kind":"Strike","shield_damage":0,"skill_id":0,"source":{"id":0,"instance_id":0,"master_instance_id":0},"strike":"Crit","target":{"id":0,"instance_id":0,"master_instance_id":0},"target_downed":false,"time":0,"total_damage":0})"},
      {"text with escapes", with(36, [](RawEvent& e) { std::memcpy(&e, "a\"b\\c\nd\0e\x01", 11); }), "message",
       R"("a\"b\\c\nd\u0000e\u0001")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json value = Json::parse(kind_json(c.event));
    ASSERT_TRUE(value.contains(c.key)) << kind_json(c.event);
    // Both sides are parsed and dumped again, so spacing in `expected` does not matter. Key order
    // does, and so does the form of a number: 0 and 0.0 dump differently.
    EXPECT_EQ(value.at(c.key).dump(), Json::parse(c.expected).dump());
  }
  // The writer's own text of a float is its shortest form.
  EXPECT_NE(kind_json(cases[6].event).find("\"health\":0.995,"), std::string::npos);
}

// The limits 2^64 - 1 and -2^31 show that integers are written exactly and with the right sign;
// the first would be rounded if it passed through a double.
TEST(EvtcJson, RawEventAndUnknownKindKeepEveryField) {
  RawEvent e{};
  e.time = 18446744073709551615ULL;
  e.value = std::numeric_limits<std::int32_t>::min();
  e.iff = 2;
  e.pad64 = 255;
  e.is_statechange = 66;
  const Json raw = Json::parse(raw_json(e));
  EXPECT_EQ(raw.at("affinity"), 2);
  EXPECT_EQ(raw.at("time").get<std::uint64_t>(), 18446744073709551615ULL);
  EXPECT_EQ(raw.at("value"), -2147483648LL);
  EXPECT_EQ(raw.at("pad64"), 255);
  // The `iff` byte appears under the key "affinity", and in the raw form it stays a number.
  EXPECT_FALSE(raw.contains("iff"));
  const Json unknown = Json::parse(kind_json(e));
  EXPECT_EQ(unknown.at("kind"), "Unknown");
  // The 27 raw keys plus "kind", so an event that cannot be classified still loses no data.
  EXPECT_EQ(unknown.size(), 28U);
  // Works on a copy, because erasing the key changes the object.
  Json without_kind = unknown;
  without_kind.erase("kind");
  EXPECT_EQ(without_kind, raw);
}

TEST(EvtcJson, DocumentsOfASmallLog) {
  // A zeroed record counts as a strike. `iff` 2 tells the two documents apart: the raw one writes
  // 2, the classified one "Unknown".
  RawEvent strike{};
  strike.iff = 2;
  const std::string bytes = fixture::EvtcBuilder()
                                .boss_id(15438)
                                .agent(fixture::AgentRecord{1, 2, 3, 4, 5, 6, 7, 8, 9, fixture::name_field("")})
                                .skill(5, "Sword")
                                .event(strike)
                                .bytes();
  MemoryReader reader(bytes);
  auto log = parse_evtc_stream(reader);
  ASSERT_TRUE(log);
  // The agent was filled with 1 to 9 in record order, while the output is sorted by key. That is
  // why concentration 5 comes first and toughness 4 last.
  const std::string head = R"({"agents":[{"concentration":5,"condition":8,"healing":6,"hitbox_height":9,)"
                           R"("hitbox_width":7,"id":1,"is_elite":3,"name":[],"profession":2,"toughness":4}],)";
  const std::string tail = R"(],"header":{"boss_id":15438,"date":"EVTC20200414","revision":1},)"
                           R"("skills":[{"id":5,"name":"Sword"}]})";
  // Compares the complete text, so top-level order, commas and the absence of spaces are all
  // fixed. Each event must read the same in the document as when written alone.
  EXPECT_EQ(raw_document_json(*log), head + R"("events":[)" + raw_json(strike) + tail);
  EXPECT_EQ(classified_document_json(*log), head + R"("events":[)" + kind_json(strike) + tail);
  EXPECT_NE(classified_document_json(*log).find(R"("affinity":"Unknown")"), std::string::npos);

  // Without events the key stays and holds an empty array.
  log->events.clear();
  EXPECT_EQ(raw_document_json(*log), head + R"("events":[)" + tail);
  EXPECT_EQ(classified_document_json(*log), head + R"("events":[)" + tail);
}

TEST(EvtcJson, StreamsALargeDocumentInPieces) {
  const std::string bytes = fixture::synthetic_log(30'000, 5);
  MemoryReader reader(bytes);
  auto log = parse_evtc_stream(reader);
  ASSERT_TRUE(log);

  std::string text;
  std::size_t pieces = 0;
  std::size_t largest = 0;
  {
    // This form of the writer hands its output to a callback in pieces. The lambda refers to the
    // counters and `text`, so they are declared outside the scope and outlive the writer. The
    // results are read only after the scope has ended, when the last piece has arrived.
    JsonWriter out([&](std::string_view piece) {
      ++pieces;
      largest = std::max(largest, piece.size());
      text.append(piece);
    });
    write_classified_document(out, *log);
  }
  // More than ten pieces, none above 64 KiB, show that the document is passed on as it grows and
  // not collected first.
  EXPECT_GT(pieces, 10U);
  EXPECT_LE(largest, 64U * 1024);
  const Json document = Json::parse(text);
  EXPECT_EQ(unsorted_keys(document), "");
  ASSERT_EQ(document.at("events").size(), log->events.size());
  // A stride of 997 checks 31 of the 30,000 events, spread over the whole array, which keeps the
  // test short.
  for (std::size_t i = 0; i < log->events.size(); i += 997) {
    EXPECT_EQ(document["events"][i].at("kind"), event_kind_name(event_kind_from_raw(log->events[i])));
  }
  EXPECT_EQ(document.at("agents").size(), 50U);
  EXPECT_EQ(document["agents"][0].at("name"), Json::parse(R"(["Ash Lantern",":Synthetic.1000","1"])"));

  // The two documents may differ only in their events, so the other three sections must match
  // exactly.
  const Json raw = Json::parse(raw_document_json(*log));
  EXPECT_EQ(raw.at("agents"), document.at("agents"));
  EXPECT_EQ(raw.at("skills"), document.at("skills"));
  EXPECT_EQ(raw.at("header"), document.at("header"));
  EXPECT_EQ(raw["events"][123].at("time").get<std::uint64_t>(), log->events[123].time);
}

TEST(EvtcJson, WriterEscapesLongStringsAcrossItsBuffer) {
  std::string long_text;
  // Each round adds three bytes, 120,000 in all, which is more than one 64 KiB piece. Every
  // seventh round adds characters that need escapes; the others add a two-byte letter and an "x",
  // so buffer ends can fall near either sort.
  for (int i = 0; i < 40'000; ++i) long_text += i % 7 == 0 ? std::string("\"\\\x02") : std::string("Ωx");
  std::string text;
  {
    JsonWriter out(text);
    out.begin_array();
    out.string(long_text);
    out.number(1e20f);
    out.number(-0.0f);
    // JSON has no infinity, so this must come out as null; see index 3 below.
    out.number(std::numeric_limits<float>::infinity());
    // An 8-bit integer must be written as the number -5 and not as a character.
    out.number(std::int8_t{-5});
    out.boolean(false);
    out.null();
    // Inserted as finished JSON without quoting or escaping, while the writer still has to place
    // the comma before it.
    out.raw_value(R"({"a":1})");
    out.end_array();
  }
  const Json value = Json::parse(text);
  EXPECT_EQ(value[0].get<std::string>(), long_text);
  // The shortest text that identifies the float reads back as a slightly different double, so the
  // comparison is made after narrowing to `float`.
  EXPECT_EQ(static_cast<float>(value[1].get<double>()), 1e20f);  // reads back as the same float
  EXPECT_TRUE(value[3].is_null());
  EXPECT_EQ(value[4], -5);
  EXPECT_EQ(value[5], false);
  EXPECT_EQ(value[7].at("a"), 1);
}

}  // namespace
}  // namespace brenk::evtc
