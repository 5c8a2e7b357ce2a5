// src/workers/uploader.cpp
// Uploads through the parser in upload-only mode: the background worker
// and the immediate upload that manual processing asks for.
#include <asio/use_awaitable.hpp>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_process/ei_process.h"
#include "pipeline/pipeline.h"
#include "groups/groups.h"
#include "local_logs/local_logs.h"
#include "settings/settings.h"
#include "tags/tags.h"
#include "workers/detail/upload_db.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

spdlog::logger& log() { return logger("app_lib::workers::uploader"); }

int64_t whole_seconds(TimeSource::Duration duration) {
  return std::chrono::duration_cast<std::chrono::seconds>(duration).count();
}

// The path as the parser gets it: absolute, so that a name starting with
// "-" can never be read as one of its options.
std::string parser_path(const std::string& path) {
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(path, error);
  return error ? path : absolute.string();
}

// A statement on a pooled connection whose failure the caller ignores.
template <class F>
asio::awaitable<void> run_ignoring(app::App& app, F f) {
  (void)co_await app_db::with_connection(app, std::move(f));
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-'; }

// Every occurrence of `part` in `text` overwritten with blanks.
void blank_out(std::string& text, std::string_view part) {
  if (part.empty()) return;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
    std::fill_n(text.begin() + static_cast<std::ptrdiff_t>(at), part.size(), ' ');
  }
}

// The parser's own lines about an upload ("DPS Reports: upload failed -
// 500 …"), joined with " | "; empty when it printed none. Its report line
// ("Processed - {…}") names upload flags too and is left out, and so are the
// log's path and name, which may hold any word.
std::string upload_failure_lines(std::string parser_output, std::string_view log_path) {
  blank_out(parser_output, log_path);
  blank_out(parser_output, ei_process::final_file_name(log_path));
  std::string lines;
  size_t start = 0;
  while (start < parser_output.size()) {
    size_t end = parser_output.find('\n', start);
    if (end == std::string::npos) end = parser_output.size();
    std::string_view line(parser_output.data() + start, end - start);
    start = end + 1;
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    if (line.empty() || line.rfind("Processed -", 0) == 0) continue;
    std::string lower(line);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("upload") == std::string::npos) continue;
    if (lower.find("fail") == std::string::npos && lower.find("refused") == std::string::npos &&
        lower.find("error") == std::string::npos) {
      continue;
    }
    if (!lines.empty()) lines += " | ";
    lines += line;
  }
  return lines;
}

// Both automatic-upload settings, read afresh for each log.
struct AutoUpload {
  bool dps_report = false;
  bool wingman = false;
};

asio::awaitable<AutoUpload> read_auto_upload(app::App& app) {
  co_return co_await app.runtime().run_blocking([&app] {
    return AutoUpload{settings::read_flag(app, settings::Flag::AutomaticUploadDpsReport),
                      settings::read_flag(app, settings::Flag::AutomaticUploadToWingman)};
  });
}

// The log leaves the worker without upload: back to 'parsed' (failures
// ignored) and announced.
asio::awaitable<void> hand_back(app::App& app, const std::string& path) {
  co_await run_ignoring(app, [&path](sqlite::Connection& db) { return return_to_parsed(db, path); });
  co_await local_logs::emit_log_row_updated(app, path);
}

}  // namespace

bool is_rate_limit_output(std::string_view parser_output, std::string_view log_path) {
  // The parser repeats the log's path and name ("Parsing <log>", its
  // report's fileName); a "429" inside them is no rate limit.
  std::string text(parser_output);
  blank_out(text, log_path);
  blank_out(text, ei_process::final_file_name(log_path));
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (text.find("too many requests") != std::string::npos || text.find("rate limit") != std::string::npos ||
      text.find("ratelimit") != std::string::npos) {
    return true;
  }
  for (size_t at = text.find("429"); at != std::string::npos; at = text.find("429", at + 1)) {
    const bool starts = at == 0 || !word_char(text[at - 1]);
    const bool ends = at + 3 == text.size() || !word_char(text[at + 3]);
    if (starts && ends) return true;
  }
  return false;
}

