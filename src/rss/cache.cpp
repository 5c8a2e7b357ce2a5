// src/rss/cache.cpp
// The `rss_cache` table: one row per feed, written only by a successful
// fetch (replacing the row whole), removed only by rss_clear_feed_cache.
// `data` holds the FeedResult as JSON; rows of earlier versions hold the
// feed document itself and are read through the document reader until the
// next fetch replaces them.
#include "rss/cache.h"

#include <chrono>

#include "support/unicode.h"

namespace brenk::rss {
namespace {

// Keeps feeds in a SQLite table and shapes them for the front end. A store serialises the result
// and upserts it under the feed's id; a read selects that row, decodes its text and hands it to
// build_feed_response, which derives staleness from the caller's time. The to_json overloads turn
// a response or a fetch outcome into ordered JSON, wider than the stored text. The statements need
// the table that ensure_rss_cache_table creates.
constexpr std::string_view kSelect = "SELECT fetched_at, data FROM rss_cache WHERE feed_id = ?";
// ON CONFLICT(feed_id) relies on feed_id being the primary key in kCreate; without a unique key
// SQLite rejects the statement.
constexpr std::string_view kUpsert =
    "INSERT INTO rss_cache (feed_id, fetched_at, data) VALUES (?, ?, ?) ON CONFLICT(feed_id) DO UPDATE SET "
    "fetched_at = excluded.fetched_at, data = excluded.data";
constexpr std::string_view kDeleteAll = "DELETE FROM rss_cache";
constexpr std::string_view kDeleteOne = "DELETE FROM rss_cache WHERE feed_id = ?";
constexpr std::string_view kCreate =
    "CREATE TABLE IF NOT EXISTS rss_cache (feed_id TEXT PRIMARY KEY, fetched_at INTEGER NOT NULL, data TEXT)";

Instant plus_seconds(Instant instant, std::int64_t seconds) { return Instant{instant.seconds + seconds, instant.nanos}; }

nlohmann::ordered_json item_json(const FeedItem& item) {
  nlohmann::ordered_json out;
  out["title"] = item.title;
  out["link"] = item.link;
  out["publishedAt"] = item.published_at ? nlohmann::ordered_json(*item.published_at) : nullptr;
  out["summary"] = item.summary;
  out["rawSummary"] = item.raw_summary;
  out["author"] = item.author ? nlohmann::ordered_json(*item.author) : nullptr;
  return out;
}

}  // namespace

Instant FeedClock::system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  std::int64_t seconds = nanos / 1'000'000'000;
  std::int64_t rest = nanos % 1'000'000'000;
  // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1.5 s,
  // seconds is -1 and rest -500000000; the borrow makes them -2 and 500000000, the same instant
  // with nanos in range.
  if (rest < 0) rest += 1'000'000'000, --seconds;
  return Instant{seconds, static_cast<std::uint32_t>(rest)};
}

FeedClock& feed_clock(app::App& app) { return app.ensure_state<FeedClock>(); }

nlohmann::ordered_json to_json(const FeedResponse& response) {
  nlohmann::ordered_json out;
  out["feedId"] = response.feed_id;
  out["label"] = response.label;
  out["kind"] = feed_kind_text(response.kind);
  out["fetchedAt"] = format_rfc3339(response.fetched_at);
  // Derived on output and not stored: a copy fetched at 12:00:00 gives 12:05:00.
  out["cooldownUntil"] = format_rfc3339(plus_seconds(response.fetched_at, kFreshSeconds));
  out["fromCache"] = response.from_cache;
  out["isStale"] = response.is_stale;
  nlohmann::ordered_json result;
  result["title"] = response.result.title;
  // `items` refers into `result`, and ordered_json keeps its members in a vector, so adding
  // another key to `result` before the loop ends could leave the reference dangling.
  auto& items = result["items"] = nlohmann::ordered_json::array();
  for (const auto& item : response.result.items) items.push_back(item_json(item));
  out["result"] = std::move(result);
  return out;
}

