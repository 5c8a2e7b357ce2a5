// src/rss/feed.h
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

// The pure part of the news feeds: the catalogue, the records, reading a
// feed document into items, and cleaning their text and HTML. Nothing here
// touches the database, the network or shared state: every function is safe
// on any thread and never throws for any input.
namespace brenk::rss {

enum class FeedKind { Updates, News, Events, Official };

//! "updates", "news", "events" or "official".
std::string_view feed_kind_text(FeedKind kind);

//! One built-in feed.
struct FeedDefinition {
  std::string id;
  std::string label;
  std::string url;  // absolute https URL
  FeedKind kind = FeedKind::News;
};

//! The four built-in feeds over the forum and web-site base addresses
//! ("https://host", no trailing slash), in the order the start-up refresh
//! starts them.
std::vector<FeedDefinition> FEED_DEFINITIONS(std::string_view forum_base, std::string_view site_base);

//! The definition whose id is byte for byte `feed_id`, or "Unknown RSS feed '{}'".
Result<FeedDefinition> find_feed_definition(const std::vector<FeedDefinition>& catalogue, std::string_view feed_id);

//! An instant in UTC: seconds since the epoch and the nanoseconds within.
struct Instant {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  auto operator<=>(const Instant&) const = default;
};

//! The RFC 3339 form: date, T, time, a fraction of 3, 6 or 9 digits only
//! when the nanoseconds are not zero, and "+00:00". Years 0000..9999.
std::string format_rfc3339(Instant instant);
//! Whether format_rfc3339 can write this instant (years 0000..9999).
bool instant_in_range(std::int64_t seconds);

struct FeedItem {
  std::string title;
  std::string link;
  std::optional<std::string> published_at;
  std::string summary;
  std::string raw_summary;
  std::optional<std::string> author;
  bool operator==(const FeedItem&) const = default;
};

struct FeedResult {
  std::string title;
  std::vector<FeedItem> items;
  bool operator==(const FeedResult&) const = default;
};

//! Reads a feed document (see feed_xml.cpp for the rules). Errors:
//! "Failed to parse RSS XML: {}", "Failed to read RSS field {}: {}",
//! "Invalid UTF-8 in RSS feed: {}".
Result<FeedResult> parse_feed_xml(const FeedDefinition& feed, std::string_view xml);

//! Starts a task on another thread and returns without waiting for it (in
//! the program: a blocking-pool thread). A task it never runs is no fault.
using TaskSpreader = std::function<void(std::function<void()>)>;

//! parse_feed_xml with the cleaning of a large document's items shared
//! with tasks started through `spread`; the calling thread takes part and
//! waits for the rest. The result is the same as without. Any thread.
Result<FeedResult> parse_feed_xml(const FeedDefinition& feed, std::string_view xml, const TaskSpreader& spread);

//! strip_cdata, trim, decode character references ending in ';', trim.
std::string clean_feed_text(std::string_view text);
//! `text` without every pair of CDATA markers that encloses all of it.
std::string_view strip_cdata(std::string_view text);
//! Decodes named and numeric character references that end with ';'; one
//! pass, so what a reference yields is never decoded again.
std::string decode_char_refs(std::string_view text);
//! The instant of an RFC 2822, "%a, %d %b %Y %H:%M:%S %:z" / "%z" or
//! RFC 3339 date-time, or none.
std::optional<Instant> parse_feed_date(std::optional<std::string_view> text);

//! Plain-text summary of an item's HTML.
std::string feed_summary_text(std::string_view html);
//! Sanitised HTML of an item's HTML, safe to insert into the app's page.
std::string feed_summary_html(std::string_view html);
//! Turns data-embed-src on iframe and data-video-src / data-src on source
//! into src.
std::string promote_lazy_src(std::string_view html);

}  // namespace brenk::rss
