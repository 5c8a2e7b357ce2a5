// tests/rss/catalogue_test.cpp
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "rss/feed.h"

namespace brenk::rss {
namespace {

// Checks the feed list built from two base addresses, and that an id is matched exactly as it
// stands, without trimming or case folding.
TEST(FeedCatalogueTest, FindsFeedsByTheirExactId) {
  const auto catalogue = FEED_DEFINITIONS("https://forum.example", "https://site.example");
  ASSERT_EQ(catalogue.size(), 4u);
  EXPECT_EQ(catalogue[0].url, "https://forum.example/forum/6-game-update-notes.xml/");
  EXPECT_EQ(catalogue[3].url, "https://site.example/en/feed/");
  auto news = find_feed_definition(catalogue, "news");
  ASSERT_TRUE(news);
  EXPECT_EQ(news->label, "News & Announcements");
  EXPECT_EQ(feed_kind_text(news->kind), "news");
  // Each near miss fails, and the message quotes the id unchanged, so stray spaces show between
  // the quotes.
  for (const char* id : {"News", " news", "news ", ""}) {
    auto missing = find_feed_definition(catalogue, id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, fmt::format("Unknown RSS feed '{}'", id));
  }
}

}  // namespace
}  // namespace brenk::rss
