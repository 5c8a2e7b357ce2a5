// src/rss/fetch.cpp
// The cache-aware fetch and the start-up refresh.
#include <functional>
#include <utility>

#include "rss/detail/charset.h"
#include "rss/detail/log.h"
#include "rss/rss.h"
#include "app/services.h"
#include "support/service_addresses.h"

namespace brenk::rss {
namespace {

constexpr std::uint64_t kMaxBodyBytes = 16u << 20;

// Runs f(connection) on the blocking pool with a leased connection; a
// connection that cannot be had fails with `context` before its reason.
template <class F>
auto with_pool(app::App& app, app_db::AppDbPool pool, std::string_view context, F f)
    -> asio::awaitable<std::invoke_result_t<F&, sqlite::Connection&>> {
  using R = std::invoke_result_t<F&, sqlite::Connection&>;
  auto job = [pool = std::move(pool), context, f = std::move(f)]() mutable -> R {
    auto lease = pool.acquire();
    if (!lease) return R(std::move(lease).error().prefixed(context));
    return f(lease->connection());
  };
  R result = co_await app.runtime().run_blocking(std::move(job));
  co_return result;
}

FeedFetchOutcome soft_failure(const FeedDefinition& feed, std::optional<FeedResponse> cached, std::string reason) {
  FeedFetchOutcome outcome;
  outcome.result = std::move(cached);
  outcome.error = FeedFetchError{feed.id, std::move(reason)};
  return outcome;
}

asio::awaitable<void> run_on_blocking_pool(Runtime& runtime, std::function<void()> task) {
  co_await runtime.run_blocking(std::move(task));
}

asio::awaitable<void> refresh_feed_task(app::App& app, app_db::AppDbPool pool, FeedDefinition feed) {
  const std::string id = feed.id;
  auto outcome = co_await fetch_feed_cached(app, std::move(pool), std::move(feed));
  if (!outcome) detail::rss_log().debug("RSS startup refresh failed for {}: {}", id, outcome.error().message);
}

}  // namespace

std::vector<FeedDefinition> feed_definitions(app::App& app) {
  const auto& services = app::services(app);
  return FEED_DEFINITIONS(services.base(ServiceAddresses::kForum), services.base(ServiceAddresses::kGameSite));
}

http::Client& rss_http_client(app::App& app) { return app::http(app); }

http::Request feed_request(const FeedDefinition& feed) {
  http::Request request;
  request.url = feed.url;
  request.headers.emplace_back("User-Agent", "brenk");
  request.max_body_bytes = kMaxBodyBytes;
  request.redirects = http::Redirects::AnyHost;
  request.max_redirects = 5;
  return request;
}

asio::awaitable<Result<FeedFetchOutcome>> fetch_feed_cached(app::App& app, app_db::AppDbPool pool,
                                                            FeedDefinition feed) {
  auto& clock = feed_clock(app);
  const Instant read_at = clock.now();
  auto read = [&feed, read_at](sqlite::Connection& db) { return read_cached_feed(db, feed, read_at); };
  auto cached = co_await with_pool(app, pool, "Cannot read RSS cache", std::move(read));
  std::optional<FeedResponse> stale;
  if (!cached) {
    // A row that cannot be read would otherwise block every fetch of the
    // feed for good (nothing in the front end clears it): count it as no
    // cache, and let a good fetch replace it. A failing database stays a
    // hard error.
    if (cached.error().message.starts_with("Cannot read RSS cache")) co_return std::move(cached).error();
    detail::rss_log().warn("Ignoring unreadable RSS cache row for {}: {}", feed.id, cached.error().message);
  } else if (*cached) {
    const Instant now = clock.now();
    const Instant fresh_until{(*cached)->fetched_at.seconds + kFreshSeconds, (*cached)->fetched_at.nanos};
    if (now < fresh_until) co_return FeedFetchOutcome{std::move(**cached), std::nullopt};
    stale = std::move(**cached);
  }

  auto response = co_await rss_http_client(app).fetch(feed_request(feed));
  if (!response) {
    co_return soft_failure(feed, std::move(stale), "Network request failed: " + response.error().message);
  }
  if (!response->ok()) {
    co_return soft_failure(feed, std::move(stale), "RSS request failed with status " + response->status_text());
  }
  if (response->body_error) {
    co_return soft_failure(feed, std::move(stale), "Failed to read RSS response body: " + response->body_error->message);
  }

  const Instant fetched_at = clock.now();
  // Decoding, parsing and storing run as one job: each hand-over between
  // the runtime and the blocking pool wakes a thread, which costs the most
  // when the machine is busy. The connection is taken only once the parse
  // is done, so that it is not held through it.
  auto& runtime = app.runtime();
  auto parse_and_store = [&runtime, &pool, &feed, &response, fetched_at]() -> Result<FeedResult> {
    const std::string text = detail::decode_body(response->body, response->charset());
    // The items are cleaned on several threads of the pool at once.
    const TaskSpreader spread = [&runtime](std::function<void()> task) {
      runtime.spawn(run_on_blocking_pool(runtime, std::move(task)), "rss item cleaning");
    };
    auto parsed = parse_feed_xml(feed, text, spread);
    if (!parsed) return parsed;
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).error().prefixed("Cannot update RSS cache");
    if (auto stored = store_cached_feed(lease->connection(), feed, *parsed, fetched_at.seconds); !stored) {
      return std::move(stored).error();
    }
    return parsed;
  };
  auto parsed = co_await app.runtime().run_blocking(std::move(parse_and_store));
  if (!parsed) co_return std::move(parsed).error();
  co_return FeedFetchOutcome{build_feed_response(feed, std::move(*parsed), fetched_at, false, clock.now()),
                             std::nullopt};
}

asio::awaitable<void> refresh_feeds_at_startup(app::App& app) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) {
    detail::rss_log().debug("Skipping RSS startup refresh: {}", pool.error().message);
    co_return;
  }
  for (auto& feed : feed_definitions(app)) {
    app.runtime().spawn(refresh_feed_task(app, *pool, std::move(feed)), "rss refresh");
  }
}

}  // namespace brenk::rss
