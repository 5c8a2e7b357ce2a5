// src/groups/logs.cpp
// get_logs_for_group: one page of the log list limited to the logs a group
// matches now, by its rule, whatever the stored matches say.
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/struct_args.h"
#include "app_db/app_db.h"
#include "groups/detail/logs.h"
#include "groups/groups.h"
#include "local_logs/local_logs.h"
#include "support/unicode.h"

namespace brenk::groups {
namespace {

// The rule evaluated per listed log reads every log's players (or, for a
// guild group, looks the guild up once per log). The logs a group matches
// are found here from the group's own player rows instead, as in the
// recomputation: the members' rows through the account index, the guild's
// through the guild index. A log without a hash is never IN the list, as it
// never matches the rule. ? is the group id, three times.
constexpr std::string_view kGroupClause =
    "e.hash IN (\n"
    "  SELECT ep.evtc_hash FROM group_members gm\n"
    "  INNER JOIN evtc_players ep ON ep.account = gm.account_name\n"
    "  WHERE gm.group_id = ?\n"
    "    AND EXISTS (SELECT 1 FROM groups r WHERE r.group_id = gm.group_id AND r.guild_id IS NULL)\n"
    "  GROUP BY ep.evtc_hash\n"
    "  HAVING COUNT(*) >= (SELECT min_players FROM groups WHERE group_id = gm.group_id)\n"
    "  UNION ALL\n"
    "  SELECT ep.evtc_hash FROM evtc_players ep\n"
    "  WHERE ep.guild_id = (SELECT guild_id FROM groups WHERE group_id = ?)\n"
    "  GROUP BY ep.evtc_hash\n"
    "  HAVING COUNT(*) >= (SELECT min_players FROM groups WHERE group_id = ?)\n"
    ")";
constexpr int kGroupClauseBinds = 3;

std::string where_with(const std::string& filter, std::string_view group_clause) {
  if (trim_unicode(filter).empty()) return "WHERE " + std::string(group_clause);
  return filter + " AND " + std::string(group_clause);
}

}  // namespace

namespace detail {

std::string group_logs_clause_literal() {
  return "EXISTS (SELECT 1 FROM groups gr WHERE gr.group_id = ? AND " + group_match_condition("gr", "e") + ")";
}
std::string_view group_logs_clause() { return kGroupClause; }

}  // namespace detail

Result<GroupLogsQueryInput> decode_group_logs_query_input(const nlohmann::json& value) {
  GroupLogsQueryInput input;
  BRENK_TRY(app::read_struct(value, "GroupLogsQueryInput",
                             {{"groupId", true, app::read_into(input.group_id)},
                              {"filters", true, [&input](const nlohmann::json& filters) -> Status {
                                 auto params = local_logs::deserialize_local_logs_query_params(filters);
                                 if (!params) return std::move(params).error();
                                 input.filters = std::move(*params);
                                 return {};
                               }}}));
  return input;
}

Result<local_logs::LocalLogsPage> select_group_logs(sqlite::Connection& db, const GroupLogsQueryInput& input) {
  const local_logs::LocalLogsQueryParams& f = input.filters;
  std::vector<local_logs::SqlParam> binds;
  const std::string filter = local_logs::build_fast_log_filter_clause(f, binds);
  const std::string order = local_logs::log_order_clause(f.sort_by, f.sort_desc.value_or(false));
  const int64_t limit = f.limit.value_or(25);
  const int64_t offset = f.offset && *f.offset > 0 ? *f.offset : 0;
  for (int i = 0; i < kGroupClauseBinds; ++i) binds.emplace_back(input.group_id);
  return local_logs::select_local_logs_page(db, where_with(filter, kGroupClause), order, binds, limit, offset,
                                            local_logs::searches_text(f));
}

namespace {

asio::awaitable<Result<app::Json>> get_logs_for_group(app::App& app, nlohmann::json args) {
  auto input = app::struct_arg<GroupLogsQueryInput>(args, "get_logs_for_group", "input", decode_group_logs_query_input);
  if (!input) co_return std::move(input).error();
  auto page = co_await app_db::with_connection(
      app, [&input = *input](sqlite::Connection& db) { return select_group_logs(db, input); });
  if (!page) co_return std::move(page).error();
  co_return local_logs::serialize_local_logs_page(*page);
}

}  // namespace

app::CommandSpec group_logs_command() { return app::task_command("get_logs_for_group", get_logs_for_group); }

}  // namespace brenk::groups
