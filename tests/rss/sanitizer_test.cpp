// tests/rss/sanitizer_test.cpp
// The sanitised HTML is inserted as markup into the application's page, so
// every output is checked the way the page would read it: parsed again by
// an HTML parser, it must hold nothing outside the allow-lists, and
// sanitising it again must change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rss/allow_list_check.h"
#include "rss/detail/sanitizer.h"
#include "rss/feed.h"

namespace brenk::rss::detail {
namespace {

// Runs awkward and ordinary markup through the sanitiser with the feed configuration and compares
// the output with exact strings, with the allow-list checker and with a second pass over itself. A
// refused input becomes a marker string, so a plain comparison shows the refusal instead of
// reading an empty result. The later tests set an estimate of nesting against the depth a real
// parse reaches, and then follow the nesting limit into the feed summaries.
std::string clean(std::string_view html) {
  auto out = sanitize_html(html, build_feed_sanitizer());
  return out ? *out : std::string("<too deep>");
}

using namespace std::literals;

// The input is a string_view because one payload has a null byte in its middle: the sv literal
// carries its length, where a plain char pointer would end at that byte.
struct Case {
  const char* name;
  std::string_view input;
  const char* expected;  // nullptr: only the properties are checked
};

// A handler's text may survive as escaped text or inside a quoted value, but not as an attribute.
// In "noembed text" the content is raw text, so the img comes out as &lt;img ...&gt;. In "noframes
// text" the element is closed before the img, which is therefore a real element: it stays and
// loses only its handler.
const Case kPayloads[] = {
    {"svg iframe text", "<svg><iframe>&lt;/iframe&gt;&lt;img src=x onerror=alert(1)&gt;",
     "&lt;/iframe&gt;&lt;img src=x onerror=alert(1)&gt;"},
    {"noembed text", "<noembed><img src=x onerror=alert(1)></noembed>", "&lt;img src=x onerror=alert(1)&gt;"},
    {"xmp text", "<xmp><img src=x onerror=alert(1)></xmp>", "&lt;img src=x onerror=alert(1)&gt;"},
    {"noframes text", "<noframes></noframes><img src=x onerror=alert(1)></noframes>", "<img src=\"x\">"},
    {"textarea text", "<textarea></textarea><img src=x onerror=alert(1)></textarea>", "<img src=\"x\">"},
    {"html iframe text", "<iframe src=\"https://ok.example/\"><img src=x onerror=alert(1)></iframe>",
     "<iframe src=\"https://ok.example/\"></iframe>"},
    {"noscript title", "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
     "<p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></p>"},
    {"math style", "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>", nullptr},
    {"math style closed", "<math><mtext><table><mglyph><style><!--</style><img title=\"--&gt;&lt;img src=1 onerror=alert(1)&gt;\">",
     nullptr},
    {"svg a", "<svg><a xlink:href=\"javascript:alert(1)\"><text x=\"20\" y=\"20\">XSS</text></a></svg>", "XSS"},
    {"math href", "<math href=\"javascript:alert(1)\">CLICKME</math>", "CLICKME"},
    {"svg script", "<svg><script>alert(1)</script><desc><script>alert(2)</script>d</desc></svg>", "d"},
    {"javascript plain", "<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript tab ref", "<a href=\"jav&#x09;ascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript newline", "<a href=\"jav&#x0A;ascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript blanks", "<a href=\" \t javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript control", "<a href=\"\x01javascript:alert(1)\">x</a>", nullptr},
    {"javascript colon ref", "<a href=\"javascript&colon;alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript capitals", "<a href=\"JaVaScRiPt:alert(1)\">x</a>", "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"javascript numeric", "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
     "<a rel=\"noopener noreferrer nofollow\">x</a>"},
    {"vbscript cite", "<blockquote cite=\"vbscript:msgbox(1)\">q</blockquote>", "<blockquote>q</blockquote>"},
    {"data iframe", "<iframe src=\"data:text/html,<script>alert(1)</script>\"></iframe>", "<iframe></iframe>"},
    {"srcdoc iframe", "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>", "<iframe></iframe>"},
    {"poster", "<video poster=\"javascript:alert(1)\" controls></video>", "<video controls=\"\"></video>"},
    {"relative and allowed", "<a href=\"/relative?x=1&amp;y=2\" target=\"_blank\" rel=\"opener\">r</a><img src=\"//cdn.example/a.png\"><a href=\"mailto:a@b.c\">m</a>",
     "<a href=\"/relative?x=1&amp;y=2\" target=\"_blank\" rel=\"noopener noreferrer nofollow\">r</a>"
     "<img src=\"//cdn.example/a.png\"><a href=\"mailto:a@b.c\" rel=\"noopener noreferrer nofollow\">m</a>"},
    {"events and style", "<p onclick=\"x()\" style=\"color:red\" class=\"c\" id=\"i\">t</p><img src=x onerror=alert(1)>",
     "<p class=\"c\">t</p><img src=\"x\">"},
    {"script and style", "<script>alert(1)</script><style>p{}</style>kept", "kept"},
    {"comments", "a<!-- hidden -->b<!-- no > inside -- c", "ab"},
    {"template", "<template><script>alert(1)</script><p>in template</p></template>", nullptr},
    {"quotes in attributes", "<p title='a\"b&lt;c&gt;d&amp;e&nbsp;f'>t</p>",
     "<p title=\"a&quot;b&lt;c&gt;d&amp;e&nbsp;f\">t</p>"},
    {"pre newline", "<pre>\n\nkept newline</pre>", "<pre>\n\nkept newline</pre>"},
    {"tables", "<table><tr><td>a<td>b</table>", "<table><tbody><tr><td>a</td><td>b</td></tr></tbody></table>"},
    {"unclosed", "<div><b>bold<i>both", "<div><b>bold<i>both</i></b></div>"},
    {"plaintext", "<plaintext><script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
    {"nested a", "<a href=\"/1\">one<a href=\"/2\">two</a></a>", nullptr},
    {"cdata in svg", "<svg><![CDATA[</svg><img src=x onerror=alert(1)>]]></svg>",
     "&lt;/svg&gt;&lt;img src=x onerror=alert(1)&gt;"},
    {"null bytes", "<a href=\"java\0script:alert(1)\">x</a>"sv, nullptr},
    {"escapes at the edges of a text", "&lt;&amp;&gt;\"x\"&nbsp;", "&lt;&amp;&gt;\"x\"&nbsp;"},
    {"escapes side by side", "a&nbsp;&nbsp;<b>&amp;&amp;&lt;&lt;</b>\xC2\xA9\xC2\xA0\xC3\xA9",
     "a&nbsp;&nbsp;<b>&amp;&amp;&lt;&lt;</b>\xC2\xA9&nbsp;\xC3\xA9"},
    {"escapes at the edges of a value", "<p title='\"&lt;x&gt;&nbsp;'>t</p><p title=\"&amp;\">u</p>",
     "<p title=\"&quot;&lt;x&gt;&nbsp;\">t</p><p title=\"&amp;\">u</p>"},
    {"same tag again after an unknown one", "<b>1</b><x-y>2</x-y><b>3</b><img src=a><img src=b>",
     "<b>1</b>2<b>3</b><img src=\"a\"><img src=\"b\">"},
};

TEST(SanitizerTest, OutputsOnlyWhatTheAllowListsAllowAndIsStable) {
  for (const auto& c : kPayloads) {
    SCOPED_TRACE(c.name);
    const std::string out = clean(c.input);
    // Comparing with an empty list, rather than asking whether the list is empty, makes a failure
    // print the violations themselves.
    EXPECT_EQ(allow_list_violations(out), std::vector<std::string>{}) << out;
    // A difference here would mean that the written markup parses into another tree than the one
    // that was filtered, which is how something hidden in a text or an attribute could turn into
    // an element in the page.
    EXPECT_EQ(clean(out), out);
    // The closing bracket is part of the search on purpose: escaped output reads
    // onerror=alert(1)&gt; and does not match, while a handler left at the end of a tag does.
    EXPECT_EQ(out.find("onerror=alert(1)>"), std::string::npos) << out;
    if (c.expected != nullptr) {
      EXPECT_EQ(out, c.expected);
    }
  }
}

// The expected text is what remains of four places: "go" from the button, "o" from the object, "c"
// from the custom element and the final "t".
TEST(SanitizerTest, DropsElementsOutsideTheListButKeepsTheirText) {
  EXPECT_EQ(clean("<form action=\"/x\"><input name=q><button>go</button></form><object data=\"x\">o</object>"
                  "<embed src=\"x\"><base href=\"https://evil/\"><meta http-equiv=\"refresh\" content=\"0\">"
                  "<link rel=\"stylesheet\" href=\"x\"><custom-el>c</custom-el>t"),
            "goo" "ct");
}

TEST(SanitizerTest, KeepsEveryElementOfALargeItem) {
  // Tens of megabytes of parser memory: the parse's heap goes past its
  // first chunks into mapped ones.
  std::string html, expected;
  // The paragraphs are left open in the input. Each new p start tag closes the one before it, so
  // the parser builds 60000 siblings and not 60000 levels, and the expected text has an end tag
  // for each.
  for (int i = 0; i < 60000; ++i) {
    html += "<p>" + std::to_string(i);
    expected += "<p>" + std::to_string(i) + "</p>";
  }
  EXPECT_EQ(clean(html), expected);
  // The div start tag closes the last open paragraph, so the div follows as a sibling. The link
  // shows that filtering still works behind so many elements: href and onclick go, and rel is
  // added.
  EXPECT_EQ(clean(html + "<div><a href=\"javascript:x\" onclick=\"x\">end</a></div>"),
            expected + "<div><a rel=\"noopener noreferrer nofollow\">end</a></div>");
}

// The counts pin the configured lists, so adding or removing a single tag or URL scheme fails here
// until the number is changed as well.
TEST(SanitizerTest, FollowsTheConfiguredLists) {
  const auto config = build_feed_sanitizer();
  EXPECT_EQ(config.tags.size(), 79u);
  EXPECT_EQ(config.url_schemes.size(), 25u);
  // Two sets compare only if they have the same type, comparator included, so the expected sets
  // have to name std::less<> just as the configuration does.
  EXPECT_EQ(config.generic_attributes, (std::set<std::string, std::less<>>{"class", "lang", "title"}));
  EXPECT_EQ(config.tag_attributes.at("iframe"),
            (std::set<std::string, std::less<>>{"allow", "allowfullscreen", "frameborder", "loading", "src", "title"}));
  EXPECT_EQ(config.tag_attributes.at("img"),
            (std::set<std::string, std::less<>>{"align", "alt", "height", "loading", "src", "width"}));
  EXPECT_EQ(config.link_rel, "noopener noreferrer nofollow");
}

// A count of zero or less gives an empty string.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The guarantee tested is one-sided. Where the real parse goes deeper than the limit, the guard
// must say so; where it does not, the guard may answer either way.
TEST(NestingGuardTest, NeverUnderestimatesWhatTheParserBuilds) {
  // A small limit lets short inputs cross it. In "nested tables", for example, 40 repeats make
  // about 160 levels, as the parser puts a tbody between each table and its row.
  constexpr std::size_t kLimit = 64;
  struct Shape {
    const char* name;
    std::string html;
  };
  // These are shapes where counting start tags against end tags goes wrong. An end tag inside a
  // comment, a textarea or a script closes nothing, so "comment hides end tag" leaves 100 divs
  // open. Open formatting elements are built again in each new paragraph, and a slash that closes
  // a path in SVG does not close an HTML div.
  const Shape shapes[] = {
      {"nested divs", repeat("<div>", 100)},
      {"closed divs", repeat("<div>x</div>", 500)},
      {"unclosed paragraphs", repeat("<p>para", 500)},
      {"unclosed list items", "<ul>" + repeat("<li>item", 500) + "</ul>"},
      {"unclosed definitions", "<dl>" + repeat("<dt>t<dd>d", 300) + "</dl>"},
      {"unclosed rows", "<table>" + repeat("<tr><td>a<td>b", 300) + "</table>"},
      {"nested tables", repeat("<table><tr><td>", 40)},
      {"span then block end", repeat("<span><div></span>", 60)},
      {"comment hides end tag", repeat("<div><!--</div>-->", 100)},
      {"raw text hides end tag", repeat("<div><textarea></div></textarea>", 100)},
      {"script escapes hide end tag", repeat("<div><script><!--<script></script></div></script>", 100)},
      {"formatting reopened", repeat("<b id=1><i id=2><u id=3>", 30) + repeat("<p>x", 20)},
      {"formatting alike", repeat("<b>", 200) + repeat("<p>x", 20)},
      {"svg integration", "<svg><foreignObject>" + repeat("<x/>", 100)},
      {"svg breakout", "<svg>" + repeat("<div/>", 100)},
      {"svg self closing", "<svg>" + repeat("<path/>", 500) + "</svg>"},
      {"svg title", "<svg><title>" + repeat("<div>", 100)},
      {"math text", "<math><mi>" + repeat("<span>", 100)},
      {"annotation", "<math><annotation-xml encoding=\"text/html\">" + repeat("<div/>", 100)},
      {"form removal", repeat("<form><div><div></form>", 50)},
      {"phantom cells", repeat("<td><span><span><td>", 60)},
      {"phantom rows", "<table></table>" + repeat("<td><rt></td>", 100)},
      {"select", "<select>" + repeat("<option><span>", 200)},
      {"headings", repeat("<h1>a<h2>b", 200)},
      {"buttons", repeat("<button>", 100)},
      {"unknown nested", repeat("<x-a>", 100)},
      {"close tags of nothing", repeat("<span>", 50) + repeat("</x>", 100) + repeat("<span>", 50)},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::size_t real = parsed_depth(shape.html);
    const bool flagged = may_nest_deeper_than(shape.html, kLimit);
    if (real > kLimit) {
      EXPECT_TRUE(flagged) << "parser depth " << real;
    }
  }
}

// The other side of the guard: with the limit used for real feeds, ordinary markup has to pass. An
// estimate that took unclosed paragraphs or list items for nested ones would count 2000 levels
// here and fail.
TEST(NestingGuardTest, LetsTypicalFeedHtmlThrough) {
  const std::string typical[] = {
      repeat("<p>para", 2000),
      "<ul>" + repeat("<li>item", 2000) + "</ul>",
      "<table>" + repeat("<tr><td>a<td>b", 1000) + "</table>",
      repeat("<p>A <b>bold</b> and <a href=\"/x\">link</a>.</p>", 2000),
      "<svg>" + repeat("<path d=\"M0 0\"/>", 2000) + "</svg>",
      repeat("<div>", 500) + repeat("</div>", 500),
  };
  for (const auto& html : typical) {
    // The inputs are thousands of characters long, so the trace shows just their beginning.
    SCOPED_TRACE(html.substr(0, 40));
    EXPECT_FALSE(may_nest_deeper_than(html, kMaxNesting));
    EXPECT_NE(clean(html), "<too deep>");
  }
}

TEST(NestingGuardTest, GivesNoHtmlForItemsThatNestTooDeep) {
  EXPECT_EQ(feed_summary_html(repeat("<div>", 100000) + "x"), "");
  // The plain-text summary still yields its text at a depth where the HTML summary is refused.
  EXPECT_EQ(feed_summary_text(repeat("<div>", 1000) + "x"), "x");
  // No text is needed here: an accepted input would come back as div elements, so an empty result
  // means refusal. Together with the next check this puts the limit between 400 and 600 open divs.
  EXPECT_EQ(feed_summary_html(repeat("<div>", 600)), "");
  EXPECT_NE(feed_summary_html(repeat("<div>", 400) + "x"), "");
}

}  // namespace
}  // namespace brenk::rss::detail
