// tests/local_logs/debug/sorted_json_test.cpp
// The parser's output written back sorted from its text, held against the
// value tree of the JSON library that the rest of the system uses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "ei_json/read_output.h"
#include "ei_json_gen/ei_json_gen.h"
#include "local_logs/debug/debug.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

using testing::TempDir;
using testing::write_file;

// A failure is returned as text, so a comparison that goes wrong shows the parser's message
// instead of stopping at an empty result.
std::string sorted(std::string_view text) {
  auto json = SortedEiJson::parse(std::string(text));
  return json ? json->text() : "error: " + json.error().message;
}

std::string gzip(std::string_view data) {
  z_stream stream{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own; 15
  // is the largest window.
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The bound is asked for after the initialisation because it depends on the stream's settings.
  // It leaves room for the whole result, so a single finishing call is enough.
  std::string out(deflateBound(&stream, data.size()), '\0');
  // zlib's input pointer is not const by default, but compression does not write to the input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  // The buffer was sized for the worst case, so it is cut to the bytes really written; the spare
  // zeros would otherwise follow the gzip trailer.
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST(SortedEiJson, WritesWhatTheValueTreeWrites) {
  // Each text is written exactly as nlohmann's sorted tree dumps it.
  const char* cases[] = {
      R"({"b":1,"a":2,"c":{"z":[3,{"y":1,"x":2}],"a":null}})",
      " \n{ \"k\" : [ true , false , null ] }\t",
      R"({"B":1,"a":2,"_":3,"é":4,"e":5})",                       // byte order, not letter order
      R"({"a":1,"b":2,"a":3})",                                   // a repeated key keeps its last value
      R"({"a\u0062":1,"ab ":2,"aa":3})",                          // escaped keys sort by their text
      R"(["\u00e9\n\"\\\/\b\f\r\t\u0001\u001f","\ud83d\ude00","plain"])",
      R"([0,-0,1,-1,18446744073709551615,-9223372036854775808,18446744073709551616,-9223372036854775809])",
      R"([1.5,0.1,100.0,1e2,1E-5,0.001,0.0001,-0.0,1e15,1e16,123456789012345.6,2.5e-300,1e-400,-1e-400])",
      // Fractions kept as written and fractions written again.
      R"([2.50,0.10,100.00,10.0,0.0,-0.0,0.5,0.0001,0.00001,123456789012345.0,1234567890123456.0,0.1234567890123456])",
      R"([123456789012345678,1234567890123456789,-123456789012345678,-1234567890123456789])",
      R"({})", R"([])", R"("")", R"(7)", R"([[],[{}],{"":{}}])",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    // nlohmann's default object sorts its keys by bytes and keeps the last value of a repeated
    // key, so {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}. Numbers are normalised as well: 2.50
    // becomes 2.5, the integer -0 becomes 0 while -0.0 keeps its sign, and integers beyond 64 bits
    // become floating point.
    EXPECT_EQ(sorted(text), nlohmann::json::parse(text).dump());
  }
}

TEST(SortedEiJson, AGeneratedParserOutputKeepsItsValuesUnderSortedMembers) {
  ei_json_gen::Options options;
  options.duration_s = 20;
  const std::string doc = ei_json_gen::generate(options);
  const std::string text = sorted(doc);
  // This comparison ignores member order, so it proves just that no value was lost or changed.
  EXPECT_EQ(nlohmann::json::parse(text), nlohmann::json::parse(doc));
  // Parsed in written order and dumped again, it is the same text: compact,
  // and every object's members already in sorted order.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), nlohmann::json::parse(text).dump());
  // The line above shows that the members are sorted; this one also rules out stray whitespace and
  // numbers or escapes written in another form.
  EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
}

