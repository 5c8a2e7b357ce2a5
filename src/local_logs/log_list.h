// src/local_logs/log_list.h
// The log list: sort orders, the counted page of logs that pass a WHERE
// text, every log, and the newest log. Included through local_logs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_logs/log_filter.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::app {
struct CommandSpec;
}
namespace brenk::app_db {
class AppDbPool;
}

namespace brenk::local_logs {

struct StoredLocalLog;
struct LocalLogsPage;

//! The ORDER BY text of a sort key (`dps`, `profession`, `result`, `status`,
//! `fractalScale`, `characterName`, `startTimeUnix`, `players`, `duration`,
//! `fightName`, `commander`; compared byte for byte); any other or no key
//! gives "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC".
std::string log_order_clause(const std::optional<std::string>& sort_by, bool descending);

//! The all-rows query: both aggregates over the whole library, then SELECT
//! STORED_LOCAL_LOG_COLUMNS FROM evtcs e; users append WHERE / ORDER BY.
std::string stored_logs_select();

//! The page statement as written: the page's paths first, aggregates over
//! the page, `order` again outside. Binds: the WHERE values, limit, offset.
std::string local_logs_page_reference_sql(std::string_view where, std::string_view order);
//! The page statement actually run: the same rows, with the aggregates
//! reached through the page's hashes and paths on their indexes (the
//! written form lets SQLite group every player row of the library), and
//! `e.path` ending an order that lacks a tie-break so that pages neither
//! repeat nor skip logs of equal value. With `limited` false there is no
//! LIMIT/OFFSET: every log that passes `where`, in proportion to them.
std::string local_logs_page_sql(std::string_view where, std::string_view order, bool limited = true);

//! The narrow statement of a walked page: the path of every log passing
//! `where`, in `order` ended by the path as the page statement ends it;
//! `in_table_order`: read in table order and sorted (a free-text walk whose
//! plan would otherwise step a whole index of the logs).
std::string local_logs_walk_sql(std::string_view where, std::string_view order, bool in_table_order = false);

//! A read transaction, so that the statements that follow see one state of
//! the library; none when the caller already holds a transaction.
Result<std::optional<sqlite::Transaction>> read_snapshot(sqlite::Connection& db);

//! Whether `params` holds a free-text query with a term, whose test costs a
//! pass over the player, tag and group rows each time the filter runs.
bool searches_text(const LocalLogsQueryParams& params);

//! The count and one page of the logs passing `where` (empty or a WHERE
//! text over `e`, its values in `binds`), in `order`, both from one snapshot
//! (a read transaction unless one is open). `limit` ≤ 0 reads every passing
//! log and ignores `offset`. No default or clamp is applied. The first
//! unreadable row fails the whole page. A page of up to 1,000 logs is found
//! by one walk over the ordered paths of every match, which also counts
//! them, when `costly_filter` is set (see searches_text) or when it lies
//! past offset 1,000 of an order that SQLite sorts itself; its rows are then
//! read by path. A `costly_filter` walk reads the logs in table order and
//! sorts the matches rather than step a whole index of them. Blocking.
Result<LocalLogsPage> select_local_logs_page(sqlite::Connection& db, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset, bool costly_filter = false);
//! The same on a connection leased from `pool`. Blocking.
Result<LocalLogsPage> select_local_logs_page(app_db::AppDbPool& pool, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset, bool costly_filter = false);

//! Every stored log, newest first (start time descending, nulls last, then
//! path descending). Blocking.
Result<std::vector<StoredLocalLog>> select_all_local_logs(sqlite::Connection& db);
//! The same logs as the JSON text of an array of serialize_stored_local_log
//! objects, compact, invalid UTF-8 replaced (as an answer is written out),
//! written row by row: no record list or value tree of the whole library is
//! held, and the text is joined once from pieces. Blocking.
Result<std::vector<std::uint8_t>> write_all_local_logs_json(sqlite::Connection& db);

//! The newest log that has a start time.
struct LastLocalLog {
  std::string path;
  std::optional<std::string> html_path;
  bool operator==(const LastLocalLog&) const = default;
};
//! The log with the latest start time (ties: path descending); none when
//! no log has a start time. Blocking.
Result<std::optional<LastLocalLog>> select_last_local_log(sqlite::Connection& db);
//! {"path": ..., "htmlPath": ... or null}.
nlohmann::ordered_json serialize_last_local_log(const LastLocalLog& last);

//! The settings key of the saved log filters.
inline constexpr std::string_view kSavedLogFiltersKey = "brenk:filters:local:logs";

//! The optional `params` argument of a command as LocalLogsQueryParams; a
//! decoding failure is "invalid args `params` for command `{command}`: {reason}".
Result<std::optional<LocalLogsQueryParams>> decode_params_arg(const nlohmann::json& args, std::string_view command);

//! The log library's commands: local_logs_query, local_logs_get_all,
//! local_logs_get_last, the player and guild details, statistics and the
//! profession distribution.
std::vector<app::CommandSpec> local_logs_commands();

}  // namespace brenk::local_logs
