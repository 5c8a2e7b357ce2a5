// src/workers/workers.h
// The pipeline's background workers: the scanner that keeps `evtcs` in step
// with the scan directories, the full scan, the rules that say what a log
// file is, and the routine that announces a changed row.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::workers {

// ---- log files ---------------------------------------------------------------

//! True when the file name's extension is "evtc" or "zevtc" in any case; only
//! the name is looked at. Any thread.
bool is_log_file(std::string_view path);

//! Start time that an arcdps file name gives (its first 15 bytes read as
//! YYYYMMDD-HHMMSS, taken as UTC), in Unix seconds; none when the name does
//! not follow that pattern or names no real date and time. Any thread.
std::optional<int64_t> start_time_from_file_name(std::string_view path);

//! The file's length following symbolic links; none when it cannot be read.
//! Any thread.
std::optional<int64_t> file_size_of(const std::string& path);

//! Every log file under `directory` (links followed, depth first, in the order
//! the file system lists each folder). Unreadable folders and entries, link
//! loops and names that are not UTF-8 are logged and left out; a missing
//! directory gives nothing. Blocking: run it on the blocking pool.
std::vector<std::string> collect_log_files(const std::string& directory);

// ---- full scan -----------------------------------------------------------------

//! Candidates per insert transaction, and new rows per progress report.
inline constexpr size_t kScanChunk = 500;

//! Walks `directory`, inserts every log file `evtcs` does not know as
//! 'discovered' (500 candidates per transaction), tags the new rows with the
//! active tags and reports progress ("engine:scanning", "scanner:progress",
//! "scanner:complete", "engine:status"). Holds the engine's scan lock
//! throughout, so scans run one after the other. Returns the rows it added;
//! never fails (failures are logged).
asio::awaitable<uint64_t> run_full_scan(app::App& app, std::string directory);

//! Emits "engine:scanning" with `scanning`.
void emit_engine_scanning(app::App& app, bool scanning);

//! The `files_scan_zevtc` answer for `scan_dir`: {success, files, count,
//! error}. Blocking (walks the tree).
nlohmann::ordered_json files_scan_zevtc(const std::string& scan_dir);

// ---- scanner -------------------------------------------------------------------

//! Periods of the scanner task; the defaults are the production values.
struct ScannerOptions {
  //! How often `scanDirectories` is read again.
  std::chrono::steady_clock::duration poll_period = std::chrono::seconds(2);
  //! How often settled files are inserted.
  std::chrono::steady_clock::duration flush_period = std::chrono::milliseconds(500);
  //! How long a file must have been quiet before it is inserted.
  std::chrono::steady_clock::duration settle_time = std::chrono::seconds(5);
};

//! The scanner task: watches every directory of `scanDirectories` (and all
//! folders below) with inotify, runs a full scan of each whenever the set of
//! directories changes, and inserts a new log file as 'discovered' once it
//! has been quiet for the settle time, with one "local_logs:row_updated" per
//! new row. Started once at start-up; never returns.
asio::awaitable<void> run_scanner(app::App& app, ScannerOptions options = {});

//! Re-reads the row at `path` and emits "local_logs:row_updated" when it is
//! found, then wakes the queue loop (not when the database is unavailable).
//! The one way the pipeline announces a changed row; never fails. Any task.
asio::awaitable<void> emit_log_row_updated(app::App& app, std::string path);

//! engine_rescan (task) and files_scan_zevtc (main thread).
std::vector<app::CommandSpec> workers_commands();

}  // namespace brenk::workers
