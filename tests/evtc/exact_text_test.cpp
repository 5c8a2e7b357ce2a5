// tests/evtc/exact_text_test.cpp
// The exact bytes the writers give: edge values written out in full, and
// whole documents of synthetic and real logs pinned by length and digest,
// so that a faster writer is held to the same text, not only to the same
// parsed values.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>

#include "evtc/evtc.h"
#include "evtc_fixture/evtc_fixture.h"
#include "testing/real_logs.h"

namespace brenk::evtc {
namespace {

// Runs writer calls against a fresh string and compares the result byte for byte. Small cases go
// through `written` with the full expected text beside them; whole logs are parsed, serialized raw
// and classified, and compared by length and `digest`. A deliberate change to the output format
// means updating both the literal texts and the digest tables.
template <typename Write>
std::string written(Write write) {
  std::string text;
  {
    // The inner block destroys the writer before `text` is returned, so anything it does to the
    // string, down to its destructor, is finished by then.
    JsonWriter out(text);
    write(out);
  }
  return text;
}

// FNV-1a, 64 bits: enough to tell one text from another.
std::uint64_t digest(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    // Without the cast, a signed char above 0x7F would be sign-extended and flip the upper bits as
    // well, giving other digests for UTF-8 text depending on the platform.
    hash ^= static_cast<unsigned char>(c);
    // The product is meant to wrap modulo 2^64, which unsigned arithmetic guarantees.
    hash *= 1099511628211ULL;
  }
  return hash;
}

RawEvent extreme_raw_event() {
  RawEvent e{};
  e.time = std::numeric_limits<std::uint64_t>::max();
  // 2^63, one more than a signed 64-bit integer can hold; a writer that used a signed type would
  // print it as negative.
  e.dst_agent = 9223372036854775808ULL;
  e.value = std::numeric_limits<std::int32_t>::min();
  e.buff_dmg = -1;
  e.overstack_value = std::numeric_limits<std::uint32_t>::max();
  e.skill_id = 10;
  e.src_instance_id = 65535;
  e.src_master_instance_id = 1;
  e.dst_master_instance_id = 9;
  e.iff = 255;
  e.result = 10;
  // 255 has no event kind, so this record also serves for the Unknown case, which writes every
  // field.
  e.is_statechange = 255;
  e.pad64 = 255;
  return e;
}

RawEvent position(float x, float y, float z) {
  RawEvent e = fixture::state_change(19);
  e.time = 7;
  e.src_agent = 5;
  // State change 19 reads x from the low half of dst_agent, y from the high half and z from value.
  // The y bits are widened before the shift so that they are not lost.
  e.dst_agent = std::uint64_t{std::bit_cast<std::uint32_t>(x)} | (std::uint64_t{std::bit_cast<std::uint32_t>(y)} << 32);
  e.value = std::bit_cast<std::int32_t>(z);
  return e;
}

TEST(EvtcExactText, EdgeValuesHaveOneText) {
  const RawEvent extreme = extreme_raw_event();
  // Keys are written in alphabetical order. The record is split after is_statechange because that
  // is where "kind" belongs in the classified form; the raw form joins the halves directly.
  const std::string fields =
      R"("affinity":255,"buff":0,"buff_dmg":-1,"dst_agent":9223372036854775808,"dst_instance_id":0,)"
      R"("dst_master_instance_id":9,"is_activation":0,"is_buffremove":0,"is_fifty":0,"is_flanking":0,)"
      R"("is_moving":0,"is_ninety":0,"is_offcycle":0,"is_shields":0,"is_statechange":255,)";
  const std::string rest =
      R"("overstack_value":4294967295,"pad61":0,"pad62":0,"pad63":0,"pad64":255,"result":10,"skill_id":10,)"
      R"("src_agent":0,"src_instance_id":65535,"src_master_instance_id":1,"time":18446744073709551615,)"
      R"("value":-2147483648)";
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RawEvent integrity = fixture::state_change(36);
  std::memcpy(&integrity, "a\"b\\c\nd\0e\x01", 11);
  EvtcAgent agent{std::numeric_limits<std::uint64_t>::max(), 0xFFFF0001, 0xFFFFFFFF, 1, 2, 3, 4, 5, 6,
                  {"Q\"uote\\", "\x1f\t\r\b\f", "\xc3\xa9"}};
  std::string long_text, long_expected;
  // Builds 120,000 input bytes. Every seventh group of three bytes grows to ten when escaped, the
  // others stay as they are, so escapes and two-byte characters fall at many different offsets.
  for (int i = 0; i < 40'000; ++i) {
    long_text += i % 7 == 0 ? std::string("\"\\\x02") : std::string("\xce\xa9x");
    long_expected += i % 7 == 0 ? std::string(R"(\"\\\u0002)") : std::string("\xce\xa9x");
  }

  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"raw record at its limits", written([&](JsonWriter& out) { serialize_raw_event(out, extreme); }),
       "{" + fields + rest + "}"},
      {"unknown kind keeps every field and its name",
       written([&](JsonWriter& out) { serialize_event_kind(out, event_kind_from_raw(extreme)); }),
       "{" + fields + R"("kind":"Unknown",)" + rest + "}"},
      {"records in a list are separated once",
       written([&](JsonWriter& out) {
         // No separator is written here by hand: each serializer must leave the writer in a state
         // where the next value gets exactly one comma.
         out.begin_array();
         serialize_raw_event(out, extreme);
         serialize_event_kind(out, event_kind_from_raw(extreme));
         serialize_raw_event(out, extreme);
         out.end_array();
       }),
       "[{" + fields + rest + "},{" + fields + R"("kind":"Unknown",)" + rest + "},{" + fields + rest + "}]"},
      {"non-finite, signed zero and subnormal floats",
       written([&](JsonWriter& out) {
         // JSON has no infinity or NaN, so they become null. Negative zero keeps its sign, and the
         // smallest subnormal is written as 1e-45, the shortest text that reads back as the same
         // float.
         serialize_event_kind(out, event_kind_from_raw(position(inf, -0.0f, std::numeric_limits<float>::denorm_min())));
       }),
       R"({"agent":{"id":5,"instance_id":0,"master_instance_id":0},"kind":"Position",)"
       R"("position":{"x":null,"y":-0,"z":1e-45},"time":7})"},
      {"largest and shortest floats, NaN",
       written([&](JsonWriter& out) {
         // 0.1f must print as 0.1, not as the longer decimal expansion of its double value.
         serialize_event_kind(out, event_kind_from_raw(position(std::numeric_limits<float>::max(), 0.1f, nan)));
       }),
       R"({"agent":{"id":5,"instance_id":0,"master_instance_id":0},"kind":"Position",)"
       R"("position":{"x":3.4028235e+38,"y":0.1,"z":null},"time":7})"},
      {"escapes in a message",
       written([&](JsonWriter& out) { serialize_event_kind(out, event_kind_from_raw(integrity)); }),
       R"({"kind":"Integrity","message":"a\"b\\c\nd\u0000e\u0001"})"},
      {"escapes and UTF-8 in a name", written([&](JsonWriter& out) { serialize_evtc_agent(out, agent); }),
       R"({"concentration":4,"condition":6,"healing":5,"hitbox_height":2,"hitbox_width":1,)"
       R"("id":18446744073709551615,"is_elite":4294967295,"name":["Q\"uote\\","\u001f\t\r\b\f","é"],)"
       R"("profession":4294901761,"toughness":3})"},
      {"a string longer than the buffer, then every other value",
       written([&](JsonWriter& out) {
         out.begin_array();
         out.string(long_text);
         out.number(1e20f);
         out.number(-0.0f);
         out.number(inf);
         // An 8-bit integer is a character type in C++, so this checks that it is written as the
         // number -5.
         out.number(std::int8_t{-5});
         out.number(std::uint64_t{9});
         out.boolean(false);
         out.null();
         // Inserted as it stands, yet it still takes part in the comma handling like any other
         // value.
         out.raw_value(R"({"a":1})");
         out.begin_object();
         // No comma may follow the key, and an array closed without values must give [].
         out.key("k");
         out.begin_array();
         out.end_array();
         out.end_object();
         out.end_array();
       }),
       "[\"" + long_expected + R"(",1e+20,-0,null,-5,9,false,null,{"a":1},{"k":[]}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, c.expected);
  }
}

