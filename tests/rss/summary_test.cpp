// tests/rss/summary_test.cpp
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "rss/detail/patterns.h"
#include "rss/feed.h"
#include "support/utf8.h"

namespace brenk::rss {
namespace {

// Checks how the HTML of a feed item becomes a plain-text or an HTML summary, partly with tables
// of expected results and partly by setting two implementations against each other. The
// hand-written scans and the lazy-source rewriting are compared with plain runs of the compiled
// patterns, over chosen inputs, random strings from a fixed seed and code points placed in the
// slots of a tag. The patterns act as the reference, so a change to one of them needs the same
// change in its scan.
struct Case {
  const char* input;
  const char* expected;
};

TEST(FeedSummaryTextTest, TurnsHtmlIntoParagraphedPlainText) {
  // Line breaks and closing block tags turn into a newline, other tags into a space, and the ends
  // are trimmed. In "One\n Two" the newline comes from </p> and the space from the <p> after it. A
  // br with an attribute, or with a blank after its slash, counts as an ordinary tag and gives
  // just a space.
  const Case cases[] = {
      {"", ""},
      {"<p>One</p><p>Two</p>", "One\n Two"},
      {"line one<BR />line two", "line one\nline two"},
      {"line one< br />line two", "line one\nline two"},
      {"line one< br/ >line two", "line one line two"},
      {"line one<br class=\"x\">line two", "line one line two"},
      {"a\n\n\n\n\nb", "a\n\nb"},
      {"a\n\nb", "a\n\nb"},
      {"a \t \t b", "a b"},
      {"a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"say <b>word</b> now", "say word now"},
      {"&lt;p&gt;escaped&lt;/p&gt;", "escaped"},
      {"<![CDATA[<p>wrapped</p>]]>", "wrapped"},
      {"x <!-- no closing bracket inside --> y", "x y"},
      {"<h2>Head</h2><div>Body</div><ul><li>A</li><li>B</li></ul>", "Head\n Body\n A\n B"},
      {"a &amp;amp; b", "a &amp; b"},
      {"tag across\n<a\nhref='x'>lines</a>", "tag across\n lines"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(feed_summary_text(c.input), c.expected);
  }
}

TEST(PromoteLazySrcTest, RewritesLazyAttributesOfIframeAndSourceOnly) {
  // On a source element both lazy attributes become src, in the order they were written. The
  // rewriting does not remove the duplicate; an HTML parser keeps the first attribute of a name,
  // and the sanitiser cases further down show the outcome. A longer tag name such as iframes must
  // not match.
  const Case cases[] = {
      {"<iframe data-embed-src=\"https://v/1\" allowfullscreen></iframe>",
       "<iframe src=\"https://v/1\" allowfullscreen></iframe>"},
      {"<IFRAME\ndata-embed-src=https://v/2 width=1>", "<IFRAME src=https://v/2 width=1>"},
      {"<iframe data-embed-src='https://v/3'>", "<iframe src='https://v/3'>"},
      {"<source data-video-src=\"a.mp4\" data-src=\"b.mp4\">", "<source src=\"a.mp4\" src=\"b.mp4\">"},
      {"<source data-src=\"b.mp4\" data-video-src=\"a.mp4\">", "<source src=\"b.mp4\" src=\"a.mp4\">"},
      {"<img data-src=\"x.png\">", "<img data-src=\"x.png\">"},
      {"<video data-video-src=\"x.mp4\">", "<video data-video-src=\"x.mp4\">"},
      {"<iframes data-embed-src=\"x\">", "<iframes data-embed-src=\"x\">"},
      {"<iframe\xC2\xA0" "data-embed-src=\"x\">", "<iframe src=\"x\">"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(promote_lazy_src(c.input), c.expected);
  }
}

// The rewriting has to come before the sanitiser, which drops the lazy attributes: an img keeps
// neither data-src nor a src, because its attribute is not promoted. Of two promoted sources the
// one written first wins.
TEST(FeedSummaryHtmlTest, KeepsEmbeddedPlayersThroughTheSanitiser) {
  const Case cases[] = {
      {"", ""},
      {"<iframe width=\"560\" height=\"315\" data-embed-src=\"https://www.youtube.com/embed/x\" frameborder=\"0\" "
       "allowfullscreen></iframe>",
       "<iframe src=\"https://www.youtube.com/embed/x\" frameborder=\"0\" allowfullscreen=\"\"></iframe>"},
      {"<iframe data-embed-src=https://v/2></iframe>", "<iframe src=\"https://v/2\"></iframe>"},
      {"<video><source data-video-src=\"a.mp4\" data-src=\"b.mp4\"></video>",
       "<video><source src=\"a.mp4\"></video>"},
      {"<video><source data-src=\"b.mp4\" data-video-src=\"a.mp4\"></video>",
       "<video><source src=\"b.mp4\"></video>"},
      {"<img data-src=\"x.png\" alt=\"x\">", "<img alt=\"x\">"},
      {"&lt;p&gt;escaped &amp;amp; once&lt;/p&gt;", "<p>escaped &amp; once</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(feed_summary_html(c.input), c.expected);
  }
}

TEST(ReplaceAtStartsTest, FindsTheSameMatchesAsASearch) {
  using namespace detail;
  const char* inputs[] = {"<>", "<<a>", "a < br >b", "<br", "<br/><BR>< /p>", "< / p>", "<\n br\t/>x</h7></h6>",
                          "x<p>y</p><>z<", "a\n\n\n\nb\n\nc \t\x0B d", "<<<>>>", "", ">", "<a\nb>", "\n\n\n"};
  // can_start must accept every byte a match can begin with, or the anchored run would miss
  // matches that the search finds. must_follow names a byte the match cannot do without, here the
  // closing bracket; the white-space pattern has none and passes '\0'.
  struct Pattern {
    const RE2& re;
    bool (*can_start)(char);
    char must_follow;
  };
  const Pattern patterns[] = {
      {html_break_regex(), [](char c) { return c == '<'; }, '>'},
      {html_tag_regex(), [](char c) { return c == '<'; }, '>'},
      {whitespace_regex(), [](char c) { return std::string_view(" \t\x0B\f\r\n").find(c) != std::string_view::npos; },
       '\0'},
  };
  for (const auto& pattern : patterns) {
    for (const char* input : inputs) {
      SCOPED_TRACE(std::string(pattern.re.pattern()) + " on " + input);
      // Each match is put in brackets, so the comparison covers where every match begins and ends,
      // and two short matches in place of one long one would show.
      const auto searched = replace_all(pattern.re, input, [](std::string& out, const re2::StringPiece* m) {
        out += "[" + std::string(m[0].data(), m[0].size()) + "]";
      });
      const auto anchored = replace_at_starts(pattern.re, input, pattern.can_start, pattern.must_follow,
                                              [](std::string& out, std::string_view m) { out += "[" + std::string(m) + "]"; });
      EXPECT_EQ(anchored, searched);
    }
  }
}

// The hand-written scans of the summary against the compiled patterns they
// stand for, replacing every match the way the summary does.
std::string by_pattern(const RE2& re, std::string_view text) {
  return detail::replace_all(re, text, [&re](std::string& out, const re2::StringPiece* m) {
    // The pattern is recognised by its address, so callers must pass the very object the detail
    // accessors return; any other RE2 ends up in the white-space branch. There a run holding a
    // newline becomes a blank line and another run one space: "\n\n\n\n" gives "\n\n", and " \t "
    // gives " ".
    if (&re == &detail::html_break_regex()) out += '\n';
    else if (&re == &detail::html_tag_regex()) out += ' ';
    else out += std::string_view(m[0].data(), m[0].size()).find('\n') != std::string_view::npos ? "\n\n" : " ";
  });
}

// The whole summary is compared for any bytes, malformed ones included. The three scans are then
// compared one by one, so that a failure points at the scan that differs, but only for valid
// UTF-8.
void expect_scans_match_patterns(std::string_view text) {
  using namespace detail;
  // Text that is not well-formed UTF-8 never reaches the scans.
  EXPECT_EQ(summary_text_of_prepared(text), summary_text_by_patterns(text));
  if (!is_valid_utf8(text)) return;
  EXPECT_EQ(replace_breaks(text), by_pattern(html_break_regex(), text));
  EXPECT_EQ(replace_tags(text), by_pattern(html_tag_regex(), text));
  EXPECT_EQ(collapse_white_space(text), by_pattern(whitespace_regex(), text));
}

// Encodes one code point as UTF-8: U+00A0 becomes C2 A0, and U+3000 becomes E3 80 80. Nothing is
// refused, so a surrogate would give malformed bytes; the callers use ranges without surrogates.
std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(SummaryScanTest, FindsThePatternsMatches) {
  // Near misses stand beside the matches: a doubled slash, h0, h7 and h66, a zero-width space that
  // is not white space, and stray bytes that are not UTF-8.
  const char* inputs[] = {"<>", "<<a>", "a < br >b", "<br", "<br/><BR>< /p>", "< / p>", "<\n br\t/>x</h7></h6>",
                          "x<p>y</p><>z<", "a\n\n\n\nb\n\nc \t\x0B d", "<<<>>>", "", ">", "<a\nb>", "\n\n\n",
                          "<br//>", "<br/ >", "</DIV  >", "</Li>", "</h1\xE3\x80\x80>", "<\xC2\xA0" "br>", "<\xFF>\xC2 <br>",
                          "<\xC2\x85/p>", "<\xE2\x80\x8B" "br>", "</h0></h6/></h66>", "< \xE1\x9A\x80\xE2\x80\xAF br \xE2\x81\x9F>",
                          "<br\xC5\xBF>", "\r\n\r\n\r\n", "\n\n\n \n\n\n", "<a <br> b>", "<p>x</p>\n\n\n\n<p>y"};
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    expect_scans_match_patterns(input);
  }
  // Texts pieced together at random from the characters the patterns care about.
  const char* pieces[] = {"<", ">", "/", " ", "\n", "\t", "\x0B", "\f", "\r", "br", "BR", "p", "P", "div", "Li",
                          "h3", "h7", "x", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\x8B", "\xE2\x80\xA8",
                          "\xC5\xBF", "&", "\xC3\xA9"};
  // The fixed seed makes every run build the same texts. The first has 12345 % 24 = 9 pieces.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(seed % 24);
    for (int k = 0; k < length; ++k) {
      // Unsigned arithmetic wraps at 32 bits by definition. The index is taken from the upper half
      // because the low bits of such a generator repeat after few steps.
      seed = seed * 1103515245u + 12345u;
      text += pieces[(seed >> 16) % std::size(pieces)];
    }
    // This step must stay outside the inner loop. When seed % 24 is 0 the inner loop does not run,
    // and without a step here the seed would stand still and every later round would test the
    // empty string.
    seed = seed * 1103515245u + 12345u;
    SCOPED_TRACE(text);
    expect_scans_match_patterns(text);
    // One failing text is enough; thousands of further reports would bury it.
    if (HasFailure()) break;
  }
}

// Hands `check` every code point below U+3100 (Latin, Greek, Cyrillic, the
// Kelvin sign, the long s, ...) and from U+FF00 to U+FFFF, then every 257th
// above; stops at the first it refuses.
template <class Check>
void for_sampled_code_points(Check check) {
  // The first range ends below the surrogates and the next starts above them, so each code point
  // handed out has a valid UTF-8 form.
  for (char32_t c = 0; c < 0x3100; ++c) {
    if (!check(c)) return;
  }
  for (char32_t c = 0xFF00; c < 0x10000; ++c) {
    if (!check(c)) return;
  }
  // The step is 0x101 and not 0x100, so the low byte changes from sample to sample too. That gives
  // 4081 code points up to U+10FFFF.
  for (char32_t c = 0x10000; c <= 0x10FFFF; c += 0x101) {
    if (!check(c)) return;
  }
}

TEST(SummaryScanTest, TreatsEveryCodePointAsThePatternsDo) {
  // Each slot of a break or a tag holds every code point in turn: white
  // space, letters and their case partners (the Kelvin sign, the long s,
  // ...) must count exactly as the compiled patterns count them.
  const char* templates[][2] = {{"<", "br>"}, {"<b", ">"}, {"</", ">"}, {"</d", "v>"}, {"</h", ">"}, {"<br", ">"},
                                {"<", ">"}, {"a", "b"}};
  auto check = [&](char32_t c) {
    // The code point fills the gap between the two halves. With U+00A0, the first template gives a
    // bracket, a no-break space and "br>", which must be a line break for the scan exactly when it
    // is one for the pattern.
    for (const auto& t : templates) {
      const std::string text = t[0] + utf8(c) + t[1];
      if (detail::replace_breaks(text) != by_pattern(detail::html_break_regex(), text) ||
          detail::replace_tags(text) != by_pattern(detail::html_tag_regex(), text) ||
          detail::collapse_white_space(text) != by_pattern(detail::whitespace_regex(), text)) {
        // The code point is reported as a hex number, since many of them are invisible or cannot
        // be printed.
        ADD_FAILURE() << "code point U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << t[0] << "_" << t[1];
        return false;
      }
    }
    return true;
  };
  for_sampled_code_points(check);
}

TEST(PromoteLazySrcTest, SkipsOnlyPassesThatCannotMatch) {
  // Every code point in each letter's slot of both tag names: the passes
  // that are skipped must be exactly those that would not have matched.
  auto promote = [](std::string& out, const re2::StringPiece* m) {
    // The groups leave out the attribute's name and the white space before it, which is why a
    // newline or no-break space there comes out as a plain space.
    out.append(m[1].data(), m[1].size());
    out.append(" src=");
    out.append(m[2].data(), m[2].size());
    out.append(m[3].data(), m[3].size());
  };
  auto every_pass = [&](std::string_view html) {
    // All three passes run without any condition, each on the text the one before it left. This is
    // the result that the skipping version has to reproduce.
    std::string text = detail::replace_all(detail::iframe_embed_src_regex(), html, promote);
    text = detail::replace_all(detail::source_video_src_regex(), text, promote);
    return detail::replace_all(detail::source_data_src_regex(), text, promote);
  };
  auto check = [&](char32_t c) {
    for (const std::string name : {"iframe", "source"}) {
      for (std::size_t k = 0; k < name.size(); ++k) {
        // The text carries all three lazy attributes, so either tag name gives a pass something to
        // rewrite. When the code point is the slot's own letter the name is intact, which covers
        // the matching case along with the broken ones.
        const std::string text = "x<" + name.substr(0, k) + utf8(c) + name.substr(k + 1) +
                                 " data-embed-src=\"a\" data-video-src=b data-src='c'>y";
        if (promote_lazy_src(text) != every_pass(text)) {
          ADD_FAILURE() << "code point U+" << std::hex << static_cast<std::uint32_t>(c) << " in " << name << " at " << k;
          return false;
        }
      }
    }
    return true;
  };
  for_sampled_code_points(check);
  EXPECT_EQ(promote_lazy_src("<\xC5\xBFource data-src=x>"), "<\xC5\xBFource src=x>");  // the long s folds to s
  EXPECT_EQ(promote_lazy_src("<sourc data-src=x><iframes data-embed-src=y>"),
            "<sourc data-src=x><iframes data-embed-src=y>");
}

TEST(FeedSummaryTextTest, StaysLinearOnHostileMarkup) {
  // Runs of a tag that never closes: a backtracking engine takes minutes
  // here; the linear one returns at once whatever the machine load.
  std::string hostile;
  while (hostile.size() < (64 << 10)) hostile += "<iframe data-embed-src=\"x ";
  // No bracket ever closes, so there is no complete tag to rewrite and the text must come back
  // unchanged.
  EXPECT_EQ(promote_lazy_src(hostile), hostile);
  EXPECT_FALSE(feed_summary_text(hostile).empty());
  // Opening brackets that never close: every attempt from one of them would
  // scan to the end.
  EXPECT_EQ(feed_summary_text(std::string(256 << 10, '<') + ">"), "");
  // Without a closing bracket there is no tag, so all 262144 characters stay as text, whereas the
  // single '>' in the check above lets the whole run vanish.
  EXPECT_EQ(feed_summary_text(std::string(256 << 10, '<')).size(), 256u << 10);
}

}  // namespace
}  // namespace brenk::rss