Status return_to_parsed(sqlite::Connection& db, std::string_view path) { return local_logs::return_to_parsed(db, path); }

asio::awaitable<bool> is_auto_upload_blocked(app::App& app, std::string path) {
  auto blocked = co_await app_db::with_connection(app, [&path](sqlite::Connection& db) -> Result<bool> {
    // Both tests always run, the tag test first; a failing one reads as false.
    const bool tagged = tags::has_no_upload_tag(db, path).value_or(false);
    const bool excluded = groups::group_excludes_upload(db, path).value_or(false);
    return tagged || excluded;
  });
  co_return blocked.value_or(false);
}

asio::awaitable<Result<bool>> upload_one(app::App& app, std::string path, bool dps_report, bool wingman) {
  auto exe = co_await app.runtime().run_blocking([&app] { return ei_process::find_ei_executable(app); });
  if (!exe) co_return fail("Elite Insights executable not found");
  auto config = co_await app.runtime().run_blocking(
      [&app, dps_report, wingman] { return ei_process::write_ei_upload_config(app, dps_report, wingman); });
  if (!config) co_return fail("Could not prepare upload config: {}", config.error().message);

  std::string parser_output;
  const std::string argument = parser_path(path);
  const ei_process::ChildTracker untracked;  // uploads are not the watchdog's business
  auto run = co_await ei_process::run_elite_insights_with(argument, untracked, *exe, *config, parser_output);
  if (!run) {
    // Only the parser's own words are judged: the error text also quotes
    // the log's, the parser's and the configuration's paths, where "429"
    // may be part of a name. The parser may echo them too.
    blank_out(parser_output, exe->string());
    blank_out(parser_output, config->string());
    if (!is_rate_limit_output(parser_output, argument)) {
      // An upload that failed leaves the parser nothing to report, so the
      // runner's text says "did not report any generated outputs"; what
      // went wrong is in the parser's own upload lines.
      const std::string cause = upload_failure_lines(parser_output, argument);
      if (!cause.empty()) co_return fail("Upload failed: {}", cause);
      co_return std::move(run).error();
    }
    log().warn("[Uploader] Rate-limited by DPS.Report: {}", run.error().message);
    co_await run_ignoring(app, [&path](sqlite::Connection& db) { return local_logs::requeue_upload(db, path); });
    co_return true;
  }

  const std::optional<std::string> link = run->dps_report_link;
  auto stored = co_await app_db::with_connection(
      app, [&path, &link](sqlite::Connection& db) { return local_logs::mark_uploaded(db, path, link); });
  if (!stored) co_return std::move(stored).error();
  auto pool = app_db::app_db_pool(app);
  if (pool) {
    auto reread = [pool = *pool, &path]() mutable { return local_logs::select_stored_local_log(pool, path); };
    auto row = co_await app.runtime().run_blocking(std::move(reread));
    if (row) (void)local_logs::emit_row_updated_payload(app, *row);
  }
  co_return false;
}

