// src/local_logs/log_list_commands.cpp
// Command glue of the log list: local_logs_query with its saved filters,
// local_logs_get_all and local_logs_get_last.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/prewritten.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"
#include "settings/settings.h"

namespace brenk::local_logs {

// Answers the log-list commands: arguments are decoded, turned into a WHERE text with its bind
// values and an order, and run on a pooled connection, whose result goes back as JSON.
// decode_params_arg keeps an absent argument (an empty optional) apart from a malformed one (an
// error), and the query handler relies on that to choose between storing the received filters and
// loading the stored ones. Both directions share one settings key and open the store before
// touching it. The command table at the end also takes in the summary commands.
Result<std::optional<LocalLogsQueryParams>> decode_params_arg(const nlohmann::json& args, std::string_view command) {
  auto raw = app::opt_arg<nlohmann::json>(args, command, "params");
  if (!raw) return std::move(raw).error();
  if (!*raw) return std::optional<LocalLogsQueryParams>();
  auto params = deserialize_local_logs_query_params(**raw);
  if (!params) return app::invalid_args("params", command, params.error().message);
  return std::optional<LocalLogsQueryParams>(std::move(*params));
}

namespace {

using app::Json;
constexpr std::string_view kQuery = "local_logs_query";
constexpr std::int64_t kDefaultPageSize = 25;

// Saves `params` as all 16 keys and writes the file before the list is read.
Status save_filters(settings::SettingsStore& store, const LocalLogsQueryParams& params) {
  BRENK_TRY(store.open());
  store.set(kSavedLogFiltersKey, nlohmann::json(serialize_local_logs_query_params(params)));
  return store.save();
}

// A key that was never saved and a stored null both give the default params. A stored value that
// does not decode is an error rather than a silent return to the defaults.
Result<LocalLogsQueryParams> read_saved_filters(settings::SettingsStore& store) {
  BRENK_TRY(store.open());
  auto saved = store.get(kSavedLogFiltersKey);
  if (!saved || saved->is_null()) return default_query_params();
  auto params = deserialize_local_logs_query_params(*saved);
  if (!params) return make_error("Failed to parse saved local log filters: {}", params.error().message);
  return params;
}

asio::awaitable<Result<Json>> invoke_local_logs_query(app::App& app, nlohmann::json args) {
  auto received = decode_params_arg(args, kQuery);
  if (!received) co_return received.error();
  auto use_saved = app::opt_arg<bool>(args, kQuery, "useSavedFilters");
  if (!use_saved) co_return use_saved.error();
  // Asked for before any settings are written, so that a missing pool fails the command with the
  // saved filters unchanged.
  if (auto pool = app_db::app_db_pool(app); !pool) co_return pool.error();

  // value_or copies here, so `received` can still be tested below for whether params were sent.
  LocalLogsQueryParams params = received->value_or(default_query_params());
  if (use_saved->value_or(false)) {
    if (*received) {
      if (auto saved = save_filters(app.settings(), params); !saved) co_return saved.error();
    } else {
      auto saved = read_saved_filters(app.settings());
      if (!saved) co_return saved.error();
      params = std::move(*saved);
    }
  }

  std::vector<SqlParam> binds;
  std::string where = build_fast_log_filter_clause(params, binds);
  std::string order = log_order_clause(params.sort_by, params.sort_desc.value_or(false));
  // Only an absent limit becomes 25. A limit of 0 or less goes on as given, which
  // select_local_logs_page takes as every passing log.
  const std::int64_t limit = params.limit.value_or(kDefaultPageSize);
  const std::int64_t offset = params.offset && *params.offset > 0 ? *params.offset : 0;
  // The lambda may hold references because the locals live in the coroutine frame, which stays in
  // place until the awaited call has finished.
  auto page = co_await app_db::with_connection(app, [&](sqlite::Connection& db) {
    return select_local_logs_page(db, where, order, binds, limit, offset, searches_text(params));
  });
  if (!page) co_return page.error();
  co_return serialize_local_logs_page(*page);
}

// Every log of a large library is hundreds of MB of text: it goes out as
// written, row by row, never as a value tree.
asio::awaitable<Result<Json>> invoke_local_logs_get_all(app::App& app, nlohmann::json) {
  auto text =
      co_await app_db::with_connection(app, [](sqlite::Connection& db) { return write_all_local_logs_json(db); });
  if (!text) co_return text.error();
  co_return app::prewritten_answer(std::move(*text));
}

asio::awaitable<Result<Json>> invoke_local_logs_get_last(app::App& app, nlohmann::json) {
  auto last = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return select_last_local_log(db); });
  if (!last) co_return last.error();
  // No log with a start time is a successful null answer, not an error.
  if (!*last) co_return Json(nullptr);
  co_return serialize_last_local_log(**last);
}

}  // namespace

std::vector<app::CommandSpec> local_logs_commands() {
  std::vector<app::CommandSpec> commands = {
      app::task_command("local_logs_query", invoke_local_logs_query),
      app::task_command("local_logs_get_all", invoke_local_logs_get_all),
      app::task_command("local_logs_get_last", invoke_local_logs_get_last),
  };
  for (auto& spec : summary_commands()) commands.push_back(std::move(spec));
  for (auto& spec : summary_list_commands()) commands.push_back(std::move(spec));
  return commands;
}

}  // namespace brenk::local_logs
