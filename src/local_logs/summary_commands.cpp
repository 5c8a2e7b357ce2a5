// src/local_logs/summary_commands.cpp
// Command glue of the player and guild details, the statistics and the
// profession distribution.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"

namespace brenk::local_logs {
namespace {

using app::Json;

// The detail commands share their shape: a required key text, the optional
// filter, then one blocking read that may find nothing.
template <class Detail, class Select, class Serialize>
asio::awaitable<Result<Json>> run_detail(app::App& app, const nlohmann::json& args, std::string_view command,
                                         std::string_view key_name, Select select, Serialize serialize) {
  // Key first, then filter: when both are bad, the caller hears about the key. Neither failure
  // gets as far as asking for a connection.
  auto key = app::arg<std::string>(args, command, key_name);
  if (!key) co_return key.error();
  auto params = decode_params_arg(args, command);
  if (!params) co_return params.error();
  std::vector<SqlParam> binds;
  // An absent filter falls back to default_query_params(). The clause text and binds are filled by
  // the same call and belong together; run this where with other values and the placeholders no
  // longer match.
  std::string where = build_fast_log_filter_clause(params->value_or(default_query_params()), binds);
  // The lambda borrows key, where and binds by reference. They live in this coroutine's frame,
  // which lasts across the co_await, so the read must be finished when with_connection resumes.
  auto detail = co_await app_db::with_connection(
      app, [&](sqlite::Connection& db) -> Result<std::optional<Detail>> { return select(db, *key, where, binds); });
  if (!detail) co_return detail.error();
  // Two layers are unwrapped here: the Result holds a failed read, the optional inside it a read
  // that found nothing. The second is a success and answers JSON null, not an error.
  if (!*detail) co_return Json(nullptr);
  co_return serialize(**detail);
}

// args is taken by value because run_detail keeps only a reference to it across its suspension;
// this frame owns the JSON until the inner coroutine is done.
asio::awaitable<Result<Json>> invoke_player_detail(app::App& app, nlohmann::json args) {
  co_return co_await run_detail<LocalPlayerDetail>(
      app, args, "local_logs_summary_player_detail", "account",
      [](sqlite::Connection& db, const std::string& account, const std::string& where,
         const std::vector<SqlParam>& binds) { return select_player_detail(db, account, where, binds); },
      serialize_player_detail);
}

asio::awaitable<Result<Json>> invoke_guild_detail(app::App& app, nlohmann::json args) {
  co_return co_await run_detail<LocalGuildDetail>(
      app, args, "local_logs_summary_guild_detail", "guildId",
      [](sqlite::Connection& db, const std::string& guild, const std::string& where,
         const std::vector<SqlParam>& binds) { return select_guild_detail(db, guild, where, binds); },
      serialize_guild_detail);
}

asio::awaitable<Result<Json>> invoke_get_stats(app::App& app, nlohmann::json) {
  auto stats = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return select_local_log_stats(db); });
  if (!stats) co_return stats.error();
  co_return serialize_local_log_stats(*stats);
}

asio::awaitable<Result<Json>> invoke_get_profession_distribution(app::App& app, nlohmann::json) {
  auto counts = co_await app_db::with_connection(
      app, [](sqlite::Connection& db) { return select_profession_distribution(db); });
  if (!counts) co_return counts.error();
  Json out = Json::object();
  // write_profession_counts can only write under a key of an object, so a scratch object receives
  // the list and the bare array is moved out as the answer.
  write_profession_counts(out, *counts);
  co_return std::move(out["professionCounts"]);
}

}  // namespace

// The two detail names are repeated in their handlers, which pass them to the argument decoders;
// rename them in both places.
std::vector<app::CommandSpec> summary_commands() {
  return {
      app::task_command("local_logs_summary_player_detail", invoke_player_detail),
      app::task_command("local_logs_summary_guild_detail", invoke_guild_detail),
      app::task_command("local_logs_get_stats", invoke_get_stats),
      app::task_command("local_logs_get_profession_distribution", invoke_get_profession_distribution),
  };
}

}  // namespace brenk::local_logs
