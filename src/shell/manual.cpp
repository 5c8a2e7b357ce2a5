// src/shell/manual.cpp
// Queueing and processing one log file by hand: engine_queue_file and
// engine_process_file. They parse through the engine and upload through the
// upload worker, so they live above both.
#include "shell/manual.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "engine/engine.h"
#include "local_logs/local_logs.h"
#include "settings/settings.h"
#include "support/files.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "workers/workers.h"

namespace brenk::shell {

using app::Json;
namespace {

// Two commands share one checked request and differ in what follows: one only enqueues the log,
// the other waits until processing and a possible upload are over. process_file_now steers by the
// log's stored status, read before the work and again after it, so the database row decides
// whether an upload follows. Settings reads, the executable lookup and the configuration writing
// go through run_blocking, off the coroutine's own thread.
spdlog::logger& log() { return logger("app_lib::engine::commands"); }

// The arguments of engine_queue_file and engine_process_file.
struct FileRequest {
  std::string file;  // an existing regular file, absolute
  bool upload = false;
};

// Stops at the first error, in the order path, upload, file. The disk is touched only once both
// arguments have been read, and `command` is passed along to both argument readers.
Result<FileRequest> file_request(const nlohmann::json& args, std::string_view command) {
  auto path = app::path_arg(args, command, "path");
  if (!path) return path.error();
  auto upload = app::arg<bool>(args, command, "upload");
  if (!upload) return upload.error();
  auto file = checked_log_file_argument(*path);
  if (!file) return file.error();
  return FileRequest{std::move(*file), *upload};
}

asio::awaitable<Result<Json>> invoke_engine_queue_file(app::App& app, nlohmann::json args) {
  auto request = file_request(args, "engine_queue_file");
  if (!request) co_return request.error();
  if (auto queued = co_await local_logs::enqueue_log_file(app, request->file, request->upload); !queued) co_return queued.error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> invoke_engine_process_file(app::App& app, nlohmann::json args) {
  auto request = file_request(args, "engine_process_file");
  if (!request) co_return request.error();
  if (auto processed = co_await process_file_now(app, request->file, request->upload); !processed) {
    co_return processed.error();
  }
  co_return Json(nullptr);
}


constexpr std::string_view kNotInstalled = "Elite Insights is not installed. Please install it from Settings.";

}  // namespace

Status mark_upload_queued(sqlite::Connection& db, std::string_view path) {
  return local_logs::mark_upload_queued_row(db, path);
}

asio::awaitable<Status> process_file_now(app::App& app, std::string path, bool upload,
                                         workers::UploaderOptions upload_options) {
  // Checked before any status is read or row written, so a refusal leaves the database as it was.
  // One enabled switch is enough: with DPS.Report off and Wingman on, the request goes ahead.
  if (upload) {
    const bool allowed = co_await app.runtime().run_blocking(
        [&app] { return settings::manual_upload_dps_report_enabled(app) || settings::manual_upload_wingman_enabled(app); });
    if (!allowed) co_return fail("Manual uploads are disabled for DPS.Report and GW2 Wingman");
  }
  auto status = co_await engine::select_evtc_status(app, path);
  if (!status) co_return std::move(status).error();
  // A row at 'upload_queued' skips the marking, and a failed marking is ignored, so the upload is
  // tried either way. The row event follows the marking so that it comes after the status change.
  if (upload && (*status == "upload_queued" || *status == "parsed")) {
    // Parsed already: only the upload is left to do.
    if (*status == "parsed") {
      (void)co_await app_db::with_connection(app, [&path](sqlite::Connection& db) { return mark_upload_queued(db, path); });
    }
    co_await local_logs::emit_log_row_updated(app, path);
    co_return co_await workers::upload_file_now(app, path, upload_options);
  }

  // The row is written and announced before the executable and the configuration are looked at. A
  // missing installation therefore still leaves the log recorded.
  auto upserted = co_await local_logs::upsert_discovered_evtc(app, path, upload);
  if (!upserted) co_return upserted;
  co_await local_logs::emit_log_row_updated(app, path);
  auto exe = co_await app.runtime().run_blocking([&app] { return ei_process::find_ei_executable(app); });
  if (!exe) co_return fail("{}", kNotInstalled);
  auto config = co_await app.runtime().run_blocking(
      [&app] { return ei_process::write_ei_parse_config(app, ei_process::EiConfigKind::Html); });
  if (!config) co_return std::move(config).error();
  // No job permit and no claim: this run comes on top of the engine's jobs,
  // and the row stays 'discovered' meanwhile.
  auto processed = co_await engine::process_log_by_hand(app, path, *exe, *config);
  if (!processed) {
    log().error("[engine_process_file] Failed for '{}': {}", path, processed.error().message);
    co_return processed;
  }
  // The result can be dropped because the status is read again below. With upload set, 'parsed'
  // becomes 'upload_queued' and is uploaded; any other status stays, and unless it is
  // 'upload_queued' the call succeeds without an upload. Without upload, a row that processing
  // itself left at 'upload_queued' is still uploaded.
  if (upload) {
    (void)co_await app_db::with_connection(app, [&path](sqlite::Connection& db) { return mark_upload_queued(db, path); });
  }
  auto after = co_await engine::select_evtc_status(app, path);
  if (!after) co_return std::move(after).error();
  if (*after == "upload_queued") co_return co_await workers::upload_file_now(app, path, upload_options);
  co_return Status{};
}

Result<std::string> checked_log_file_argument(std::string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  // Empty text is tested explicitly so that it cannot pass as the working folder. The messages
  // quote the path as it was given, not the absolute form.
  if (error || path.empty()) return fail("File not found: '{}'", path);
  struct stat info {};
  // Every stat() failure, a folder without search permission included, gives this same text.
  if (::stat(absolute.c_str(), &info) != 0) return fail("File not found: '{}'", path);
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file: '{}'", path);
  return absolute.string();
}

std::vector<app::CommandSpec> manual_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("engine_queue_file", invoke_engine_queue_file));
  commands.push_back(app::task_command("engine_process_file", invoke_engine_process_file));
  return commands;
}

}  // namespace brenk::shell
