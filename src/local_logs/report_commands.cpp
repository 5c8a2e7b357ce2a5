// src/local_logs/report_commands.cpp
// Command glue of the log report, by hash, id and path.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/prewritten.h"
#include "app_db/app_db.h"
#include "local_logs/report.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

using app::Json;

// The report is already serialized text, so its bytes are handed over as they are instead of being
// parsed into a Json value again.
Result<Json> answer(const Result<LocalLogReport>& report) {
  if (!report) return report.error();
  std::string text = serialize_local_log_report(*report);
  return app::prewritten_answer(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The blank check and trimming happen in get_report_by_hash, so a blank hash fails there.
asio::awaitable<Result<Json>> by_hash(app::App& app, nlohmann::json args) {
  auto hash = app::arg<std::string>(args, "local_logs_get_report_by_hash", "hash");
  if (!hash) co_return hash.error();
  co_return answer(co_await get_report_by_hash(app, std::move(*hash)));
}

asio::awaitable<Result<Json>> by_id(app::App& app, nlohmann::json args) {
  auto id = app::arg<std::string>(args, "local_logs_get_report_by_id", "id");
  if (!id) co_return id.error();
  // The id must name a stored log before the report is built from the hash
  // that row holds.
  auto found = co_await resolve_log_source_by_id(app, std::move(*id));
  if (!found) co_return found.error();
  // A stored log whose hash is blank passes the id lookup but ends here with "Log hash is
  // required".
  co_return answer(co_await get_report_by_hash(app, std::move(found->hash)));
}

// Trims, rejects blank input and checks the pool in the same order as get_report_by_hash, because
// build_local_log_report does none of these itself. Searching by path can also report a row that
// has no hash.
asio::awaitable<Result<Json>> by_path(app::App& app, nlohmann::json args) {
  auto path = app::arg<std::string>(args, "local_logs_get_report_by_path", "path");
  if (!path) co_return path.error();
  std::string trimmed(trim_unicode(*path));
  if (trimmed.empty()) co_return Error(std::string("Log path is required"));
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  co_return answer(co_await build_local_log_report(app, "path", std::move(trimmed)));
}

}  // namespace

// Each name is repeated in its handler's call to app::arg, so renaming a command means changing
// both places.
std::vector<app::CommandSpec> report_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command("local_logs_get_report_by_hash", by_hash));
  commands.push_back(app::task_command("local_logs_get_report_by_id", by_id));
  commands.push_back(app::task_command("local_logs_get_report_by_path", by_path));
  return commands;
}

}  // namespace brenk::local_logs
