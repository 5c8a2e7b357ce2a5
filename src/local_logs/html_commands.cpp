// src/local_logs/html_commands.cpp
// The HTML report commands: find a log's report or produce it again (a
// download first when only the server holds the log, then a parse), then
// serve it to the web view or hand it to the desktop.
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "local_logs/download/download.h"
#include "local_logs/html_report.h"
#include "settings/settings.h"
#include "support/logging.h"
#include "support/opener.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

namespace fs = std::filesystem;
using app::Json;

spdlog::logger& log() { return logger("app_lib::local_logs::commands"); }

// Whether the file system has an entry at `path`, links followed.
bool has_entry(const std::string& path) {
  struct stat info {};
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0;
}

asio::awaitable<bool> entry_exists(app::App& app, std::string path) {
  auto probe = [path = std::move(path)] { return has_entry(path); };
  co_return co_await app.runtime().run_blocking(std::move(probe));
}

// The report's path: the stored one when its file is there, else the one a
// fresh parse stores. A read never removes a log: a log whose source is
// gone answers LOG_SOURCE_MISSING and keeps its rows, tags, upload link
// and files (deleting is the delete command's job), so a server-only log
// stays restorable and an unmounted drive costs nothing.
asio::awaitable<Result<std::string>> find_or_produce_report(app::App& app, const ParseLogNow& parse_now,
                                                            std::string path, std::optional<std::string> cdn_url) {
  auto read_state = [path](sqlite::Connection& db) { return select_html_state(db, path); };
  auto state = co_await app_db::with_connection(app, std::move(read_state));
  if (!state) co_return std::move(state).error();
  if (state->html_path) {
    const bool present = co_await entry_exists(app, *state->html_path);
    if (present) co_return std::move(*state->html_path);
  }

  std::string source = path;
  if (state->status == "server_only") {
    if (!state->hash) co_return fail("LOG_SOURCE_MISSING: no local source file and no server hash available");
    if (!cdn_url) co_return fail("LOG_SOURCE_MISSING: no local source file and no CDN URL provided");
    auto downloaded = co_await download_evtc(app, *state->hash, std::move(*cdn_url));
    if (!downloaded) co_return std::move(downloaded).error();
    source = std::move(*downloaded);
  }
  const bool source_present = co_await entry_exists(app, source);
  if (!source_present) co_return fail("LOG_SOURCE_MISSING: source zevtc not found at '{}'", source);
  auto parsed = co_await parse_now(app, source);
  if (!parsed) co_return std::move(parsed).error();

  auto read_path = [source](sqlite::Connection& db) { return select_html_path(db, source); };
  auto html = co_await app_db::with_connection(app, std::move(read_path));
  if (!html || !*html) co_return fail("No cached HTML report available after parsing this log");
  const bool report_present = co_await entry_exists(app, **html);
  if (!report_present) co_return fail("Cached HTML file not found at '{}'", **html);
  co_return std::move(**html);
}

std::optional<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr) return std::nullopt;
  return std::string(resolved);
}

// The report as the web view shows it. Blocking.
Result<std::string> serve_report(app::App& app, const std::string& report) {
  const std::string parent = fs::path(report).parent_path().string();
  // The parser writes its stylesheets and scripts beside its reports or
  // into the log data cache folder; nothing else is taken in.
  LocalAssetPolicy policy;
  if (auto folder = real_path(parent)) policy.roots.push_back(std::move(*folder));
  if (auto cache = settings::get_log_data_cache_dir(app)) {
    if (auto folder = real_path(cache->string())) policy.roots.push_back(std::move(*folder));
  }
  // Room for every asset the policy may take in, so that they are spliced
  // into the text where it lies rather than into a copy of it.
  auto text = read_report_file(report, policy.max_total_bytes + 64 * 1024);
  if (!text) return text;
  auto base_url = directory_file_url(parent);
  if (!base_url) return text;
  return inline_local_assets(std::move(*text), *base_url, policy);
}

