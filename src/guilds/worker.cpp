// src/guilds/worker.cpp
// The guild worker loop. One guild at a time, lowest id first, a pause after
// each. A guild whose request fails waits for its own next try (doubling,
// or the 429's Retry-After) while the others go ahead; when the service
// cannot be reached at all, the whole worker waits the same way, so an
// offline machine gets a warning per wait, not one every pause.
#include <algorithm>
#include <map>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "pipeline/pipeline.h"
#include "gw2_api/gw2_api.h"
#include "guilds/guilds.h"
#include "support/utf8.h"

namespace brenk::guilds {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

spdlog::logger& worker_log() { return logger("app_lib::workers::guild_worker"); }

// When a failing guild (or the whole service) may be tried again.
struct Backoff {
  Clock::time_point until;
  milliseconds delay{0};
};

milliseconds next_delay(milliseconds previous, const GuildWorkerOptions& options) {
  if (previous.count() == 0) return options.first_backoff;
  return std::min(previous * 2, options.max_backoff);
}

// Waits until `until`, a notification or the stop, whichever comes first.
asio::awaitable<void> wait_until(Notify notify, Clock::time_point until, const CancellationToken& stop,
                                 bool wake_on_notify) {
  asio::steady_timer timer(co_await asio::this_coro::executor, until);
  if (wake_on_notify) {
    co_await (timer.async_wait(asio::use_awaitable) || notify.wait() || stop.cancelled());
  } else {
    co_await (timer.async_wait(asio::use_awaitable) || stop.cancelled());
  }
}

}  // namespace

asio::awaitable<void> run_guild_worker(app::App& app, GuildWorkerOptions options) {
  worker_log().info("[GuildWorker] Started");
  pipeline::WakeSignal& wake = pipeline::pipeline_state(app).guild;
  std::uint64_t seen = wake.generation();
  // This is the only worker, so a row still 'processing' was left by a
  // process that ended mid-request; without this it would never be fetched.
  (void)co_await app_db::with_connection(app, [](sqlite::Connection& db) { return reset_processing_guilds(db); });

  std::map<std::string, Backoff, std::less<>> waiting;
  Backoff offline;  // the service as a whole
  while (!options.stop.is_cancelled()) {
    const auto now = Clock::now();
    if (offline.until > now) {
      co_await wait_until(wake.notify, offline.until, options.stop, false);
      continue;
    }
    std::vector<std::string> waiting_ids;
    std::optional<Clock::time_point> earliest;
    for (const auto& [id, backoff] : waiting) {
      if (backoff.until <= now) continue;
      waiting_ids.push_back(id);
      earliest = earliest ? std::min(*earliest, backoff.until) : backoff.until;
    }
    auto next = co_await app_db::with_connection(
        app, [&waiting_ids](sqlite::Connection& db) { return select_next_pending_guild(db, waiting_ids); });
    if (!next || !*next) {
      // Nothing to do now. A writer commit since the last look has moved the
      // counter: look again instead of sleeping through its signal.
      const std::uint64_t current = wake.generation();
      if (current != seen) {
        seen = current;
        continue;
      }
      co_await wait_until(wake.notify, earliest.value_or(Clock::time_point::max()), options.stop, true);
      seen = wake.generation();
      continue;
    }

    std::string guild_id = std::move(**next);
    seen = wake.generation();
    (void)co_await app_db::with_connection(app,
                                           [&guild_id](sqlite::Connection& db) { return claim_guild(db, guild_id); });
    Result<gw2_api::FetchedGuild> fetched = gw2_api::FetchedGuild{};
    std::optional<std::chrono::seconds> retry_after;
    if (!gw2_api::is_requestable_guild_id(guild_id)) {
      // Ids come from the logs; one with "/" or ".." would ask the API for
      // another resource. Stored as a guild without details.
      worker_log().warn("[GuildWorker] Failed to fetch guild '{}': not a valid guild id", guild_id);
    } else {
      worker_log().debug("[GuildWorker] Fetching guild '{}'", guild_id);
      fetched = co_await gw2_api::fetch_gw2_guild(app, guild_id, &retry_after);
    }

    if (!fetched) {
      // Ids and answers come from outside: the log escapes every message.
      worker_log().warn("[GuildWorker] Failed to fetch guild '{}': {}", guild_id, fetched.error().message);
      (void)co_await app_db::with_connection(
          app, [&guild_id](sqlite::Connection& db) { return release_guild(db, guild_id); });
      auto& backoff = waiting[guild_id];
      backoff.delay = next_delay(backoff.delay, options);
      milliseconds wait = backoff.delay;
      if (retry_after) wait = std::max(wait, std::min<milliseconds>(*retry_after, options.max_retry_after));
      backoff.until = Clock::now() + wait;
      // No answer at all: the service (or the network) is down, not this guild.
      if (fetched.error().message.starts_with("Request failed: ")) {
        offline.delay = next_delay(offline.delay, options);
        offline.until = Clock::now() + offline.delay;
      }
    } else {
      waiting.erase(guild_id);
      offline = Backoff{};
      const auto& guild = *fetched;
      (void)co_await app_db::with_connection(app, [&guild_id, &guild](sqlite::Connection& db) {
        return store_fetched_guild(db, guild_id, guild.name, guild.tag, guild.emblem_json);
      });
      worker_log().debug("[GuildWorker] Guild '{}' \u2192 name={} tag={} emblem_present={}", guild_id,
                  quote_optional_text(guild.name), quote_optional_text(guild.tag),
                  guild.emblem_json.has_value());
    }
    co_await sleep_unless_cancelled(options.pause, options.stop);
  }
}

}  // namespace brenk::guilds
