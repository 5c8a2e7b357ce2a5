// src/local_logs/debug/commands.cpp
// Command glue of the debug views.
#include "app/app.h"
#include "app/args.h"
#include "app/prewritten.h"
#include "local_logs/debug/debug.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

using app::Json;

// Takes text that is already serialized and copies its bytes, so no Json tree is built for it.
Json text_answer(std::string_view text) { return app::prewritten_answer(std::vector<std::uint8_t>(text.begin(), text.end())); }

// Whether a log is named by its hash or by its path, with the argument key.
enum class By { Id, Path };

std::string_view key_of(By by) { return by == By::Id ? "id" : "path"; }

asio::awaitable<Result<LogSource>> resolve(app::App& app, By by, std::string value) {
  if (by == By::Id) return resolve_log_source_by_id(app, std::move(value));
  return resolve_log_source_by_path(app, std::move(value));
}

// A payload holds up to 512 MiB of text while it is written: two at a time
// bound what the views can take from the machine.
AsyncSemaphore& payload_slots() {
  // One semaphore for the process, shared by the by-id and by-path forms.
  static AsyncSemaphore slots(2);
  return slots;
}

// The command name and arguments come by value, so the coroutine's frame owns them across its
// awaits. Every failure along the way returns early as the command's error.
asio::awaitable<Result<Json>> debug_payload(app::App& app, By by, std::string command, nlohmann::json args) {
  auto value = app::arg<std::string>(args, command, key_of(by));
  if (!value) co_return value.error();
  auto found = co_await resolve(app, by, std::move(*value));
  if (!found) co_return found.error();
  // The by-id form hands the found path to the by-path form, which looks the
  // row up once more as the path names it.
  if (by == By::Id) {
    found = co_await resolve_log_source_by_path(app, found->path);
    if (!found) co_return found.error();
  }
  // Taken only after the lookups, so a request that fails to resolve never occupies a slot. The
  // permit lives until the coroutine ends, which covers both building the text and wrapping it; a
  // third request waits here.
  Permit slot = co_await payload_slots().acquire();
  const LogSource source = std::move(found).value();
  // The reference is good because source sits in this coroutine's frame, which stays suspended
  // until the blocking work is done.
  auto build = [&source] { return build_debug_payload_text(source); };
  auto text = co_await app.runtime().run_blocking(build);
  if (!text) co_return text.error();
  co_return app::prewritten_answer(std::move(text).value());
}

asio::awaitable<Result<Json>> debug_ei_json(app::App& app, By by, std::string command, nlohmann::json args) {
  auto value = app::arg<std::string>(args, command, key_of(by));
  if (!value) co_return value.error();
  auto source = co_await resolve(app, by, std::move(*value));
  if (!source) co_return source.error();
  // A log with no stored path, or a blank one, answers null rather than an error. A path that is
  // there but cannot be read is an error.
  if (!source->ei_json_path || trim_unicode(*source->ei_json_path).empty()) co_return Json(nullptr);
  auto read = [&source]() -> Result<std::vector<std::uint8_t>> {
    auto json = SortedEiJson::read(*source->ei_json_path);
    if (!json) return std::move(json).error();
    std::vector<std::uint8_t> text;
    // Sized once: growing would hold two copies at a time.
    text.reserve(json->source_size() + json->source_size() / 16);
    json->write([&text](std::string_view piece) {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
      text.insert(text.end(), bytes, bytes + piece.size());
    });
    return text;
  };
  auto text = co_await app.runtime().run_blocking(read);
  if (!text) co_return text.error();
  co_return app::prewritten_answer(std::move(text).value());
}

// Parsed data comes from the process-wide cache, keyed by the log's path, so the summary and tab
// page commands, by id or by path, share one parse while it is cached.
asio::awaitable<Result<Json>> debug_summary(app::App& app, By by, std::string command, nlohmann::json args) {
  auto value = app::arg<std::string>(args, command, key_of(by));
  if (!value) co_return value.error();
  auto source = co_await resolve(app, by, std::move(*value));
  if (!source) co_return source.error();
  auto data = co_await build_debug_summary(app, source->path);
  if (!data) co_return data.error();
  co_return text_answer(serialize_debug_summary(*source, **data));
}

// All arguments are read before the log is looked up, so a bad one costs no lookup or parse. The
// first bad one in the order read here is the one reported.
asio::awaitable<Result<Json>> debug_tab_page_command(app::App& app, By by, std::string command, nlohmann::json args) {
  auto value = app::arg<std::string>(args, command, key_of(by));
  if (!value) co_return value.error();
  auto tab = app::arg<std::string>(args, command, "tab");
  if (!tab) co_return tab.error();
  auto query = app::opt_arg<std::string>(args, command, "query");
  if (!query) co_return query.error();
  auto offset = app::arg<std::uint64_t>(args, command, "offset");
  if (!offset) co_return offset.error();
  auto limit = app::arg<std::uint64_t>(args, command, "limit");
  if (!limit) co_return limit.error();
  auto source = co_await resolve(app, by, std::move(*value));
  if (!source) co_return source.error();
  auto data = co_await build_debug_summary(app, source->path);
  if (!data) co_return data.error();
  // Only the tab name is trimmed; query, offset and limit pass on as given.
  const DebugTabRequest request{std::string(trim_unicode(*tab)), std::move(*query), *offset, *limit};
  // This share keeps the parse alive while the page is cut on another thread, even if the cache
  // evicts it in the meantime.
  const std::shared_ptr<const DebugLogData> held = std::move(data).value();
  auto cut = [&held, &request] { return debug_tab_page(*held, request); };
  auto page = co_await app.runtime().run_blocking(cut);
  if (!page) co_return page.error();
  co_return text_answer(*page);
}

using Body = asio::awaitable<Result<Json>> (*)(app::App&, By, std::string, nlohmann::json);

// Binds one body to a name and a way of naming the log, so each view is written once for both
// forms. The name also reaches the body, which passes it along when reading arguments.
app::CommandSpec command(std::string name, By by, Body body) {
  return app::task_command(name, [name, by, body](app::App& app, nlohmann::json args) {
    return body(app, by, name, std::move(args));
  });
}

}  // namespace

// The By value must agree with the ending of the name: it decides whether the body reads the "id"
// or the "path" argument, and nothing here checks that they match.
std::vector<app::CommandSpec> debug_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(command("local_logs_get_debug_by_path", By::Path, debug_payload));
  commands.push_back(command("local_logs_get_debug_by_id", By::Id, debug_payload));
  commands.push_back(command("local_logs_get_debug_ei_json_by_id", By::Id, debug_ei_json));
  commands.push_back(command("local_logs_get_debug_ei_json_by_path", By::Path, debug_ei_json));
  commands.push_back(command("local_logs_get_debug_summary_by_id", By::Id, debug_summary));
  commands.push_back(command("local_logs_get_debug_summary_by_path", By::Path, debug_summary));
  commands.push_back(command("local_logs_get_debug_tab_page_by_id", By::Id, debug_tab_page_command));
  commands.push_back(command("local_logs_get_debug_tab_page_by_path", By::Path, debug_tab_page_command));
  return commands;
}

}  // namespace brenk::local_logs
