// tests/local_logs/debug/payload_test.cpp
// The payload text held byte for byte against the documents written one
// after the other by the plain writer, and its size limit at every part of
// the text.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "evtc_fixture/evtc_fixture.h"
#include "local_logs/debug/debug.h"
#include "local_logs/debug/text.h"
#include "testing/real_logs.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::write_file;
namespace fs = std::filesystem;

// A parser output with nesting, unsorted members, floats and escapes.
constexpr std::string_view kParserOutput =
    R"({"players":[{"name":"B\u00e9","dpsAll":[{"dps":1.5e3,"d":-0.0}],"account":"A.1"}],)"
    R"("arcVersion":"x\"y","z":[],"a":{"b":null,"a":true}})";

// The reference: the plain writer's two documents and the sorted parser
// output, written one after the other.
std::string expected_payload(const LogSource& source, const evtc::ParsedEvtc& log) {
  std::string text;
  {
    // The inner block ends the writer's life before the text it writes into is returned.
    evtc::JsonWriter out(text);
    out.begin_object();
    write_source_keys(out, source);
    // The order of the members is part of the expected bytes: source keys, raw document,
    // classified document, then parser output.
    out.key("evtcParseRaw");
    out.raw_value(evtc::raw_document_json(log));
    out.key("evtcParseTransformed");
    out.raw_value(evtc::classified_document_json(log));
    out.key("eliteInsightsJson");
    if (source.ei_json_path) {
      auto json = SortedEiJson::read(*source.ei_json_path);
      EXPECT_TRUE(json);
      // A failed read is already recorded by the expectation above. The empty value just lets the
      // helper finish, and the text it then returns is not usable JSON.
      out.raw_value(json ? json->text() : "");
    } else {
      // Without an output path the member is still written, with null as its value.
      out.null();
    }
    out.end_object();
  }
  return text;
}

// Turns the payload's bytes into a string of the same length, so that it can be compared with the
// expected text.
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

void expect_same_bytes(const LogSource& source) {
  // The log is read here just for the reference. The payload builder receives the source and reads
  // the path itself, so the reading is covered too.
  auto log = read_debug_log(source.path);
  ASSERT_TRUE(log) << log.error().message;
  const std::string expected = expected_payload(source, *log);
  auto payload = build_debug_payload_text(source);
  ASSERT_TRUE(payload) << payload.error().message;
  const std::string got = text_of(*payload);
  // The sizes must be equal before the comparison below, because std::mismatch gets no end for the
  // second range and would run past a shorter expected text.
  ASSERT_EQ(got.size(), expected.size());
  // The first differing byte, rather than two texts of megabytes.
  const auto diff = std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin();
  // When all bytes agree, the mismatch position is the end of the text, so it equals the size.
  EXPECT_EQ(static_cast<std::size_t>(diff), got.size()) << "first difference at byte " << diff;
}

TEST(DebugPayload, TextIsThePlainWritersByteForByte) {
  brenk::testing::TempDir dir;
  const std::string ei_path = (dir / "out.json").string();
  write_file(ei_path, kParserOutput);
  struct Case {
    std::size_t events;
    std::uint64_t seed;
    bool zipped;
    bool with_output;
  };
  // The cases run from an empty event list to 60,000 events and mix plain and zipped logs with and
  // without parser output. The event counts differ, which also keeps the file names apart.
  const Case cases[] = {
      {0, 1, false, false}, {1, 2, false, true},    {2, 3, true, false},      {63, 4, false, false},
      {500, 5, true, true}, {4097, 6, false, true}, {20'000, 7, true, false}, {60'000, 8, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.events << " events, seed " << c.seed);
    // Quotes and a non-ASCII letter in the path, escaped in the text.
    const fs::path path = dir / (std::to_string(c.events) + " \"log\" \xc3\xa9" + (c.zipped ? ".zevtc" : ".evtc"));
    const std::string bytes = evtc::fixture::synthetic_log(c.events, c.seed);
    write_file(path, c.zipped ? evtc::fixture::make_zip({{"log", bytes}}) : bytes);
    // The second value contains a backslash, so escaping is exercised there as well as in the
    // path.
    expect_same_bytes(LogSource{path.string(), "ab\\cd", c.with_output ? std::optional(ei_path) : std::nullopt});
  }
}

TEST(DebugPayload, TextOfEveryRealLogIsThePlainWritersByteForByte) {
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  for (const char* name : {"vg-20200421.zevtc", "samarog-cm-20190419.zevtc", "skorvald-cm-20200427.zevtc",
                           "icebrood-20200424.zevtc", "wvw-20211112.zevtc", "golem-virtuoso-20220307.zevtc"}) {
    SCOPED_TRACE(name);
    // No parser output is given, so these payloads end with a null member.
    expect_same_bytes(LogSource{(brenk::testing::real_fixtures_dir() / name).string(), "hash", std::nullopt});
  }
}

TEST(DebugPayload, LimitHoldsInEveryPartOfTheText) {
  brenk::testing::TempDir dir;
  const std::string ei_path = (dir / "out.json").string();
  write_file(ei_path, kParserOutput);
  const std::string path = (dir / "log.evtc").string();
  // The log is large enough for the midpoints used below to fall well inside the two event lists.
  write_file(path, evtc::fixture::synthetic_log(30'000, 9));
  const LogSource source{path, "", ei_path};
  auto log = read_debug_log(path);
  ASSERT_TRUE(log);
  const std::string expected = expected_payload(source, *log);
  const std::size_t raw_events = expected.find("\"events\":[");
  const std::size_t classified = expected.find("\"evtcParseTransformed\"");
  // Both documents use the same key for their events, so the search has to start at the classified
  // document; from the beginning it would find the raw list again.
  const std::size_t classified_events = expected.find("\"events\":[", classified);
  const std::size_t output = expected.find("\"eliteInsightsJson\"");
  // This also covers a missing classified key: its position would then be npos, and a search
  // starting there finds nothing.
  ASSERT_NE(classified_events, std::string::npos);
  struct Case {
    const char* where;
    std::uint64_t limit;
  };
  // Limits are byte counts measured from the reference text. The marker "events":[ with its quotes
  // is ten bytes long, so adding 12 stops two bytes into the first raw event. The output key and
  // its colon take 20 bytes, so adding 30 stops ten bytes into the parser output.
  const Case cases[] = {
      {"in the source keys", 10},
      {"at the first raw event", raw_events + 12},
      {"in the raw events", raw_events + (classified - raw_events) / 2},
      {"in the classified events", classified_events + (output - classified_events) / 2},
      {"in the parser output", output + 30},
      {"one byte short", expected.size() - 1},
      {"exactly", expected.size()},
      {"above", expected.size() + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    auto payload = build_debug_payload_text(source, c.limit);
    // The limit is inclusive: a text of exactly that many bytes is accepted, and one byte less
    // room refuses it.
    if (c.limit >= expected.size()) {
      ASSERT_TRUE(payload) << payload.error().message;
      EXPECT_EQ(text_of(*payload), expected);
    } else {
      ASSERT_FALSE(payload);
      // The shift rounds down to whole MiB, so the limit of 10 bytes is reported as "more than 0
      // MiB".
      EXPECT_EQ(payload.error().message, "Debug payload of '" + path + "' is too large to show (more than " +
                                             std::to_string(c.limit >> 20) + " MiB)");
    }
  }
}

}  // namespace
}  // namespace brenk::local_logs
