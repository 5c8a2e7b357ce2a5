// src/local_logs/local_logs.h
// The stored log as the front end sees it (one `evtcs` row with its players
// and tags), the shared row query every log list uses, and the events that
// announce a changed or deleted row.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ei_json/ei_json.h"
#include "local_logs/data_version.h"
#include "local_logs/log_filter.h"
#include "local_logs/log_list.h"
#include "local_logs/log_source.h"
#include "local_logs/status.h"
#include "local_logs/status_tally.h"
#include "local_logs/summaries.h"
#include "local_logs/summary_lists.h"
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}
namespace brenk::app_db {
class AppDbPool;
}
namespace brenk::sqlite {
class Connection;
class Stmt;
}  // namespace brenk::sqlite

namespace brenk::local_logs {

using Json = nlohmann::ordered_json;

//! One player of a stored log, as `players_json` of the row query holds it.
struct StoredLocalLogPlayer {
  std::string account;
  std::optional<std::string> character_name;
  std::optional<int64_t> profession_id;
  std::optional<std::string> guild_id;
  std::optional<int64_t> subgroup;
  bool has_commander_tag = false;
  //! Never supplied by the row query; kept for the report's players.
  std::optional<std::string> guild_tag;
  std::optional<double> dps;
  //! Never read from the row; the log report fills it.
  std::vector<ei_json::DpsAll> dps_all;
  bool operator==(const StoredLocalLogPlayer&) const = default;
};

//! One `evtcs` row with its players and tags (the payload of
//! "local_logs:row_updated"). Field order is the JSON key order.
struct StoredLocalLog {
  std::string path;
  std::optional<std::string> hash;
  std::optional<std::string> hash_lower_bound;
  std::optional<std::string> hash_upper_bound;
  std::string status = "discovered";
  std::optional<int64_t> log_id;
  std::optional<int64_t> start_time_unix;
  std::optional<int64_t> end_time_unix;
  std::optional<int64_t> duration_ms;
  std::optional<bool> success;
  std::optional<double> encounter_health_percent;
  std::optional<int64_t> player_count;
  std::optional<int64_t> difficulty_id;
  std::optional<int64_t> fractal_scale;
  std::vector<int64_t> present_fractal_instabilities;
  std::optional<int64_t> profession_id;
  std::optional<double> dps;
  std::optional<int64_t> gw2_build;
  std::optional<std::string> recorded_by;
  std::optional<std::string> recorded_account_by;
  bool recorder_is_commander = false;
  std::vector<StoredLocalLogPlayer> players;
  std::optional<std::string> player_search;
  std::vector<std::string> player_search_items;
  std::optional<std::string> elite_insights_version;
  std::optional<std::string> arc_build;
  bool is_uploaded = false;
  std::optional<std::string> html_path;
  std::optional<std::string> dps_report_url;
  std::optional<std::string> last_error;
  std::optional<std::string> tag_search;
  std::optional<std::string> tag_ids;
  bool operator==(const StoredLocalLog&) const = default;
};

//! One page of the log list.
struct LocalLogsPage {
  int64_t total = 0;
  std::vector<StoredLocalLog> logs;
};

//! The 32 select expressions every log list reads, one per line, in the
//! order read_stored_local_log takes them; `e` names `evtcs`.
extern const std::string_view STORED_LOCAL_LOG_COLUMNS;

//! The select lists of the two aggregates (`player_meta` over
//! `evtc_players ep` grouped by `ep.evtc_hash`, `tag_meta` over `evtc_tags et`
//! joined to `tags t` grouped by `et.path`), for forms of the row query that
//! restrict them to some logs first.
extern const std::string_view PLAYER_META_SELECT_LIST;
extern const std::string_view TAG_META_SELECT_LIST;

//! The shared row query: the player aggregate `player_meta` (by hash) and the
//! tag aggregate `tag_meta` (by path, with `tag_join` inside it), then SELECT
//! `columns` FROM `from_item` left-joined to both. Callers append their WHERE.
std::string stored_local_log_query(std::string_view tag_join, std::string_view columns, std::string_view from_item);

//! The row query for one path exactly as the shared query states it (both
//! aggregates over the whole library, then " WHERE e.path = ?"). Slow on a
//! large library; kept as the reference that the single-row read must match.
std::string stored_local_log_by_path_reference_sql();
//! The single-row read actually used: the same rows, with both aggregates
//! limited to the one log so that the indexes on `evtc_players.evtc_hash` and
//! `evtc_tags.path` carry it. Parameter ?1 is the path.
std::string_view stored_local_log_by_path_sql();

//! Reads one result row whose columns are STORED_LOCAL_LOG_COLUMNS, by
//! position. A column that does not decode to its field's type fails with the
//! toolkit's text; unreadable JSON columns become empty lists.
Result<StoredLocalLog> read_stored_local_log(const sqlite::Stmt& row);
//! Steps `stmt` to the end, reading every row; the first failure ends it.
Result<std::vector<StoredLocalLog>> collect_stored_local_logs(sqlite::Stmt& stmt);

//! The stored log at `path`; fails with the database's text, or with
//! sqlite::kRowNotFound when no row has that path. Blocking (run it on the
//! blocking pool, e.g. through app_db::with_connection).
Result<StoredLocalLog> select_stored_local_log(sqlite::Connection& db, std::string_view path);
//! The same on a connection leased from `pool`. Blocking.
Result<StoredLocalLog> select_stored_local_log(app_db::AppDbPool& pool, std::string_view path);

//! The record as JSON: all 32 keys in field order, absent values as null,
//! non-finite numbers as null.
Json serialize_stored_local_log(const StoredLocalLog& log);
//! The players as a JSON array of objects with the nine player keys.
Json serialize_stored_local_log_players(const std::vector<StoredLocalLogPlayer>& players);
//! {"total": n, "logs": [...]}.
Json serialize_local_logs_page(const LocalLogsPage& page);

//! Emits "local_logs:row_updated" with the record. Any thread.
Status emit_row_updated_payload(app::App& app, const StoredLocalLog& log);
//! Emits "local_logs:row_deleted" with the path as a JSON string. Any thread.
Status emit_row_deleted(app::App& app, std::string_view path);

//! mark_failed (the one failure rule) with `error`, then re-reads the row
//! and emits it (a failed re-read or emission is dropped). Fails with the
//! pool's or the UPDATE's error text; a path without a row succeeds.
asio::awaitable<Status> mark_log_failed(app::App& app, std::string path, std::string error);

//! Re-reads the row at `path` and emits "local_logs:row_updated" when it is
//! found; a failed read or emission sends nothing. Any task.
asio::awaitable<void> emit_stored_row(app::App& app, std::string path);

//! Re-reads the row at `path` and emits "local_logs:row_updated" when it is
//! found, then wakes the queue loop (not when the database is unavailable).
//! The one way the pipeline announces a changed row; never fails. Any task.
asio::awaitable<void> emit_log_row_updated(app::App& app, std::string path);

//! Inserts the log as 'discovered' with its size, or moves a known row:
//! 'parsed' to 'upload_queued' when `upload`, 'parsed' and 'failed' to
//! 'discovered' otherwise, any other status unchanged; a NULL size takes
//! the new one. Then wakes the queue loop (and the upload worker when
//! `upload`). Fails with the database's text.
asio::awaitable<Status> upsert_discovered_evtc(app::App& app, std::string path, bool upload);

//! upsert_discovered_evtc, then the row event. Fails with the database's text.
asio::awaitable<Status> enqueue_log_file(app::App& app, std::string path, bool upload);

//! The debug views' commands: the full payload, the parser's output, the
//! summary and the tab pages of one log, by id and by path.
std::vector<app::CommandSpec> debug_commands();

}  // namespace brenk::local_logs
