// src/report_store/report_store.h
// Storing what the parser reported about one log: its players, their new
// guilds and the log's report columns with its next status.
#pragma once

#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "ei_json/ei_json.h"
#include "support/result.h"

namespace brenk::app {
class App;
}

namespace brenk::report_store {

//! What a store changed that a worker waits for.
struct StoreOutcome {
  bool upload_queued = false;  //!< the upload worker has a log to take
  bool guilds_seeded = false;  //!< the guild worker has guilds to fetch
};

//! Stores the report of the log at `path` (content hash `hash`): replaces
//! its evtc_players rows, seeds their guilds as 'pending' and writes the
//! row's columns with the next status ('upload_queued' when an automatic
//! upload setting is on and the log started within 24 hours, else 'parsed')
//! and recomputes the log's group matches in one BEGIN IMMEDIATE
//! transaction, and says what it changed that a worker waits for (the
//! caller wakes them). The work runs on the blocking pool. Fails with the
//! pool's or the database's own text; a failure of the writes leaves
//! everything as it was, a failed match recompute keeps the log's earlier
//! matches while the report is still committed.
asio::awaitable<Result<StoreOutcome>> store_report_data(app::App& app, std::string path, std::string hash, ei_json::JsonLog log,
                                          std::optional<std::string> html_path,
                                          std::optional<std::string> json_path);

}  // namespace brenk::report_store
