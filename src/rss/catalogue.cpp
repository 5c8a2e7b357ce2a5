// src/rss/catalogue.cpp
#include <string>
#include <vector>

#include "rss/feed.h"

namespace brenk::rss {

// Holds the fixed list of feeds, with addresses built from two bases, and the lookup that turns a
// feed id into its definition or an error.
std::string_view feed_kind_text(FeedKind kind) {
  switch (kind) {
    case FeedKind::Updates: return "updates";
    case FeedKind::News: return "news";
    case FeedKind::Events: return "events";
    case FeedKind::Official: return "official";
  }
  return "news";
}

std::vector<FeedDefinition> FEED_DEFINITIONS(std::string_view forum_base, std::string_view site_base) {
  // Copied to strings so that + can append the paths. A base must not end in a slash, or the
  // address gets two in a row.
  const std::string forum(forum_base);
  const std::string site(site_base);
  return {
      {"game-updates", "Game Updates", forum + "/forum/6-game-update-notes.xml/", FeedKind::Updates},
      {"news", "News & Announcements", forum + "/forum/32-news-and-announcements.xml/", FeedKind::News},
      {"events", "Events", forum + "/events/events.xml/", FeedKind::Events},
      {"official", "Official", site + "/en/feed/", FeedKind::Official},
  };
}

Result<FeedDefinition> find_feed_definition(const std::vector<FeedDefinition>& catalogue, std::string_view feed_id) {
  for (const auto& definition : catalogue) {
    // The match is exact, case included, and the first hit is returned as a copy.
    if (definition.id == feed_id) return definition;
  }
  return fail("Unknown RSS feed '{}'", feed_id);
}

}  // namespace brenk::rss
