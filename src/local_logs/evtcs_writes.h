// src/local_logs/evtcs_writes.h
// The log library's statements that change `evtcs`: resetting failed logs,
// turning an uploaded log into a server-only one and deleting a log's rows.
// Each runs on the caller's connection (inside the caller's transaction,
// where there is one). Blocking.
#pragma once

#include <cstdint>
#include <string_view>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! Every 'failed' row back to 'discovered', unclaimed, with a fresh retry
//! budget and no error; the number of rows changed.
Result<int64_t> reset_failed_logs(sqlite::Connection& db);

//! The uploaded log at `path` keeps its row as 'server_only' without output
//! paths.
Status set_server_only(sqlite::Connection& db, std::string_view path);

//! The log's tag rows, then its `evtcs` row. No rows is no error; the first
//! failure ends it. Players and group matches stay.
Status delete_log_rows(sqlite::Connection& db, std::string_view path);

}  // namespace brenk::local_logs
