// tests/rss/text_test.cpp
#include <gtest/gtest.h>

#include <string>

#include "rss/feed.h"

namespace brenk::rss {
namespace {

// Checks the text steps for feed fields with tables of inputs and results: taking off CDATA
// wrappers, decoding character references, and the cleaning that combines both with trimming. The
// last table depends on the order of those steps.
struct Case {
  const char* input;
  const char* expected;
};

TEST(StripCdataTest, RemovesOnlyWrappersThatEncloseTheWholeText) {
  // Unwrapping repeats as long as the text both starts with the opening marker and ends with the
  // closing one. Nothing checks that the two belong together, so two adjacent sections lose only
  // their outer markers and leave a]]><![CDATA[b.
  const Case cases[] = {
      {"<![CDATA[Tom & Jerry]]>", "Tom & Jerry"},
      {"<![CDATA[<![CDATA[nested]]>]]>", "nested"},
      {"<![CDATA[]]>", ""},
      {"<![CDATA[x]]", "<![CDATA[x]]"},
      {"word <![CDATA[x]]>", "word <![CDATA[x]]>"},
      {"<![CDATA[a]]> tail", "<![CDATA[a]]> tail"},
      {"<![CDATA[a]]><![CDATA[b]]>", "a]]><![CDATA[b"},
      {"<![CDATA[", "<![CDATA["},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_cdata(c.input), c.expected);
  }
}

TEST(DecodeCharRefsTest, DecodesReferencesEndingInSemicolonOnce) {
  // Decoding is a single pass, so &amp;amp; gives &amp; and not a bare ampersand. Zero, surrogates
  // and numbers past U+10FFFF become U+FFFD, and 0x80 to 0x9F follow HTML's replacement table,
  // where 0x80 is the euro sign.
  const Case cases[] = {
      {"Tom &amp; Jerry", "Tom & Jerry"},
      {"Tom &amp;amp; Jerry", "Tom &amp; Jerry"},
      {"a&nbsp;b", "a\xC2\xA0" "b"},
      {"&lt;p&gt;", "<p>"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#128512;", "\xF0\x9F\x98\x80"},
      {"&amp", "&amp"},
      {"&copy no semicolon", "&copy no semicolon"},
      {"&unknownname;", "&unknownname;"},
      {"&#;&#x;&#xZZ;", "&#;&#x;&#xZZ;"},
      {"&#0;", "\xEF\xBF\xBD"},
      {"&#xD800;", "\xEF\xBF\xBD"},
      {"&#x110000;", "\xEF\xBF\xBD"},
      {"&#99999999999999999999;", "\xEF\xBF\xBD"},
      {"&#x80;&#x9F;", "\xE2\x82\xAC\xC5\xB8"},
      {"&NotNestedGreaterGreater;", "\xE2\xAA\xA2\xCC\xB8"},
      {"&CounterClockwiseContourIntegral;", "\xE2\x88\xB3"},
      {"&&amp;;", "&&;"},
      {"&colon;&Tab;&NewLine;", ":\t\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(decode_char_refs(c.input), c.expected);
  }
}

TEST(CleanFeedTextTest, StripsTrimsDecodesAndTrimsAgain) {
  // Unwrapping comes before trimming, so two leading blanks are enough to keep the CDATA markers
  // in the text. The second trim is needed because &nbsp; turns into white space only once it is
  // decoded.
  const Case cases[] = {
      {"<![CDATA[ Tom &amp; Jerry ]]>", "Tom & Jerry"},
      {"  <![CDATA[ Tom &amp; Jerry ]]>", "<![CDATA[ Tom & Jerry ]]>"},
      {"\xE2\x80\x83 spaced \xC2\xA0", "spaced"},
      {"&nbsp;x&nbsp;", "x"},
      {"word <![CDATA[x]]>", "word <![CDATA[x]]>"},
      {"<b>bold</b> &amp; more", "<b>bold</b> & more"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_feed_text(c.input), c.expected);
  }
}

}  // namespace
}  // namespace brenk::rss