// Runs `job` on one thread kept for serving reports, while the calling
// blocking-pool thread waits. The C library gives each thread a memory arena
// of its own: a report of tens of megabytes built on whichever pool thread
// is free lands in memory the kernel must first hand over page by page,
// which cost more than reading and inlining the report; on one thread the
// block the last report freed is there for the next. The caller's wait also
// keeps the runtime from stopping under a report being served.
Result<std::string> on_report_thread(const std::function<Result<std::string>()>& job) {
  static asio::thread_pool thread(1);
  std::packaged_task<Result<std::string>()> task(job);
  auto served = task.get_future();
  asio::post(thread, std::move(task));
  return served.get();
}

struct HtmlRequest {
  std::string path;
  std::optional<std::string> cdn_url;
};

Result<HtmlRequest> html_request(const nlohmann::json& args, std::string_view command) {
  auto path = app::arg<std::string>(args, command, "path");
  if (!path) return std::move(path).error();
  auto cdn_url = app::opt_arg<std::string>(args, command, "cdnUrl");
  if (!cdn_url) return std::move(cdn_url).error();
  return HtmlRequest{std::move(*path), std::move(*cdn_url)};
}

asio::awaitable<Result<Json>> get_html_path(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_get_html_path", "path");
  if (!path) co_return path.error();
  // The path is looked up as received: no trimming, no blank check.
  auto lookup = [path = std::move(*path)](sqlite::Connection& db) { return select_html_path(db, path); };
  auto html = co_await app_db::with_connection(app, std::move(lookup));
  if (!html) co_return std::move(html).error();
  co_return *html ? Json(**html) : Json(nullptr);
}

}  // namespace

Status open_html_file(app::App& app, const std::string& path) {
  // Only the parser's report goes to the desktop, never another kind of
  // file a changed row could name.
  struct stat info {};
  const bool html = path.size() > 5 && path.compare(path.size() - 5, 5, ".html") == 0;
  const bool regular = path.find('\0') == std::string::npos && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  if (!html || !regular) {
    return fail("Failed to open HTML: '{}' is not a regular .html file", path);
  }
  FileOpener* opener = app.try_state<FileOpener>();
  if (opener == nullptr) return fail("Failed to open HTML: no desktop is available to open files");
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  if (auto opened = opener->open_file(absolute.string()); !opened) {
    return fail("Failed to open HTML: {}", opened.error().message);
  }
  return {};
}

namespace {

asio::awaitable<Result<Json>> get_html(app::App& app, nlohmann::json args, ParseLogNow parse_now) {
  auto request = html_request(args, "local_logs_get_html");
  if (!request) co_return std::move(request).error();
  auto report = co_await find_or_produce_report(app, parse_now, std::move(request->path), std::move(request->cdn_url));
  if (!report) co_return std::move(report).error();
  auto serve = [&app, report = std::move(*report)] {
    return on_report_thread([&] { return serve_report(app, report); });
  };
  auto content = co_await app.runtime().run_blocking(std::move(serve));
  if (!content) co_return std::move(content).error();
  Json answer = Json::object();
  answer["content"] = std::move(*content);
  co_return answer;
}

asio::awaitable<Result<Json>> open_html(app::App& app, nlohmann::json args, ParseLogNow parse_now) {
  auto request = html_request(args, "local_logs_open_html");
  if (!request) co_return std::move(request).error();
  auto report = co_await find_or_produce_report(app, parse_now, std::move(request->path), std::move(request->cdn_url));
  if (!report) co_return std::move(report).error();
  log().info("[open_html] Opening '{}'", *report);
  auto open = [&app, report = std::move(*report)] { return open_html_file(app, report); };
  auto opened = co_await app.runtime().run_blocking(std::move(open));
  if (!opened) co_return std::move(opened).error();
  co_return Json(nullptr);
}

}  // namespace

std::vector<app::CommandSpec> html_report_commands(ParseLogNow parse_now) {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("local_logs_get_html_path", get_html_path));
  // Plain lambdas that hand `parse_now` to the coroutine by value: its frame
  // must not point into the table's copy of the lambda.
  commands.push_back(app::task_command("local_logs_get_html", [parse_now](app::App& app, nlohmann::json args) {
    return get_html(app, std::move(args), parse_now);
  }));
  commands.push_back(app::task_command("local_logs_open_html", [parse_now](app::App& app, nlohmann::json args) {
    return open_html(app, std::move(args), parse_now);
  }));
  return commands;
}

}  // namespace brenk::local_logs
