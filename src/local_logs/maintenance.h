// src/local_logs/maintenance.h
// Looking after the stored logs: deleting one log or every failed one,
// resetting failed logs, and the disk space their outputs take.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app
namespace brenk::app_db {
class AppDbPool;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! Where a log's outputs are stored (absent: NULL or no row).
struct LogOutputs {
  std::optional<std::string> html_path;
  std::optional<std::string> json_path;
};

//! The row's output paths; neither when there is no row. Blocking.
Result<LogOutputs> select_log_outputs(sqlite::Connection& db, std::string_view path);

//! What one deletion did to the rows.
enum class RowsRemoved {
  //! The row and its tags are gone.
  Deleted,
  //! The uploaded log kept its row as 'server_only'.
  ServerOnly,
  //! Only while failed, and the log no longer was: nothing changed.
  Skipped,
};

//! One deletion's rows in one BEGIN IMMEDIATE transaction: outputs and
//! status read, then the row turned 'server_only' (uploaded) or deleted with
//! its tags. With `only_failed`, a row that is not 'failed' is left alone.
//! The outputs read are those the removed row named. Blocking.
Result<std::pair<RowsRemoved, LogOutputs>> remove_log_rows(sqlite::Connection& db, std::string_view path,
                                                           bool only_failed);

//! Removes each output that is a regular file named like one (".html",
//! ".json", ".json.gz"); every failure is ignored. Blocking.
void remove_output_files(const LogOutputs& outputs);

//! The log's rows and outputs, whatever its status; no source file, no
//! event. Blocking.
Status purge_log_and_outputs(app_db::AppDbPool& pool, std::string_view path);

//! Deletes one log: with `delete_file` its source first (only a log file:
//! a stored log's path, or an absolute path named *.evtc / *.zevtc; never a
//! directory), then its rows and outputs, then "local_logs:row_deleted" or,
//! for an uploaded log, "local_logs:refresh_requested".
asio::awaitable<Status> delete_local_log(app::App& app, std::string path, bool delete_file);

//! Emits the engine status and returns once a status showing the caller's
//! change has gone out (the engine's emit_engine_status_after_change, handed
//! in by the command table, which sits above both areas).
using AnnounceStatus = asio::awaitable<void> (*)(app::App&);

//! Deletes every log that is 'failed' when its turn comes, newest first,
//! sources included; the number deleted. The first error stops it. When any
//! failed log was found: the status, then "local_logs:refresh_requested".
asio::awaitable<Result<int64_t>> delete_failed_logs(app::App& app, AnnounceStatus announce);

//! Every failed log back in the queue; the number reset. When any was: the
//! status, then "local_logs:refresh_requested".
asio::awaitable<Result<int64_t>> reset_failed(app::App& app, AnnounceStatus announce);

//! Totals of the regular files under a directory whose names end in a
//! suffix.
struct FileTotals {
  uint64_t bytes = 0;
  uint64_t count = 0;
  bool operator==(const FileTotals&) const = default;
};

//! One walk of `root` (links not followed, unreadable parts skipped) adding
//! up, per suffix, the regular files whose name, valid UTF-8 with ASCII
//! capitals lowered, ends in it. Totals saturate. Blocking.
std::vector<FileTotals> sum_files_with_suffixes(const std::filesystem::path& root,
                                                std::span<const std::string_view> suffixes);
//! The same for one suffix.
FileTotals sum_files_with_suffix(const std::filesystem::path& root, std::string_view suffix);

//! local_logs_delete, local_logs_delete_failed, local_logs_reset_failed and
//! local_logs_get_cache_stats.
std::vector<app::CommandSpec> maintenance_commands(AnnounceStatus announce);

}  // namespace brenk::local_logs