nlohmann::ordered_json to_json(const FeedFetchOutcome& outcome) {
  nlohmann::ordered_json out;
  // Result and error are tested separately, so an outcome holding both sends both.
  out["result"] = outcome.result ? to_json(*outcome.result) : nlohmann::ordered_json(nullptr);
  if (outcome.error) {
    nlohmann::ordered_json error;
    error["feedId"] = outcome.error->feed_id;
    error["reason"] = outcome.error->reason;
    out["error"] = std::move(error);
  } else {
    out["error"] = nullptr;
  }
  return out;
}

FeedResponse build_feed_response(const FeedDefinition& feed, FeedResult result, Instant fetched_at, bool from_cache,
                                 Instant now) {
  FeedResponse response;
  response.feed_id = feed.id;
  response.label = feed.label;
  response.kind = feed.kind;
  response.fetched_at = fetched_at;
  response.from_cache = from_cache;
  // Strictly later: fetched at second 1000, a copy is still fresh at 1300 exactly and stale from
  // the next nanosecond.
  response.is_stale = now > plus_seconds(fetched_at, kFreshSeconds);
  response.result = std::move(result);
  return response;
}

Result<std::optional<FeedResponse>> read_cached_feed(sqlite::Connection& db, const FeedDefinition& feed, Instant now) {
  auto stmt = db.prepare(kSelect);
  if (!stmt) return stmt.error().prefixed("Cannot read RSS cache");
  stmt->bind(1, feed.id);
  auto row = stmt->step();
  if (!row) return row.error().prefixed("Cannot read RSS cache");
  if (!*row) return std::optional<FeedResponse>();
  auto fetched_at = stmt->get<std::int64_t>(0);
  if (!fetched_at) return fetched_at.error().prefixed("Cannot decode rss_cache.fetched_at");
  // A bad timestamp is an error, not a cache miss, and is caught before an Instant is built from
  // it.
  if (!instant_in_range(*fetched_at)) return fail("Invalid cached RSS timestamp '{}'", *fetched_at);
  auto data = stmt->get<std::optional<std::string>>(1);
  if (!data) return data.error().prefixed("Cannot decode rss_cache.data");
  // NULL becomes empty text and so ends as "no cached copy" below, like blank text.
  const std::string text = data->value_or("");
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::optional<FeedResponse>();

  // JSON that does not read as a FeedResult is tried as a feed document;
  // only the document reader's error is reported.
  Result<FeedResult> result = fail("not JSON");
  // Trimming serves only the two tests; both readers get the untrimmed text. When the text has no
  // leading brace, the initial failure stays in `result` and leads to the document reader.
  if (trimmed.starts_with("{")) result = feed_result_from_json(text);
  if (!result) result = parse_feed_xml(feed, text);
  if (!result) return std::move(result).error();
  // The table holds whole seconds, so the nanoseconds of the original fetch are gone and are set
  // to 0.
  return std::optional<FeedResponse>(
      build_feed_response(feed, std::move(*result), Instant{*fetched_at, 0}, true, now));
}

Status store_cached_feed(sqlite::Connection& db, const FeedDefinition& feed, const FeedResult& result,
                         std::int64_t fetched_at_seconds) {
  // Serialising comes first, so a result that cannot be written as JSON leaves the earlier row in
  // place.
  auto json = feed_result_to_json(result);
  if (!json) return std::move(json).error();
  auto stored = db.execute(kUpsert, feed.id, fetched_at_seconds, *json);
  if (!stored) return stored.error().prefixed("Cannot update RSS cache");
  return {};
}

Result<std::uint64_t> clear_cached_feeds(sqlite::Connection& db, const std::optional<std::string>& feed_id) {
  // Only an absent id clears the whole table; an id without a row deletes nothing and yields 0.
  auto deleted = feed_id ? db.execute(kDeleteOne, *feed_id) : db.execute(kDeleteAll);
  if (!deleted) return deleted.error().prefixed("Cannot clear RSS cache");
  return static_cast<std::uint64_t>(*deleted);
}

Status ensure_rss_cache_table(sqlite::Connection& db) {
  // IF NOT EXISTS makes repeated calls harmless, but a table that already exists keeps its columns
  // even if kCreate changes.
  if (auto created = db.exec(kCreate); !created) return created.error().prefixed("Cannot ensure rss_cache exists");
  return {};
}

}  // namespace brenk::rss
