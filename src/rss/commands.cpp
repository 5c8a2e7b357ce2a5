// src/rss/commands.cpp
// The three news-feed commands. Each takes the database pool first and
// looks the feed id up second, so a missing database is reported even for
// an unknown id.
#include "app/args.h"
#include "rss/rss.h"

namespace brenk::rss {
namespace {

using app::Json;

// Checks the arguments and resolves a given feed id first, then does the slow part elsewhere: the
// fetch is awaited, while reading and clearing the cache run as blocking jobs on the app's
// runtime. A handler stops at the first error and passes it on; otherwise the result leaves as
// JSON.
struct PoolAndFeed {
  app_db::AppDbPool pool;
  FeedDefinition feed;
};

// The `feedId` argument, then the pool, then the feed it names.
Result<PoolAndFeed> pool_and_feed(app::App& app, const nlohmann::json& args, std::string_view command) {
  auto feed_id = app::arg<std::string>(args, command, "feedId");
  if (!feed_id) return std::move(feed_id).error();
  auto pool = app_db::app_db_pool(app);
  if (!pool) return std::move(pool).error();
  auto feed = find_feed_definition(feed_definitions(app), *feed_id);
  if (!feed) return std::move(feed).error();
  return PoolAndFeed{std::move(*pool), std::move(*feed)};
}

// An asio coroutine starts suspended, so args is taken by value and lives in its frame. app is a
// reference and must outlive the coroutine.
asio::awaitable<Result<Json>> rss_fetch_feed(app::App& app, nlohmann::json args) {
  auto target = pool_and_feed(app, args, "rss_fetch_feed");
  if (!target) co_return std::move(target).error();
  auto outcome = co_await fetch_feed_cached(app, std::move(target->pool), std::move(target->feed));
  if (!outcome) co_return std::move(outcome).error();
  co_return Json(to_json(*outcome));
}

asio::awaitable<Result<Json>> rss_get_cached_feed(app::App& app, nlohmann::json args) {
  auto target = pool_and_feed(app, args, "rss_get_cached_feed");
  if (!target) co_return std::move(target).error();
  // Read before the job is queued, so waiting for a thread does not shift the time the cache is
  // judged by.
  const Instant now = feed_clock(app).now();
  auto job = [target = std::move(*target), now]() mutable -> Result<Json> {
    auto lease = target.pool.acquire();
    if (!lease) return std::move(lease).error().prefixed("Cannot read RSS cache");
    auto cached = read_cached_feed(lease->connection(), target.feed, now);
    if (!cached) return std::move(cached).error();
    // Two layers: a failed Result is an error, an empty optional inside a good one means no cached
    // feed and is answered with JSON null.
    if (!*cached) return Json(nullptr);
    return Json(to_json(**cached));
  };
  auto answer = co_await app.runtime().run_blocking(std::move(job));
  co_return answer;
}

asio::awaitable<Result<Json>> rss_clear_feed_cache(app::App& app, nlohmann::json args) {
  auto feed_id = app::opt_arg<std::string>(args, "rss_clear_feed_cache", "feedId");
  if (!feed_id) co_return std::move(feed_id).error();
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The id may be absent, which skips this check. An unknown id fails here, before a job is
  // started.
  if (*feed_id) {
    auto feed = find_feed_definition(feed_definitions(app), **feed_id);
    if (!feed) co_return std::move(feed).error();
  }
  // The job owns what it uses through its captures, and mutable lets it use the pool as non-const.
  auto job = [pool = std::move(*pool), feed_id = std::move(*feed_id)]() mutable -> Result<Json> {
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).error().prefixed("Cannot clear RSS cache");
    auto deleted = clear_cached_feeds(lease->connection(), feed_id);
    if (!deleted) return std::move(deleted).error();
    return Json(*deleted);
  };
  auto answer = co_await app.runtime().run_blocking(std::move(job));
  co_return answer;
}

}  // namespace

std::vector<app::CommandSpec> rss_commands() {
  return {
      app::task_command("rss_fetch_feed", rss_fetch_feed),
      app::task_command("rss_get_cached_feed", rss_get_cached_feed),
      app::task_command("rss_clear_feed_cache", rss_clear_feed_cache),
  };
}

}  // namespace brenk::rss
