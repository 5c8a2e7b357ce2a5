// src/guilds/guilds.h
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/async_sync.h"
#include "support/result.h"

namespace brenk::app {
class App;
}
namespace brenk::sqlite {
class Connection;
}

// The guild worker: turns the guild ids that the report-data writer leaves
// 'pending' in `guilds` into names, tags and emblems from the game's API,
// one guild at a time. Status rules of its rows: pending -> processing (the
// worker claims it) -> fetched (an answer, 404 included) or back to pending
// (a failed request, retried later); the writer creates rows as pending and
// leaves processing and fetched alone.
namespace brenk::guilds {

//! Periods of the worker; the defaults are the program's.
struct GuildWorkerOptions {
  //! After every guild, whatever came of it.
  std::chrono::milliseconds pause{350};
  //! A guild that failed waits this long before its next try, doubled each
  //! time it fails again, up to max_backoff.
  std::chrono::milliseconds first_backoff{350};
  std::chrono::milliseconds max_backoff = std::chrono::minutes(10);
  //! The longest Retry-After of a 429 that is honoured.
  std::chrono::milliseconds max_retry_after = std::chrono::hours(1);
  //! Ends the worker (tests); the program never cancels it.
  CancellationToken stop{};
};

//! The worker task: runs until `options.stop` is cancelled. Needs the engine
//! state (its guild notification and generation counter) and, for each
//! round, the database pool; a missing pool counts as nothing to do.
asio::awaitable<void> run_guild_worker(app::App& app, GuildWorkerOptions options = {});

// ---- the worker's statements (blocking) ---------------------------------------------

//! The lowest pending guild id in byte order that is not in `waiting`, or none.
Result<std::optional<std::string>> select_next_pending_guild(sqlite::Connection& db,
                                                             const std::vector<std::string>& waiting);
//! pending -> processing; false when the row was not pending.
Result<bool> claim_guild(sqlite::Connection& db, std::string_view guild_id);
//! processing -> pending after a failed request.
Status release_guild(sqlite::Connection& db, std::string_view guild_id);
//! Stores an answer and marks the row fetched.
Status store_fetched_guild(sqlite::Connection& db, std::string_view guild_id, const std::optional<std::string>& name,
                           const std::optional<std::string>& tag, const std::optional<std::string>& emblem_json);
//! processing -> pending for every row: rows a previous process left in hand.
Result<std::int64_t> reset_processing_guilds(sqlite::Connection& db);

}  // namespace brenk::guilds
