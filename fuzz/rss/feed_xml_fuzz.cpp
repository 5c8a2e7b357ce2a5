// fuzz/rss/feed_xml_fuzz.cpp
// The feed reader on arbitrary bytes: it either fails with one of its texts
// or gives items whose HTML holds nothing the allow-lists forbid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rss/allow_list_check.h"
#include "rss/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brenk::rss;
  static const FeedDefinition feed{"news", "News", "https://forum.example.com/forum/32-news.xml/", FeedKind::News};
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto result = parse_feed_xml(feed, doc);
  if (!result) {
    const std::string& text = result.error().message;
    if (!text.starts_with("Failed to parse RSS XML: ") && !text.starts_with("Failed to read RSS field ") &&
        !text.starts_with("Invalid UTF-8 in RSS feed: ")) {
      std::abort();
    }
    return 0;
  }
  for (const auto& item : result->items) {
    if (!detail::allow_list_violations(item.raw_summary).empty()) std::abort();
  }
  return 0;
}