asio::awaitable<void> run_uploader(app::App& app, UploaderOptions options) {
  log().info("[Uploader] Started");
  const TimeSource& clock = time_source_of(options.clock);
  pipeline::PipelineState& state = pipeline::pipeline_state(app);
  std::map<std::string, uint32_t> attempts;
  std::optional<TimeSource::TimePoint> last_attempt;
  std::optional<TimeSource::TimePoint> rate_limited_until;
  uint64_t seen_generation = state.upload.generation();

  for (;;) {
    if (rate_limited_until) {
      const auto now = clock.now();
      if (now < *rate_limited_until) (void)co_await clock.sleep_for(*rate_limited_until - now, CancellationToken());
      rate_limited_until.reset();
    }
    if (last_attempt) {
      const auto since = clock.now() - *last_attempt;
      if (since < options.spacing) (void)co_await clock.sleep_for(options.spacing - since, CancellationToken());
    }

    auto next = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return detail::next_upload(db); });
    if (!next || !next->has_value()) {
      // A log queued after the selection has moved the counter already;
      // then the wait is skipped rather than missing it.
      if (state.upload.generation() == seen_generation) co_await state.upload.notify.wait();
      seen_generation = state.upload.generation();
      continue;
    }
    const std::string path = **next;
    seen_generation = state.upload.generation();

    const AutoUpload automatic = co_await read_auto_upload(app);
    bool held_back = !automatic.dps_report && !automatic.wingman;
    if (!held_back) held_back = co_await is_auto_upload_blocked(app, path);
    if (held_back) {
      co_await hand_back(app, path);
      attempts.erase(path);
      continue;
    }

    const uint32_t attempt = ++attempts[path];
    last_attempt = clock.now();
    co_await local_logs::emit_log_row_updated(app, path);
    auto uploaded = co_await upload_one(app, path, automatic.dps_report, automatic.wingman);
    if (uploaded && !*uploaded) {
      attempts.erase(path);
      co_await local_logs::emit_log_row_updated(app, path);
    } else if (uploaded) {
      log().warn("[Uploader] Backing off {}s due to rate limit", whole_seconds(options.rate_limit_backoff));
      rate_limited_until = clock.now() + options.rate_limit_backoff;
      --attempts[path];  // a rate limit is no failed attempt
      co_await local_logs::emit_log_row_updated(app, path);
    } else if (attempt >= kUploadAttempts) {
      const std::string error = uploaded.error().message;
      log().error("[Uploader] Upload failed for '{}': {}", path, error);
      attempts.erase(path);
      (void)co_await local_logs::mark_log_failed(app, path, error);
      co_await local_logs::emit_log_row_updated(app, path);
    } else {
      log().warn("[Uploader] Attempt {}/{} failed for '{}', will retry: {}", attempt, kUploadAttempts, path,
                 uploaded.error().message);
      co_await local_logs::emit_log_row_updated(app, path);
    }
  }
}

asio::awaitable<Status> upload_file_now(app::App& app, std::string path, UploaderOptions options) {
  co_await local_logs::emit_log_row_updated(app, path);
  const AutoUpload manual = co_await app.runtime().run_blocking([&app] {
    return AutoUpload{settings::manual_upload_dps_report_enabled(app), settings::manual_upload_wingman_enabled(app)};
  });
  if (!manual.dps_report && !manual.wingman) co_return fail("Manual uploads are disabled for DPS.Report and GW2 Wingman");
  const bool blocked = co_await is_auto_upload_blocked(app, path);
  if (blocked) {
    co_await hand_back(app, path);
    co_return Status{};
  }
  const TimeSource& clock = time_source_of(options.clock);
  for (uint32_t attempt = 1;; ++attempt) {
    auto uploaded = co_await upload_one(app, path, manual.dps_report, manual.wingman);
    if (uploaded) {
      // A rate-limited upload left the log 'upload_queued' for the worker.
      co_await local_logs::emit_log_row_updated(app, path);
      co_return Status{};
    }
    const std::string error = uploaded.error().message;
    if (attempt >= kUploadAttempts) {
      log().error("[Uploader] Upload failed for '{}': {}", path, error);
      (void)co_await local_logs::mark_log_failed(app, path, error);
      co_await local_logs::emit_log_row_updated(app, path);
      co_return fail(Error(error));
    }
    log().warn("[Uploader] Upload attempt {}/{} failed for '{}': {}", attempt, kUploadAttempts, path, error);
    (void)co_await clock.sleep_for(options.manual_retry_delay, CancellationToken());
  }
}

}  // namespace brenk::workers
