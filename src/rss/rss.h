// src/rss/rss.h
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "app/app.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "rss/cache.h"
#include "rss/feed.h"
#include "support/http.h"

// The news feeds as the rest of the program sees them: the commands, the
// start-up refresh and the cache-aware fetch. Log target "app_lib::rss".
namespace brenk::rss {

//! The four feeds over the App's forum and game-site addresses.
std::vector<FeedDefinition> feed_definitions(app::App& app);

//! The client the feeds fetch with: the program's one HTTP client (built
//! with the App, kept to the end). Any thread.
http::Client& rss_http_client(app::App& app);

//! The request of one feed: a GET with User-Agent "brenk", time limits,
//! a 16 MiB body cap and at most five redirects.
http::Request feed_request(const FeedDefinition& feed);

//! The cached copy while fresh (300 s), else a GET; a failed request
//! (soft) answers the stale copy, if any, with the reason; a fetched
//! document is parsed, stored and answered. Hard errors (database, parse,
//! store) fail the call. A cache row that cannot be read counts as none
//! (logged at warn) so that a good fetch replaces it. Runtime task.
asio::awaitable<Result<FeedFetchOutcome>> fetch_feed_cached(app::App& app, app_db::AppDbPool pool,
                                                            FeedDefinition feed);

//! rss_fetch_feed, rss_get_cached_feed, rss_clear_feed_cache.
std::vector<app::CommandSpec> rss_commands();

//! The start-up refresh: one task per feed, all at once, none awaited.
//! Failures are debug lines only. Runtime task.
asio::awaitable<void> refresh_feeds_at_startup(app::App& app);

}  // namespace brenk::rss