// Expected sizes and digests of both documents of one log. The size is checked as well so that a
// failure shows whether the length changed or only the content.
struct DocumentDigest {
  std::string log;  // a synthetic log's seed, or a real log's file name
  std::size_t raw_size;
  std::uint64_t raw_digest;
  std::size_t classified_size;
  std::uint64_t classified_digest;
};

void expect_digests(const ParsedEvtc& log, const DocumentDigest& expected) {
  const std::string raw = raw_document_json(log);
  const std::string classified = classified_document_json(log);
  EXPECT_EQ(raw.size(), expected.raw_size);
  EXPECT_EQ(digest(raw), expected.raw_digest);
  EXPECT_EQ(classified.size(), expected.classified_size);
  EXPECT_EQ(digest(classified), expected.classified_digest);
}

TEST(EvtcExactText, DocumentsOfSyntheticLogsKeepTheirBytes) {
  const DocumentDigest cases[] = {
      {"1", 8584935, 4304852160776659389ULL, 5327186, 6530686403762376680ULL},
      {"5", 8583694, 2803029988888880349ULL, 5352292, 6546019062266726404ULL},
  };
  for (const DocumentDigest& c : cases) {
    SCOPED_TRACE(c.log);
    // The seed is kept as text so that it can share the field with file names. The pinned numbers
    // also depend on the generator: a change to it, or to the count of 20,000, alters the digests
    // without any change in the writers.
    const std::string bytes = fixture::synthetic_log(20'000, std::stoull(c.log));
    MemoryReader reader(bytes);
    auto log = parse_evtc_stream(reader);
    // Fatal, because the next line dereferences the result.
    ASSERT_TRUE(log);
    expect_digests(*log, c);
  }
}

TEST(EvtcExactText, DocumentsOfRealLogsKeepTheirBytes) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const DocumentDigest cases[] = {
      {"vg-20200421.zevtc", 59751968, 2840011114373398803ULL, 38601761, 4323219827514001450ULL},
      {"samarog-cm-20190419.zevtc", 3125427, 17278678833404330295ULL, 1859757, 5668527515703013617ULL},
      {"skorvald-cm-20200427.zevtc", 11492130, 16687784511949223632ULL, 6896826, 3178420212474232550ULL},
      {"icebrood-20200424.zevtc", 22704155, 4081283950570532402ULL, 14797607, 14012422094937560873ULL},
      {"wvw-20211112.zevtc", 398573, 15680361053125426581ULL, 228113, 1214240233599086439ULL},
      {"golem-virtuoso-20220307.zevtc", 1818139, 16760951166510290285ULL, 1094975, 407703964436367505ULL},
  };
  for (const DocumentDigest& c : cases) {
    SCOPED_TRACE(c.log);
    auto log = read_evtc_log(brenk::testing::real_fixtures_dir() / c.log);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a log that was read. A failure ends the test, leaving the remaining logs unchecked.
    ASSERT_TRUE(log) << format_evtc_error(log.error());
    expect_digests(*log, c);
  }
}

}  // namespace
}  // namespace brenk::evtc
