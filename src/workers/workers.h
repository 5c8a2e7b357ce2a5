// src/workers/workers.h
// The pipeline's background workers: the scanner that keeps `evtcs` in step
// with the scan directories, the full scan, the rules that say what a log
// file is, and the routine that announces a changed row.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/clock.h"
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app
namespace brenk::sqlite {
class Connection;
}

namespace brenk::workers {

// ---- log files ---------------------------------------------------------------

//! True when the file name's extension is "evtc" or "zevtc" in any case; only
//! the name is looked at. Any thread.
bool is_log_file(std::string_view path);

//! Start time that an arcdps file name gives (its first 15 bytes read as
//! YYYYMMDD-HHMMSS, taken as UTC), in Unix seconds; none when the name does
//! not follow that pattern or names no real date and time. Any thread.
std::optional<int64_t> start_time_from_file_name(std::string_view path);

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
  //! The ticks of both periods and the quiet time of each file. None:
  //! system_time_source().
  std::shared_ptr<const TimeSource> clock;
};

//! The scanner task: watches every directory of `scanDirectories` (and all
//! folders below) with inotify, runs a full scan of each whenever the set of
//! directories changes, and inserts a new log file as 'discovered' once it
//! has been quiet for the settle time, with one "local_logs:row_updated" per
//! new row. Started once at start-up; never returns.
asio::awaitable<void> run_scanner(app::App& app, ScannerOptions options = {});


// ---- upload worker ---------------------------------------------------------------

//! Upload attempts per log, by the worker and by upload_file_now.
inline constexpr uint32_t kUploadAttempts = 3;

//! Periods of uploads; the defaults are the production values.
struct UploaderOptions {
  //! At least this long between the starts of two worker attempts.
  std::chrono::steady_clock::duration spacing = std::chrono::milliseconds(2500);
  //! Silence of the whole worker after the service limited the rate.
  std::chrono::steady_clock::duration rate_limit_backoff = std::chrono::seconds(65);
  //! Between the attempts of upload_file_now.
  std::chrono::steady_clock::duration manual_retry_delay = std::chrono::seconds(3);
  //! Where the spacing, the back-off and the retry delay are measured and
  //! slept. None: system_time_source().
  std::shared_ptr<const TimeSource> clock;
};

//! The upload worker: takes the newest 'upload_queued' log, returns it to
//! 'parsed' when automatic upload is off or the log is held back, else
//! uploads it through the parser with up to three attempts (the third
//! failure marks it 'failed'), pausing the whole worker after a rate limit;
//! sleeps on the engine state's upload signal when nothing is queued.
//! Started once at start-up; never returns.
asio::awaitable<void> run_uploader(app::App& app, UploaderOptions options = {});

//! One upload of the log at `path` through the parser in upload-only mode:
//! on success the row becomes 'uploaded' with the dps.report link (a stored
//! link stays when none is reported) and is announced. A rate limit that the
//! parser reports leaves the row 'upload_queued' and succeeds with true.
//! Fails with "Elite Insights executable not found", "Could not prepare
//! upload config: {}", the runner's texts or the database's text.
asio::awaitable<Result<bool>> upload_one(app::App& app, std::string path, bool dps_report, bool wingman);

//! True when the parser's own output (with the log's path and file name
//! blanked out) tells of a rate limit: "429" as a word, "Too Many
//! Requests", "rate limit" or "ratelimit", in any case. Any thread.
bool is_rate_limit_output(std::string_view parser_output, std::string_view log_path);

//! True when the log must not be uploaded automatically: it carries a tag
//! with `no_auto_upload`, or a group it matches excludes its boss. Every
//! failure reads as false.
asio::awaitable<bool> is_auto_upload_blocked(app::App& app, std::string path);

//! 'upload_queued' back to 'parsed' (any other status is left alone).
//! Blocking. Fails with the database's text.
Status return_to_parsed(sqlite::Connection& db, std::string_view path);

//! The immediate upload that manual processing asks for, with the manual
//! upload settings: fails with "Manual uploads are disabled for DPS.Report
//! and GW2 Wingman" when both are off; a held-back log goes back to 'parsed'
//! without upload; otherwise up to three attempts, the third failure marking
//! the log 'failed' and returned. A rate-limited upload succeeds and leaves
//! the log to the worker.
asio::awaitable<Status> upload_file_now(app::App& app, std::string path, UploaderOptions options = {});

//! engine_rescan (task) and files_scan_zevtc (main thread).
std::vector<app::CommandSpec> workers_commands();

}  // namespace brenk::workers
