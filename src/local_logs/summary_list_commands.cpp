// src/local_logs/summary_list_commands.cpp
// Command glue of the summary lists, the boss detail, the list sizes and the
// account search.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "local_logs/summary_lists.h"
#include "local_logs/summary_pass.h"

namespace brenk::local_logs {

// Keys come out in the order they are set here, since OrderedJson keeps insertion order.
OrderedJson serialize_summary_counts(const LocalSummaryCounts& counts) {
  OrderedJson out = OrderedJson::object();
  out["players"] = counts.players;
  out["guilds"] = counts.guilds;
  out["bosses"] = counts.bosses;
  return out;
}

// Starts from the object that serialize_boss_summary builds and adds to it, so a key added to the
// boss list shows up in the detail too. Players are written in the order the vector holds; sorting
// them is left to whoever filled it.
OrderedJson serialize_boss_detail(const LocalBossDetail& detail) {
  OrderedJson out = serialize_boss_summary(detail.boss);
  OrderedJson players = OrderedJson::array();
  for (const auto& player : detail.players) players.push_back(serialize_boss_detail_player(player));
  out["players"] = std::move(players);
  return out;
}

namespace {

using app::Json;

// Starting from Json::array() matters for an empty list: it answers [] where a default-constructed
// value would answer null.
template <class T, class Serialize>
Json json_list(const std::vector<T>& items, Serialize serialize) {
  Json out = Json::array();
  for (const auto& item : items) out.push_back(serialize(item));
  return out;
}

// The filter argument of every summary command; the pool is taken after it
// decodes, so a bad argument is reported before a missing database.
Result<LocalLogsQueryParams> summary_params(app::App& app, const nlohmann::json& args, std::string_view command) {
  auto params = decode_params_arg(args, command);
  if (!params) return std::move(params).error();
  // The pool is fetched only to learn whether there is one and is dropped at the end of the
  // statement. summary_pass_for and summary_boss_detail_for fetch their own.
  if (auto pool = app_db::app_db_pool(app); !pool) return std::move(pool).error();
  return params->value_or(default_query_params());
}

// Every list comes from the filter's summary pass, kept while the database
// is unchanged, so that pages, sorts and counts of one view share it.
template <class Answer>
asio::awaitable<Result<Json>> from_pass(app::App& app, const nlohmann::json& args, std::string_view command,
                                        Answer answer) {
  auto params = summary_params(app, args, command);
  if (!params) co_return params.error();
  // The shared_ptr keeps the pass alive until the answer is built, even if the cache drops its
  // entry meanwhile because the data changed or newer filters pushed it out.
  auto pass = co_await summary_pass_for(app, *params);
  if (!pass) co_return pass.error();
  // The pass may be shared with other calls and is const, so answer has to build its result from
  // copies. It runs here, after the blocking job has ended, and gets the params again because
  // sorting and paging are not part of the pass.
  co_return answer(**pass, *params);
}

// order_player_summaries takes its rows by value: the kept list is copied, then sorted and paged,
// so the next page or sort starts from the same full list.
asio::awaitable<Result<Json>> invoke_summary_players(app::App& app, nlohmann::json args) {
  co_return co_await from_pass(app, args, "local_logs_summary_players",
                               [](const SummaryPass& pass, const LocalLogsQueryParams& params) {
                                 return json_list(order_player_summaries(pass.players, params),
                                                  serialize_player_summary);
                               });
}

asio::awaitable<Result<Json>> invoke_summary_guilds(app::App& app, nlohmann::json args) {
  co_return co_await from_pass(app, args, "local_logs_summary_guilds",
                               [](const SummaryPass& pass, const LocalLogsQueryParams& params) {
                                 return json_list(order_guild_summaries(pass.guilds, params), serialize_guild_summary);
                               });
}

// Bosses leave the pass already ordered, and the params are ignored: a limit, offset or sort given
// with the filter has no effect on this list.
asio::awaitable<Result<Json>> invoke_summary_bosses(app::App& app, nlohmann::json args) {
  co_return co_await from_pass(
      app, args, "local_logs_summary_bosses",
      [](const SummaryPass& pass, const LocalLogsQueryParams&) { return json_list(pass.bosses, serialize_boss_summary); });
}

// Does not go through from_pass, because summary_boss_detail_for can answer from a pass over this
// boss's logs alone when the whole filter has none kept. The log id is decoded before the filter,
// so its error is the one reported when both are bad.
asio::awaitable<Result<Json>> invoke_summary_boss_detail(app::App& app, nlohmann::json args) {
  constexpr std::string_view kCommand = "local_logs_summary_boss_detail";
  auto log_id = app::arg<std::int64_t>(args, kCommand, "logId");
  if (!log_id) co_return log_id.error();
  auto params = summary_params(app, args, kCommand);
  if (!params) co_return params.error();
  auto detail = co_await summary_boss_detail_for(app, *params, *log_id);
  if (!detail) co_return detail.error();
  // A boss that the filter leaves out is a successful null, as distinct from the error returned
  // above.
  co_return *detail ? Json(serialize_boss_detail(**detail)) : Json(nullptr);
}

// The sizes are those of the full lists: with limit 50 and 180 matching players, "players" is
// still 180. A view can therefore ask for them beside a page of the same filter and share its
// pass.
asio::awaitable<Result<Json>> invoke_summary_counts(app::App& app, nlohmann::json args) {
  co_return co_await from_pass(app, args, "local_logs_summary_counts",
                               [](const SummaryPass& pass, const LocalLogsQueryParams&) {
                                 return serialize_summary_counts(pass.counts());
                               });
}

// The pool is taken before the text is looked at: a blank text still fails
// without a database.
asio::awaitable<Result<Json>> invoke_search_players(app::App& app, nlohmann::json args) {
  auto query = app::arg<std::string>(args, "local_logs_search_players", "query");
  if (!query) co_return query.error();
  // The search takes no filter and uses no summary pass; it runs its statement on a pooled
  // connection each time. The lambda borrows query from this frame, which outlives the await.
  auto names = co_await app_db::with_connection(
      app, [&](sqlite::Connection& db) { return run_player_search(db, *query, fast_player_search_sql()); });
  if (!names) co_return names.error();
  co_return Json(*names);
}

}  // namespace

// The names must equal the command strings inside the handlers, which are what the argument
// decoders are given.
std::vector<app::CommandSpec> summary_list_commands() {
  return {
      app::task_command("local_logs_summary_players", invoke_summary_players),
      app::task_command("local_logs_search_players", invoke_search_players),
      app::task_command("local_logs_summary_guilds", invoke_summary_guilds),
      app::task_command("local_logs_summary_bosses", invoke_summary_bosses),
      app::task_command("local_logs_summary_boss_detail", invoke_summary_boss_detail),
      app::task_command("local_logs_summary_counts", invoke_summary_counts),
  };
}

}  // namespace brenk::local_logs
