// tests/rss/xml_reader_test.cpp
#include <gtest/gtest.h>

#include <expat.h>

#include <string>
#include <vector>

#include "rss/detail/xml_reader.h"
#include "rss/feed.h"

namespace brenk::rss::detail {
namespace {

// Canonical events: "<name", ">name" for an end, "text" for character data
// with CDATA markers gone and the predefined references decoded.
using Events = std::vector<std::string>;

// Compares the pull reader with expat by bringing the events of both into one list of short
// strings. Both sides add character data through the same helper, which joins neighbouring pieces,
// so it does not matter where either parser cuts its text. Malformed documents are checked by
// message and byte offset instead, and two further tests cover entity declarations and elements
// left open at the end.
void add_text(Events& events, const std::string& text) {
  if (text.empty()) return;
  // A leading quote marks an entry as text, and new text goes in before its closing quote: "ab"
  // followed by c becomes "abc". Entries are at least one character long, so front() is valid.
  if (!events.empty() && events.back().front() == '"') {
    events.back().insert(events.back().size() - 1, text);
  } else {
    events.push_back("\"" + text + "\"");
  }
}

Result<Events> ours(std::string_view doc) {
  XmlPullReader reader(doc);
  Events events;
  int depth = 0;  // expat reports no character data outside the root
  for (;;) {
    auto token = reader.next();
    if (!token) return std::move(token).error();
    // A token's begin and end are byte offsets into the document, so the slice is the markup as
    // written, with its references still undecoded.
    const std::string_view slice = doc.substr(token->begin, token->end - token->begin);
    switch (token->kind) {
      case XmlEvent::Eof: return events;
      case XmlEvent::Start:
        events.push_back("<" + std::string(token->name));
        ++depth;
        break;
      // A self-closing element gives both a start and an end, as expat reports it, and leaves the
      // depth as it was.
      case XmlEvent::Empty:
        events.push_back("<" + std::string(token->name));
        events.push_back(">" + std::string(token->name));
        break;
      case XmlEvent::End:
        events.push_back(">" + std::string(token->name));
        --depth;
        break;
      case XmlEvent::Text:
        if (depth > 0) add_text(events, decode_char_refs(slice));
        break;
      // The opening marker is 9 characters long and the closing one 3, hence 12 in all:
      // <![CDATA[x]]> has 13 characters and leaves the single x. The content is not decoded,
      // because an ampersand inside CDATA is plain text.
      case XmlEvent::CData: add_text(events, std::string(slice.substr(9, slice.size() - 12))); break;
      default: break;
    }
  }
}

// Expat may hand over one run of text in several calls, which is why its handler also goes through
// add_text.
Events expat(std::string_view doc) {
  XML_Parser parser = XML_ParserCreate("UTF-8");
  Events events;
  XML_SetUserData(parser, &events);
  XML_SetElementHandler(
      parser,
      [](void* data, const XML_Char* name, const XML_Char**) { static_cast<Events*>(data)->push_back(std::string("<") + name); },
      [](void* data, const XML_Char* name) { static_cast<Events*>(data)->push_back(std::string(">") + name); });
  XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int len) {
    add_text(*static_cast<Events*>(data), std::string(s, static_cast<std::size_t>(len)));
  });
  // The last argument marks the document as complete, so an element still open would be an error.
  // The check after it does not return early, and the parser is freed even when it fails.
  const auto status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), 1);
  EXPECT_EQ(status, XML_STATUS_OK) << XML_ErrorString(XML_GetErrorCode(parser));
  XML_ParserFree(parser);
  return events;
}

TEST(XmlPullReaderTest, AgreesWithExpatOnWellFormedDocuments) {
  const char* docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel><title>T</title></channel></rss>",
      "<a><b x='1' y=\"a>b\"/><c>text &amp; &lt;more&gt;</c></a>",
      "<a><![CDATA[<p>html & stuff</p>]]> after</a>",
      "<a><!-- a > comment --><?pi data?>x</a>",
      "<!DOCTYPE rss [<!ENTITY e \"v\"> <!-- ] > --> ]><rss><i>&#65;&#x42;</i></rss>",
      "<dc:creator xmlns:dc=\"http://purl.org/dc/elements/1.1/\">Ann</dc:creator>",
      "<a>\r\n<b>tab\there</b>\n</a>",
      "<a>caf\xC3\xA9</a>",
  };
  for (const char* doc : docs) {
    SCOPED_TRACE(doc);
    auto mine = ours(doc);
    ASSERT_TRUE(mine) << mine.error().message;
    // Expat turns CR LF into LF; the reader keeps text exactly as written.
    Events normalised = *mine;
    for (auto& e : normalised) {
      // Only the CR of a CR LF pair is removed; a CR standing alone would stay.
      for (auto pos = e.find("\r\n"); pos != std::string::npos; pos = e.find("\r\n")) e.erase(pos, 1);
    }
    EXPECT_EQ(normalised, expat(doc));
  }
}

TEST(XmlPullReaderTest, ReportsMalformedMarkupWithItsOffset) {
  struct Case {
    const char* doc;
    const char* error;
  };
  // Offsets count bytes from 0 and point at the start of the markup at fault: in <a><b></a> the
  // wrong end tag starts at byte 6. The invalid character is the exception, with its own position,
  // byte 4, given instead of the bracket's.
  const Case cases[] = {
      {"<a><b></a>", "end tag </a> at byte 6 does not match the open start tag <b>"},
      {"<a></a></b>", "end tag </b> at byte 7 has no open start tag"},
      {"<a><!-- never closed", "unexpected end of document inside a comment starting at byte 3"},
      {"<a><![CDATA[ open", "unexpected end of document inside a CDATA section starting at byte 3"},
      {"<a attr=\"x>", "unexpected end of document inside the tag <a> starting at byte 0"},
      {"<a>< b</a>", "invalid character after '<' at byte 4"},
      {"<a></a >x</ >", "malformed end tag at byte 9"},
      {"<!ELEMENT x>", "unknown markup declaration at byte 0"},
      {"<!DOCTYPE x [ <!ENTITY a 'b'>", "unexpected end of document inside the document type starting at byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    auto result = ours(c.doc);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.error);
  }
}

TEST(XmlPullReaderTest, NeverExpandsEntitiesOfADocumentType) {
  // A billion-laughs document: the reader passes its references through
  // as text, so nothing grows.
  std::string doc = "<!DOCTYPE lolz [<!ENTITY lol \"lol\">";
  // Each entity refers ten times to the one before it, so expanding lol9 would give 10^9 copies of
  // lol.
  for (int i = 1; i < 10; ++i) {
    doc += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&lol" + (i == 1 ? std::string() : std::to_string(i - 1)) + ";";
    doc += "\">";
  }
  doc += "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><r>&lol9;&xxe;</r>";
  auto events = ours(doc);
  ASSERT_TRUE(events) << events.error().message;
  // decode_char_refs leaves names it does not know as they are, so the references appear in the
  // event just as written.
  EXPECT_EQ(*events, (Events{"<r", "\"&lol9;&xxe;\"", ">r"}));
}

TEST(XmlPullReaderTest, KeepsOpenElementsAtTheEndWithoutError) {
  auto events = ours("<rss><channel><item><title>x</title>");
  ASSERT_TRUE(events) << events.error().message;
  // The last event is the end of title: no end events are made up for the item, channel and rss
  // elements that are still open.
  EXPECT_EQ(events->back(), ">title");
}

}  // namespace
}  // namespace brenk::rss::detail
