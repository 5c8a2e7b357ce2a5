// src/engine/manual.cpp
// Queueing and processing one log file by hand.
#include "engine/manual.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/app.h"
#include "app/logging.h"
#include "app_db/app_db.h"
#include "engine/detail/db.h"
#include "engine/engine.h"
#include "settings/settings.h"
#include "workers/workers.h"

namespace brenk::engine {
namespace {

// Queues a single log and vets paths given by hand. The row is written first, and a failed write
// returns before anything is woken or announced. Only then are the workers woken and, for a full
// enqueue, the row event sent, so whoever reacts finds the row stored.
spdlog::logger& log() { return logger("app_lib::engine::commands"); }

}  // namespace

bool manual_upload_dps_report_enabled(app::App& app) {
  return settings::read_bool_setting(app, "manualUploadDpsReport");
}

bool manual_upload_wingman_enabled(app::App& app) { return settings::read_bool_setting(app, "manualUploadToWingman"); }

asio::awaitable<Status> upsert_discovered_evtc(app::App& app, std::string path, bool upload) {
  auto upserted = co_await app_db::with_connection(app, [&path, upload](sqlite::Connection& db) {
    return detail::upsert_discovered_row(db, path, workers::file_size_of(path), upload);
  });
  if (!upserted) co_return upserted;
  EngineState& state = engine_state(app);
  // The queue loop is woken even for an upload, since a new row must be parsed first; a row
  // already parsed is the upload worker's to take.
  state.wake_queue();
  if (upload) state.wake_upload();
  co_return Status{};
}

Status mark_upload_queued(sqlite::Connection& db, std::string_view path) {
  return detail::mark_upload_queued_row(db, path);
}

asio::awaitable<Status> enqueue_log_file(app::App& app, std::string path, bool upload) {
  // The path is copied, not moved: the row event below still needs it.
  auto upserted = co_await upsert_discovered_evtc(app, path, upload);
  if (!upserted) co_return upserted;
  co_await workers::emit_log_row_updated(app, path);
  co_return Status{};
}

Result<std::string> checked_log_file_argument(std::string_view path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error || path.empty()) return fail("File not found: '{}'", path);
  struct stat info {};
  // stat follows links, but the returned path keeps the link's own name. Any stat failure, a
  // denied folder included, reads as not found.
  if (::stat(absolute.c_str(), &info) != 0) return fail("File not found: '{}'", path);
  if (!S_ISREG(info.st_mode)) return fail("Not a regular file: '{}'", path);
  return absolute.string();
}

}  // namespace brenk::engine
