// tests/rss/feed_xml_test.cpp
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rss/feed.h"

namespace brenk::rss {
namespace {

}  // namespace

// Tests parse_feed_xml, which turns a feed definition and XML text into a title and a sorted list
// of cleaned items. Small documents are built from strings and larger ones read from fixture
// files; parse_ok runs the parser and turns an error into a test failure, while tests about errors
// call the parser directly. Items are compared whole, and PrintTo makes a mismatch readable. It
// stands outside the unnamed namespace because GoogleTest finds it by argument-dependent lookup in
// the namespace of FeedItem.
void PrintTo(const FeedItem& item, std::ostream* os) {
  *os << "{title: \"" << item.title << "\", link: \"" << item.link << "\", publishedAt: "
      << item.published_at.value_or("null") << ", summary: \"" << item.summary << "\", rawSummary: \""
      << item.raw_summary << "\", author: " << item.author.value_or("null") << "}";
}

namespace {

// The label and the address both reach the results: the label stands in for a missing channel
// title, and the address is the base for relative links, so /news/1 becomes a link on
// forum.example.com.
FeedDefinition news_feed() {
  return {"news", "News & Announcements", "https://forum.example.com/forum/32-news-and-announcements.xml/",
          FeedKind::News};
}

// Puts 14 bytes in front of the body. Tests that expect byte positions in a message write out
// their whole document instead.
std::string channel(const std::string& body) { return "<rss><channel>" + body + "</channel></rss>"; }

// Binary mode keeps line ends as they are in the file, which matters because summaries are
// compared to the newline. A file that cannot be opened fails the test by name and yields an empty
// string.
std::string fixture(const char* name) {
  std::ifstream file(std::string(BRENK_RSS_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(file) << name;
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The check is not fatal: after an error the caller goes on with an empty FeedResult. Callers
// therefore assert the number of items before they index into them.
FeedResult parse_ok(const std::string& xml) {
  auto result = parse_feed_xml(news_feed(), xml);
  EXPECT_TRUE(result) << result.error().message;
  return result ? *result : FeedResult{};
}

std::vector<std::string> titles(const FeedResult& result) {
  std::vector<std::string> out;
  for (const auto& item : result.items) out.push_back(item.title);
  return out;
}

// Blank titles are passed over, and titles inside an item do not count, but an image title or a
// prefixed one such as media:title does. Only when none has text does the label take over.
TEST(ParseFeedXmlTest, ChannelTitleFallsBackToTheLabelAndTakesTheFirstNonEmptyTitle) {
  struct Case {
    std::string xml;
    const char* title;
  };
  // The channel title is decoded once, so a doubly escaped ampersand keeps one level of escaping.
  // Item titles in the next test lose both levels.
  const Case cases[] = {
      {channel("<title>  </title><item><title>In item</title></item>"), "News & Announcements"},
      {channel("<title></title><image><title>Image title</title></image>"), "Image title"},
      {channel("<title>Chan</title><image><title>Image title</title></image>"), "Chan"},
      {channel("<title>A &amp;amp; B</title>"), "A &amp; B"},
      {channel("<title/><media:title>Prefixed</media:title>"), "Prefixed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(parse_ok(c.xml).title, c.title);
  }
}

// A later value replaces an earlier one even when it is empty: an empty title element clears the
// title, and an empty dc:creator clears the author. A self-closing title has no such effect and
// the earlier text stays. Dates differ: dc:date fills in for a pubDate that does not parse, but a
// good pubDate wins over a dc:date that follows it.
TEST(ParseFeedXmlTest, FieldsTakeTheLastOccurrence) {
  struct Case {
    std::string item;
    FeedItem expected;
  };
  const Case cases[] = {
      {"<title>One</title><link>https://e.com/1</link><author>Ann</author><dc:creator>Bob</dc:creator>",
       {"One", "https://e.com/1", std::nullopt, "", "", "Bob"}},
      {"<title>One</title><author>Ann</author><dc:creator></dc:creator>",
       {"One", "", std::nullopt, "", "", std::nullopt}},
      {"<title>First</title><link>https://e.com/x</link><title></title>",
       {"", "https://e.com/x", std::nullopt, "", "", std::nullopt}},
      {"<title>Kept</title><title/>", {"Kept", "", std::nullopt, "", "", std::nullopt}},
      {"<title>T</title><pubDate>garbage</pubDate><dc:date>2025-06-10T10:00:00Z</dc:date>",
       {"T", "", "2025-06-10T10:00:00+00:00", "", "", std::nullopt}},
      {"<title>T</title><pubDate>Tue, 10 Jun 2025 15:30:00 +0200</pubDate><dc:date>2020-01-01T00:00:00Z</dc:date>",
       {"T", "", "2025-06-10T13:30:00+00:00", "", "", std::nullopt}},
      {"<title><![CDATA[Tom & Jerry]]></title>", {"Tom & Jerry", "", std::nullopt, "", "", std::nullopt}},
      {"<title>Tom &amp;amp; Jerry</title>", {"Tom & Jerry", "", std::nullopt, "", "", std::nullopt}},
      {"<title>word <![CDATA[x]]></title>", {"word <![CDATA[x]]>", "", std::nullopt, "", "", std::nullopt}},
      {"<title>A <b>bold</b> title</title>", {"A <b>bold</b> title", "", std::nullopt, "", "", std::nullopt}},
      {"<title>a&nbsp;b</title>", {"a\xC2\xA0" "b", "", std::nullopt, "", "", std::nullopt}},
      {"<link>/news/1</link>",
       {"", "https://forum.example.com/news/1", std::nullopt, "", "", std::nullopt}},
      {"<link>HTTPS://EXAMPLE.COM</link>", {"", "https://example.com/", std::nullopt, "", "", std::nullopt}},
      {"<link>https://exa mple.com/</link>", {"", "https://exa mple.com/", std::nullopt, "", "", std::nullopt}},
      {"<description><![CDATA[<p>Hi <b>there</b></p>]]></description>",
       {"", "", std::nullopt, "Hi there", "<p>Hi <b>there</b></p>", std::nullopt}},
      {"<description>&lt;p&gt;escaped once&lt;/p&gt;</description>",
       {"", "", std::nullopt, "escaped once", "<p>escaped once</p>", std::nullopt}},
      {"<description>&amp;lt;p&amp;gt;escaped twice&amp;lt;/p&amp;gt;</description>",
       {"", "", std::nullopt, "escaped twice", "<p>escaped twice</p>", std::nullopt}},
      {"<description>desc</description><content:encoded><![CDATA[<p>content</p>]]></content:encoded>",
       {"", "", std::nullopt, "content", "<p>content</p>", std::nullopt}},
      {"<description>desc</description><content:encoded> <![CDATA[ ]]> </content:encoded>",
       {"", "", std::nullopt, "desc", "desc", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item);
    const auto result = parse_ok(channel("<item>" + c.item + "</item>"));
    ASSERT_EQ(result.items.size(), 1u);
    // Comparing whole items also shows that the fields a case leaves out stay empty or null.
    EXPECT_EQ(result.items[0], c.expected);
  }
}

// An item needs a title, a link or some visible summary text. A lone image has no text and white
// space counts as nothing, so of these four items only the one with a link is left.
TEST(ParseFeedXmlTest, DropsItemsWithNothingToShow) {
  const auto result = parse_ok(channel(
      "<item><description><![CDATA[<img src=\"https://e.com/a.png\">]]></description></item>"
      "<item><title> </title><link> </link></item>"
      "<item/>"
      "<item><link>https://e.com/kept</link></item>"));
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].link, "https://e.com/kept");
}

// Dates are compared as instants: 12:00 at +02:00 equals 10:00Z, so the two newest items tie and
// keep their document order, though their titles would sort the other way. Undated items come
// last, where "a" goes before "a undated".
TEST(ParseFeedXmlTest, SortsDatedNewestFirstThenUndatedByTitle) {
  const auto result = parse_ok(channel(
      "<item><title>b undated</title></item>"
      "<item><title>older</title><pubDate>Mon, 09 Jun 2025 10:00:00 +0000</pubDate></item>"
      "<item><title>a undated</title></item>"
      "<item><title>newer</title><dc:date>2025-06-10T10:00:00.000000001Z</dc:date></item>"
      "<item><title>newest-tie-1</title><dc:date>2025-06-11T10:00:00Z</dc:date></item>"
      "<item><title>newest-tie-0</title><dc:date>2025-06-11T12:00:00+02:00</dc:date></item>"
      "<item><title>a</title></item>"));
  EXPECT_EQ(titles(result), (std::vector<std::string>{"newest-tie-1", "newest-tie-0", "newer", "older", "a",
                                                      "a undated", "b undated"}));
}

TEST(ParseFeedXmlTest, AnItemStartInsideAnItemDropsTheFirst) {
  const auto result = parse_ok(channel(
      "<item><title>Outer</title><item><title>Inner</title></item><title>Between</title></item>"));
  EXPECT_EQ(titles(result), (std::vector<std::string>{"Inner"}));
  // The inner end tag closes the only item being read, so the title after it is taken as the
  // channel's.
  EXPECT_EQ(result.title, "Between");
}

// An error inside a field names that field; one between fields is reported as a failure of the XML
// as a whole. Invalid UTF-8 in a tag name has a message of its own.
TEST(ParseFeedXmlTest, ReportsTheReaderAndFieldFailures) {
  struct Case {
    std::string xml;
    const char* error;
  };
  // Positions count bytes from zero. In the second case the three opening tags take 20 bytes and
  // the title element 16, so the wrong end tag is at 36.
  const Case cases[] = {
      {"<rss><channel><item><description>cut off",
       "Failed to read RSS field description: unexpected end of document before </description>"},
      {"<rss><channel><item><title>x</title></channel>",
       "Failed to parse RSS XML: end tag </channel> at byte 36 does not match the open start tag <item>"},
      {"<rss><item><description><p>unclosed<br></p></description></item></rss>",
       "Failed to read RSS field description: end tag </p> at byte 39 does not match the open start tag <br>"},
      {"<rss><dc:creator>x</dc:creator></rss >< x>",
       "Failed to parse RSS XML: invalid character after '<' at byte 39"},
      {"<rss><item><t\xFFitle>x</t\xFFitle></item></rss>",
       "Invalid UTF-8 in RSS feed: invalid byte in a tag name at byte 13"},
      {"<rss><item><title>bad \xC3 byte</title></item></rss>",
       "Failed to read RSS field title: invalid UTF-8 at byte 22"},
      {"not a feed at all", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    auto result = parse_feed_xml(news_feed(), c.xml);
    // An empty error text marks the one case that must succeed.
    if (c.error[0] == '\0') {
      // Plain text is a document without elements: the label and no items.
      ASSERT_TRUE(result);
      EXPECT_TRUE(result->items.empty());
      continue;
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

// Entities declared in the document type, internal or external, are not looked up, so their
// references stay in the title as text. nbsp is known without a declaration and still becomes
// U+00A0.
TEST(ParseFeedXmlTest, LeavesReferencesOfADocumentTypeUnexpanded) {
  const auto result = parse_ok(
      "<!DOCTYPE rss [<!ENTITY boom \"BOOM\"><!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" +
      channel("<item><title>&boom;&xxe;&nbsp;x</title></item>"));
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].title, "&boom;&xxe;\xC2\xA0x");
}

TEST(ParseFeedXmlTest, KeepsEveryItemOfALargeFeed) {
  std::string items;
  for (int i = 0; i < 500; ++i) items += "<item><title>Item " + std::to_string(i) + "</title></item>";
  EXPECT_EQ(parse_ok(channel(items)).items.size(), 500u);
}

TEST(ParseFeedXmlTest, SharesOutTheCleaningWithTheSameResult) {
  // Dated and undated items, items that are dropped, one nested too deep
  // for HTML: enough text to be shared out.
  std::string body = "<title>Many</title>";
  // Titles repeat every nine items and the hours every seven, so many sort keys tie. A result put
  // together in the wrong order would then differ from the one parsed alone.
  for (int i = 0; i < 60; ++i) {
    std::string html = "<p>Item " + std::to_string(i) + " &amp; <a href=\"/t/" + std::to_string(i) + "\">more</a></p>";
    while (html.size() < 1200) html += "<ul><li>Fixed <em>skills</em><br>again.</li></ul>";
    // Item 7 gets 600 nested div elements that are never closed. It is not one of the dropped
    // items, so it has to come out the same way whoever cleans it.
    if (i == 7) {
      html.clear();
      for (int k = 0; k < 600; ++k) html += "<div>";
    }
    // Items 5, 16, 27, 38 and 49 get no title, no link and only an image, so 55 of the 60 remain.
    const bool dropped = i % 11 == 5;
    body += "<item><title>" + (dropped ? std::string() : "T" + std::to_string(i % 9)) + "</title>";
    if (!dropped) body += "<link>/topic/" + std::to_string(i) + "/</link>";
    if (i % 3 != 0) body += "<pubDate>Tue, 10 Jun 2025 " + std::to_string(10 + i % 7) + ":05:12 +0000</pubDate>";
    body += "<description><![CDATA[" + (dropped ? std::string("<img src=\"x.png\">") : html) + "]]></description></item>";
  }
  const std::string xml = channel(body);
  // Without a spreader the parser does all the work on this thread, which gives the result the
  // others are measured against.
  const auto alone = parse_feed_xml(news_feed(), xml);
  ASSERT_TRUE(alone) << alone.error().message;
  ASSERT_EQ(alone->items.size(), 55u);

  std::mutex mutex;
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> held;
  // A spreader is handed tasks and may run them on other threads, at once, late or not at all. The
  // parse must not wait for a task to start, or the second spreader would hang it; the calling
  // thread has to be able to finish all the work itself.
  const std::pair<const char*, TaskSpreader> spreaders[] = {
      {"threads", [&](std::function<void()> task) {
         std::lock_guard lock(mutex);
         threads.emplace_back(std::move(task));
       }},
      {"never runs", [](std::function<void()>) {}},
      {"runs at once", [](std::function<void()> task) { task(); }},
      {"runs after the parse", [&](std::function<void()> task) { held.push_back(std::move(task)); }},
  };
  for (const auto& [name, spread] : spreaders) {
    SCOPED_TRACE(name);
    const auto shared = parse_feed_xml(news_feed(), xml, spread);
    ASSERT_TRUE(shared) << shared.error().message;
    EXPECT_EQ(*shared, *alone);
  }
  // Joined before the vector goes out of scope, since destroying a std::thread that is still
  // joinable ends the program.
  for (auto& thread : threads) thread.join();
  // Proves that tasks were really handed out; with too little text the comparisons above would
  // pass without any sharing. The tasks run below after their parse has returned, so they must not
  // depend on its local variables.
  EXPECT_FALSE(held.empty());
  for (auto& task : held) task();  // finds nothing left to do
}

TEST(ParseFeedXmlTest, ReadsAForumShapedFeedWithCdataHtml) {
  const auto result = parse_ok(fixture("forum_news.xml"));
  EXPECT_EQ(result.title, "News & Announcements Latest Topics");
  ASSERT_EQ(result.items.size(), 3u);

  const auto& notes = result.items[0];
  EXPECT_EQ(notes.title, "Game Release Notes: June 10, 2025");
  EXPECT_EQ(notes.link, "https://forum.example.com/topic/1001-game-release-notes-june-10-2025/");
  EXPECT_EQ(notes.published_at, "2025-06-10T18:05:12+00:00");
  EXPECT_EQ(notes.author, std::nullopt);
  // Tags turn into spaces or newlines, hence the gap before the full stop after "new build". The
  // alert text is in this summary but not in raw_summary, so the summary is not made from the
  // cleaned HTML.
  EXPECT_EQ(notes.summary,
            "Hello everyone,\n\n We\xE2\x80\x99ve released a new build .\nDetails below.\n\n Fixed a bug.\n Added .\n \n"
            " Read more \n\n alert('x')");
  EXPECT_EQ(notes.raw_summary,
            "<p>Hello everyone,</p>\n<p>We\xE2\x80\x99ve released a <strong>new build</strong>.<br>Details below.</p>\n"
            "<ul><li>Fixed a bug.</li><li>Added .</li></ul>\n"
            "<p><a href=\"https://forum.example.com/topic/1001/?do=findComment\" rel=\"noopener noreferrer nofollow\">"
            "Read more</a></p>\n");

  const auto& maintenance = result.items[1];
  EXPECT_EQ(maintenance.title, "Maintenance & Downtime");
  EXPECT_EQ(maintenance.link, "https://forum.example.com/topic/1000-maintenance/");
  EXPECT_EQ(maintenance.raw_summary,
            "<p>Servers will be down.</p><iframe src=\"https://www.youtube-nocookie.com/embed/abc\" "
            "frameborder=\"0\" allowfullscreen=\"\"></iframe>");

  // Without a date it sorts behind the two dated items. Its raw_summary writes the no-break space
  // as a reference, while the summary holds the character itself.
  const auto& undated = result.items[2];
  EXPECT_EQ(undated.published_at, std::nullopt);
  EXPECT_EQ(undated.summary, "Plain text with \xC2\xA0 and escaped markup.");
  EXPECT_EQ(undated.raw_summary, "Plain text with &nbsp; and <b>escaped</b> markup.");
}

TEST(ParseFeedXmlTest, ReadsAWordPressShapedFeed) {
  FeedDefinition official{"official", "Official", "https://www.example.com/en/feed/", FeedKind::Official};
  auto parsed = parse_feed_xml(official, fixture("wordpress.xml"));
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->title, "Example Game");
  ASSERT_EQ(parsed->items.size(), 2u);

  // Dated 11 June, it comes after the patch notes of 12 June, which take index 0.
  const auto& festival = parsed->items[1];
  EXPECT_EQ(festival.title, "The Summer Festival Returns");
  EXPECT_EQ(festival.author, "Example Staff");
  EXPECT_EQ(festival.published_at, "2025-06-11T16:00:00+00:00");
  EXPECT_EQ(festival.raw_summary,
            "<p class=\"lead\">The festival is <em>back</em>!</p>\n"
            "<figure class=\"wp-block-embed\"><div class=\"wp-block-embed__wrapper\"><iframe title=\"Trailer\" "
            "src=\"https://www.youtube.com/embed/xyz?feature=oembed\" frameborder=\"0\" "
            "allow=\"autoplay; encrypted-media\" allowfullscreen=\"\"></iframe></div></figure>\n"
            "<p><img loading=\"lazy\" src=\"https://www.example.com/wp-content/uploads/festival.jpg\" alt=\"Festival\" "
            "width=\"800\" height=\"450\"></p>\n"
            "<video controls=\"\"><source src=\"https://cdn.example.com/clip.mp4\" type=\"video/mp4\"></video>\n"
            "<p>Join us&nbsp;today.</p>");
  // The frame, the image and the video have no text of their own, so only the white space around
  // them is left between the two sentences.
  EXPECT_EQ(festival.summary, "The festival is back !\n\n \n \n \n\n \n Join us\xC2\xA0today.");

  // dc:date dates it when pubDate does not parse; author after an empty
  // creator sets it again; blank content:encoded falls back to description.
  const auto& patch = parsed->items[0];
  EXPECT_EQ(patch.published_at, "2025-06-12T06:30:00.500+00:00");
  EXPECT_EQ(patch.author, "someone@example.com (Someone)");
  EXPECT_EQ(patch.summary, "Short patch notes.");
}

// Atom names its entries entry instead of item, so none is collected. This is not an error; the
// title is still found.
TEST(ParseFeedXmlTest, ReadsAnAtomDocumentAsItsTitleWithoutItems) {
  const auto result = parse_ok(fixture("atom.xml"));
  EXPECT_EQ(result.title, "Example Atom Feed");
  EXPECT_TRUE(result.items.empty());
}

}  // namespace
}  // namespace brenk::rss