TEST(SortedEiJson, RefusesWhatIsNotOneJsonValue) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Columns count from 1 and start again after a newline. In [1 2] the unexpected 2 is the fourth
  // byte, hence column 4. Input that ends too early is reported at its last byte, so an empty text
  // gives column 0. The invalid code point message carries no position.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"a":1} x)", "trailing characters at line 1 column 9"},
      {"{\n\"a\" 1}", "expected `:` at line 2 column 5"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"([1 2])", "expected `,` or `]` at line 1 column 4"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"(["a)", "EOF while parsing a string at line 1 column 3"},
      {"[\"\x01\"]", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"(["\x"])", "invalid escape at line 1 column 4"},
      {R"(["\ud800"])", "lone leading surrogate in hex escape at line 1 column 9"},
      {R"([01])", "expected `,` or `]` at line 1 column 3"},
      {R"([1.])", "invalid number at line 1 column 4"},
      {R"([-])", "invalid number at line 1 column 3"},
      {R"([tru])", "expected value at line 1 column 2"},
      {"[\"\xff\"]", "invalid unicode code point"},
      {"[1e400]", "number out of range at line 1 column 7"},
      {"[-1.5e309]", "number out of range at line 1 column 10"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = SortedEiJson::parse(c.text);
    ASSERT_FALSE(json);
    EXPECT_EQ(json.error().message, c.message);
  }
  // One level less than the refused case is accepted. The brackets are balanced in both, so depth
  // is the sole difference between them.
  const std::string deepest = std::string(128, '[') + std::string(128, ']');
  EXPECT_EQ(sorted(deepest), deepest);
}

TEST(SortedEiJson, ReadsStoredOutputsUnderTheSizeLimit) {
  TempDir dir;
  const std::string doc = R"({"z":1,"a":[2.50,{"y":true,"b":"x"}]})";
  write_file(dir / "out.json", doc);
  // The same gzip bytes are stored under two names. The extension decides whether they are
  // inflated, and its case does not matter, so packed.json is taken as plain text and fails to
  // parse.
  write_file(dir / "out.JSON.GZ", gzip(doc));
  write_file(dir / "packed.json", gzip(doc));
  for (const char* name : {"out.json", "out.JSON.GZ"}) {
    SCOPED_TRACE(name);
    auto json = SortedEiJson::read((dir / name).string());
    ASSERT_TRUE(json) << json.error().message;
    // Members are sorted inside nested objects too, while array elements keep their order.
    EXPECT_EQ(json->text(), R"({"a":[2.5,{"b":"x","y":true}],"z":1})");
  }
  const std::string base = dir.path().string() + "/";
  auto error_of = [&](const std::string& name) {
    auto json = SortedEiJson::read(base + name);
    // Success gives "ok", so a file that is read against expectation fails the comparison with a
    // clear value.
    return json ? std::string("ok") : json.error().message;
  };
  EXPECT_EQ(error_of("missing.json"), "Failed to open EI JSON cache '" + base + "missing.json': No such file or directory");
  // Searching backwards from position 0 can match just at the start, so this tests the prefix and
  // leaves the parser's own wording open.
  EXPECT_EQ(error_of("packed.json").rfind("Failed to parse EI JSON cache '" + base + "packed.json': ", 0), 0u);

  // A gzip file that inflates without end is stopped at the limit, and a
  // plain file over it is refused from its size without being read.
  write_file(dir / "bomb.json.gz", gzip(std::string(ei_json::kEiJsonLimitBytes + 1, ' ')));
  // The limit applies to the inflated size. The spaces compress to a small file, so its size on
  // disk would not give it away.
  EXPECT_EQ(error_of("bomb.json.gz"), "Failed to parse EI JSON cache '" + base + "bomb.json.gz': larger than 256 MiB");
  const int fd = ::open((dir / "huge.json").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // The file is stretched to one byte over the limit without writing its contents. Its bytes read
  // as zeros, which are not JSON, so the size message shows that the size check came before any
  // parsing.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(ei_json::kEiJsonLimitBytes + 1)), 0);
  ::close(fd);
  EXPECT_EQ(error_of("huge.json"), "Failed to parse EI JSON cache '" + base + "huge.json': larger than 256 MiB");
}

}  // namespace
}  // namespace brenk::local_logs
