// src/rss/cache.h
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_db/app_db.h"
#include "rss/feed.h"
#include "support/result.h"
#include "support/sqlite.h"

// The cache of the last good copy of each feed in `rss_cache` (this area
// is the table's only reader and writer), and the records the front end
// receives.
namespace brenk::rss {

//! How long a fetched copy is fresh, and the cooldown the front end shows.
inline constexpr std::int64_t kFreshSeconds = 300;

//! A feed as the front end receives it.
struct FeedResponse {
  std::string feed_id;
  std::string label;
  FeedKind kind = FeedKind::News;
  Instant fetched_at;
  bool from_cache = false;
  bool is_stale = false;
  FeedResult result;
  bool operator==(const FeedResponse&) const = default;
};

struct FeedFetchError {
  std::string feed_id;
  std::string reason;
  bool operator==(const FeedFetchError&) const = default;
};

struct FeedFetchOutcome {
  std::optional<FeedResponse> result;
  std::optional<FeedFetchError> error;
};

//! {feedId, label, kind, fetchedAt, cooldownUntil, fromCache, isStale, result}.
nlohmann::ordered_json to_json(const FeedResponse& response);
//! {result, error}, both always written.
nlohmann::ordered_json to_json(const FeedFetchOutcome& outcome);

//! The cached form of a feed: compact JSON, keys in the record's order,
//! absent optional fields as null. Fails only on text that is not UTF-8
//! (which the reader never produces).
Result<std::string> feed_result_to_json(const FeedResult& result);
//! Reads the cached form strictly: every key of the result and title,
//! link, summary and rawSummary of each item present; publishedAt and
//! author may be missing or null; a key given twice is an error; other
//! keys are ignored.
Result<FeedResult> feed_result_from_json(std::string_view json);

//! The clock of the feeds (UTC, nanoseconds), replaceable by tests. Kept in
//! the App as managed state; the system clock until replaced.
struct FeedClock {
  std::function<Instant()> now = system_now;
  static Instant system_now();
};
FeedClock& feed_clock(app::App& app);

//! `fetchedAt` plus 300 s as `cooldownUntil`; `isStale` against `now`.
FeedResponse build_feed_response(const FeedDefinition& feed, FeedResult result, Instant fetched_at, bool from_cache,
                                 Instant now);

//! The cached copy of a feed, or none (no row, or a blank `data`). Never
//! touches the network. Blocking (SQL): call on a blocking-pool thread.
Result<std::optional<FeedResponse>> read_cached_feed(sqlite::Connection& db, const FeedDefinition& feed, Instant now);

//! Writes the fetched copy ("Cannot serialize RSS feed for cache: {}",
//! "Cannot update RSS cache: {}"). Blocking.
Status store_cached_feed(sqlite::Connection& db, const FeedDefinition& feed, const FeedResult& result,
                         std::int64_t fetched_at_seconds);

//! Deletes one feed's row, or every row when `feed_id` is none; the number
//! of rows deleted, or "Cannot clear RSS cache: {}". Blocking.
Result<std::uint64_t> clear_cached_feeds(sqlite::Connection& db, const std::optional<std::string>& feed_id);

//! Creates `rss_cache` when missing ("Cannot ensure rss_cache exists: {}").
Status ensure_rss_cache_table(sqlite::Connection& db);

}  // namespace brenk::rss
