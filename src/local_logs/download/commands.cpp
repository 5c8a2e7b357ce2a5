// src/local_logs/download/commands.cpp
// Command glue of a log's source file: download, presence, parse-now.
#include <sys/stat.h>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "local_logs/download/download.h"
#include "local_logs/local_logs.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

using app::Json;

// Unpacks JSON arguments, hands them to the download, file check or queueing code and wraps the
// outcome as JSON. Each handler returns an argument's error before doing any work. source_commands
// ties handlers to command names, which the app::arg calls repeat, so a rename must change both.
asio::awaitable<Result<Json>> download_command(app::App& app, nlohmann::json args) {
  auto hash = app::arg<std::string>(args, "local_logs_download_evtc", "hash");
  if (!hash) co_return hash.error();
  auto cdn_url = app::arg<std::string>(args, "local_logs_download_evtc", "cdnUrl");
  if (!cdn_url) co_return cdn_url.error();
  auto path = co_await download_evtc(app, std::move(*hash), std::move(*cdn_url));
  if (!path) co_return path.error();
  co_return Json(std::move(*path));
}

asio::awaitable<Result<Json>> source_exists_command(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_source_exists", "path");
  if (!path) co_return path.error();
  // Blank input answers false without touching the disk.
  const std::string trimmed(trim_unicode(*path));
  if (trimmed.empty()) co_return Json(false);
  // stat follows links: a dangling link is no source.
  auto probe = [&trimmed] {
    struct stat info {};
    // Any stat failure, a denied folder included, reads as false rather than as an error.
    return ::stat(trimmed.c_str(), &info) == 0;
  };
  const bool exists = co_await app.runtime().run_blocking(std::move(probe));
  co_return Json(exists);
}

asio::awaitable<Result<Json>> parse_now_command(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_parse_now", "path");
  if (!path) co_return path.error();
  // With `upload` false only the parse queue is woken, not the upload. The command answers once
  // the row is stored and announced, without waiting for the parse.
  if (auto queued = co_await enqueue_log_file(app, std::move(*path), false); !queued) {
    co_return queued.error();
  }
  co_return Json(nullptr);
}

}  // namespace

std::vector<app::CommandSpec> source_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("local_logs_download_evtc", download_command));
  commands.push_back(app::task_command("local_logs_source_exists", source_exists_command));
  commands.push_back(app::task_command("local_logs_parse_now", parse_now_command));
  return commands;
}

}  // namespace brenk::local_logs
