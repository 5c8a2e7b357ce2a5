// tests/support_lib/utf8_test.cpp
#include "support/utf8.h"

#include <gtest/gtest.h>

namespace brenk {
namespace {

// Runs the same bytes through is_valid_utf8 and to_utf8_lossy: valid text comes back unchanged,
// and ill-formed text gets U+FFFD, the bytes EF BF BD.
TEST(Utf8, ValidatesAndReplacesMaximalIllFormedSubparts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  };
  // The literal "a\xff" "b" is split because a hex escape would take the b as another digit. The
  // last row encodes a value above U+10FFFF: F4 cannot be followed by 90, so no two bytes belong
  // together and four marks come out, while E2 82 is a proper beginning and gets one.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"Rir\xc3\xad", true, "Rir\xc3\xad"},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
      {"a\xff" "b", false, "a\xef\xbf\xbd" "b"},
      {"\xc0\xaf", false, "\xef\xbf\xbd\xef\xbf\xbd"},          // overlong: two bytes, two marks
      {"\xed\xa0\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
      {"\xe2\x82", false, "\xef\xbf\xbd"},                      // truncated: one mark
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid);
    EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy);
  }
}

TEST(Utf8, EscapesEverythingThatCouldBreakOrDisguiseALine) {
  struct Case {
    std::string bytes;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain /logs/a b.zevtc", "plain /logs/a b.zevtc"},
      {"Rir\xc3\xad \xf0\x9f\x98\x80", "Rir\xc3\xad \xf0\x9f\x98\x80"},  // printable text stays as it is
      {"a\nb\rc\td", R"(a\nb\rc\td)"},
      {std::string("nul\0end", 7), R"(nul\0end)"},
      {"\x1b[31mred", R"(\u{1b}[31mred)"},
      {"\x01\x7f", R"(\u{1}\u{7f})"},
      {"c1 \xc2\x85 \xc2\x9b", R"(c1 \u{85} \u{9b})"},                      // NEL and CSI
      {"\xe2\x80\xa8 \xe2\x80\xae \xef\xbb\xbf", R"(\u{2028} \u{202e} \u{feff})"},  // line separator, bidi override, BOM
      {"bad\xff\xc3", R"(bad\xff\xc3)"},
      {"back\\slash \"quoted\" \\x0a", R"(back\slash "quoted" \x0a)"},  // already escaped text stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.escaped);
    EXPECT_EQ(escape_text(c.bytes), c.escaped);
  }
  // Unlike escape_text, quote_text also escapes quotes and backslashes, so the closing quote stays
  // unambiguous.
  EXPECT_EQ(quote_text("a\"b\\c\nd\te\x01\xc2\x80"), R"("a\"b\\c\nd\te\u{1}\u{80}")");
}

// None stands without quotes, so a missing text cannot be confused with the text None, which would
// be quoted inside Some.
TEST(Utf8, QuotesAnOptionalTextInTheDebugNotation) {
  struct Case {
    std::optional<std::string> text;
    std::string quoted;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"Parsing failure", R"(Some("Parsing failure"))"},
      {"a\"b\\c\nd\te\x01", R"(Some("a\"b\\c\nd\te\u{1}"))"},
      {"line\nbreak\x1b[2J\xff", R"(Some("line\nbreak\u{1b}[2J\xff"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.quoted);
    EXPECT_EQ(quote_optional_text(c.text), c.quoted);
  }
}

}  // namespace
}  // namespace brenk
