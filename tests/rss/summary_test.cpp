// tests/rss/summary_test.cpp
#include <gtest/gtest.h>

#include <string>

#include "rss/detail/patterns.h"
#include "rss/feed.h"

namespace brenk::rss {
namespace {

struct Case {
  const char* input;
  const char* expected;
};

TEST(FeedSummaryTextTest, TurnsHtmlIntoParagraphedPlainText) {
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
      const auto searched = replace_all(pattern.re, input, [](std::string& out, const re2::StringPiece* m) {
        out += "[" + std::string(m[0].data(), m[0].size()) + "]";
      });
      const auto anchored = replace_at_starts(pattern.re, input, pattern.can_start, pattern.must_follow,
                                              [](std::string& out, std::string_view m) { out += "[" + std::string(m) + "]"; });
      EXPECT_EQ(anchored, searched);
    }
  }
}

TEST(FeedSummaryTextTest, StaysLinearOnHostileMarkup) {
  // Runs of a tag that never closes: a backtracking engine takes minutes
  // here; the linear one returns at once whatever the machine load.
  std::string hostile;
  while (hostile.size() < (64 << 10)) hostile += "<iframe data-embed-src=\"x ";
  EXPECT_EQ(promote_lazy_src(hostile), hostile);
  EXPECT_FALSE(feed_summary_text(hostile).empty());
  // Opening brackets that never close: every attempt from one of them would
  // scan to the end.
  EXPECT_EQ(feed_summary_text(std::string(256 << 10, '<') + ">"), "");
  EXPECT_EQ(feed_summary_text(std::string(256 << 10, '<')).size(), 256u << 10);
}

}  // namespace
}  // namespace brenk::rss
