// src/groups/logs.cpp
// get_logs_for_group: one page of the log list limited to the logs a group
// matches now, by its rule, whatever the stored matches say.
#include <algorithm>
#include <unordered_map>

#include <sqlite3.h>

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

// The player rows the clause groups, the hash of each: the members' through
// the account index, the guild's through the guild index. ?1 is the group id.
constexpr std::string_view kGroupPlayerHashes =
    "SELECT ep.evtc_hash FROM group_members gm\n"
    "INNER JOIN evtc_players ep ON ep.account = gm.account_name\n"
    "WHERE gm.group_id = ?1\n"
    "  AND EXISTS (SELECT 1 FROM groups r WHERE r.group_id = gm.group_id AND r.guild_id IS NULL)\n"
    "UNION ALL\n"
    "SELECT ep.evtc_hash FROM evtc_players ep\n"
    "WHERE ep.guild_id = (SELECT guild_id FROM groups WHERE group_id = ?1)";

// The logs of the hashes in the JSON list ?1, each through the hash key.
constexpr std::string_view kLogsOfHashes = "SELECT e.rowid FROM json_each(?1) j CROSS JOIN evtcs e ON e.hash = j.value";

std::string json_list(const std::vector<int64_t>& rowids) {
  std::string list = "[";
  for (int64_t rowid : rowids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(rowid);
  }
  list += ']';
  return list;
}

// Steps `stmt` to the end, adding each row's first column.
Status append_first_column(sqlite::Stmt& stmt, std::vector<int64_t>& out) {
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return {};
    out.push_back(stmt.column_int64(0));
  }
}

// Whether `text` stands in a JSON string as it is, and comes back from it
// the same.
bool plain_json_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e && c != '"' && c != '\\'; });
}

// The logs the group matches, counted here rather than by the clause:
// SQLite's GROUP BY sorts the hashes of a large roster's ~10,000 player rows
// and the IN list indexes them again, where one hash table counts them in a
// pass. Nothing when the clause has to decide: a threshold that is not a
// number, or a hash that is not plain text (a blob never equals a text hash,
// and a JSON string would change some texts).
Result<std::optional<std::vector<int64_t>>> counted_log_rowids(sqlite::Connection& db, int64_t group_id) {
  using Counted = std::optional<std::vector<int64_t>>;
  double threshold = 0;
  {
    auto stmt = db.prepare("SELECT min_players FROM groups WHERE group_id = ?");
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, group_id);
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Counted(std::vector<int64_t>());
    const int type = stmt->column_type(0);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return Counted();
    threshold = stmt->column_double(0);
  }
  std::unordered_map<std::string, int64_t> counts;
  {
    auto stmt = db.prepare(kGroupPlayerHashes);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, group_id);
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      if (stmt->column_type(0) != SQLITE_TEXT) return Counted();
      std::string hash = stmt->column_text(0);
      if (!plain_json_text(hash)) return Counted();
      ++counts[std::move(hash)];
    }
  }
  std::vector<std::string_view> matched;
  for (const auto& [hash, players] : counts) {
    if (static_cast<double>(players) >= threshold) matched.push_back(hash);
  }
  // In byte order, the hash key's order: each key page is read once.
  std::sort(matched.begin(), matched.end());
  std::string list = "[";
  for (std::string_view hash : matched) {
    if (list.size() > 1) list += ',';
    list += '"';
    list += hash;
    list += '"';
  }
  list += ']';
  auto stmt = db.prepare(kLogsOfHashes);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, list);
  std::vector<int64_t> rowids;
  BRENK_TRY(append_first_column(*stmt, rowids));
  return Counted(std::move(rowids));
}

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
std::string_view group_player_hashes_sql() { return kGroupPlayerHashes; }
std::string_view logs_of_hashes_sql() { return kLogsOfHashes; }

Result<GroupLogRowids> matching_log_rowids(sqlite::Connection& db, int64_t group_id) {
  auto counted = counted_log_rowids(db, group_id);
  if (!counted) return std::move(counted).error();
  GroupLogRowids listed;
  if (*counted) {
    listed.rowids = std::move(**counted);
  } else {
    auto stmt = db.prepare("SELECT e.rowid FROM evtcs e WHERE " + std::string(kGroupClause));
    if (!stmt) return std::move(stmt).error();
    for (int i = 1; i <= kGroupClauseBinds; ++i) stmt->bind(i, group_id);
    BRENK_TRY(append_first_column(*stmt, listed.rowids));
  }
  std::sort(listed.rowids.begin(), listed.rowids.end());
  listed.json = json_list(listed.rowids);
  return listed;
}

Result<std::optional<std::vector<int64_t>>> time_ordered_page_rowids(sqlite::Connection& db,
                                                                      const GroupLogRowids& listed,
                                                                      std::string_view order, int64_t limit,
                                                                      int64_t offset, size_t max_rows) {
  using Window = std::optional<std::vector<int64_t>>;
  if (order != local_logs::log_order_clause("startTimeUnix", true) &&
      order != local_logs::log_order_clause("startTimeUnix", false)) {
    return Window();
  }
  const auto count = static_cast<int64_t>(listed.rowids.size());
  std::vector<int64_t> window;
  if (offset >= count) return Window(std::move(window));
  const int64_t end = offset + std::min(limit, count - offset);
  auto stmt = db.prepare("SELECT e.rowid FROM evtcs e " + std::string(order));
  if (!stmt) return std::move(stmt).error();
  int64_t position = 0;
  for (size_t steps = 0; position < end; ++steps) {
    if (steps >= max_rows) return Window();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Window();
    const int64_t rowid = stmt->column_int64(0);
    if (!std::binary_search(listed.rowids.begin(), listed.rowids.end(), rowid)) continue;
    if (position >= offset) window.push_back(rowid);
    ++position;
  }
  return Window(std::move(window));
}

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

namespace {

// The page of the logs passing the filters and `group_clause`, whose values
// follow the filter's. `one_walk` finds the count and the page in one pass
// over the ordered matches.
Result<local_logs::LocalLogsPage> group_page(sqlite::Connection& db, const GroupLogsQueryInput& input,
                                             std::string_view group_clause,
                                             const std::vector<local_logs::SqlParam>& clause_binds,
                                             bool one_walk = false) {
  const local_logs::LocalLogsQueryParams& f = input.filters;
  std::vector<local_logs::SqlParam> binds;
  const std::string filter = local_logs::build_fast_log_filter_clause(f, binds);
  const std::string order = local_logs::log_order_clause(f.sort_by, f.sort_desc.value_or(false));
  const int64_t limit = f.limit.value_or(25);
  const int64_t offset = f.offset && *f.offset > 0 ? *f.offset : 0;
  binds.insert(binds.end(), clause_binds.begin(), clause_binds.end());
  return local_logs::select_local_logs_page(db, where_with(filter, group_clause), order, binds, limit, offset,
                                            one_walk || local_logs::searches_text(f));
}

// The logs the group matches, given as the JSON list of their rowids: the
// same logs in the same database state, without reading the group's player
// rows again for the count and for the page.
constexpr std::string_view kListedClause = "e.rowid IN (SELECT value FROM json_each(?))";

// Walking the time index costs one step per log of the library it passes;
// looking every listed log up and sorting them costs about as much as this
// many steps per listed log.
constexpr size_t kStepsPerListedLog = 8;

// Each listed log is looked up by its rowid; counting them and finding the
// page in one walk looks each up once instead of twice. Without a filter
// the count is the list's, and a page in a time order comes from the time
// index, which holds both keys of that order, walked until the page is
// complete: a first page reads a few dozen index entries instead of every
// listed log's row.
Result<local_logs::LocalLogsPage> listed_page(sqlite::Connection& db, const GroupLogsQueryInput& input,
                                              const GroupLogRowids& listed) {
  const local_logs::LocalLogsQueryParams& f = input.filters;
  std::vector<local_logs::SqlParam> filter_binds;
  const int64_t limit = f.limit.value_or(25);
  if (limit > 0 && trim_unicode(local_logs::build_fast_log_filter_clause(f, filter_binds)).empty()) {
    const std::string order = local_logs::log_order_clause(f.sort_by, f.sort_desc.value_or(false));
    const int64_t offset = f.offset && *f.offset > 0 ? *f.offset : 0;
    auto window = detail::time_ordered_page_rowids(db, listed, order, limit, offset,
                                                   kStepsPerListedLog * listed.rowids.size());
    if (!window) return std::move(window).error();
    if (*window) {
      local_logs::LocalLogsPage page;
      page.total = static_cast<int64_t>(listed.rowids.size());
      if ((*window)->empty()) return page;
      auto stmt = local_logs::prepare_with_binds(
          db, local_logs::local_logs_page_sql("WHERE " + std::string(kListedClause), order, /*limited=*/false),
          {json_list(**window)});
      if (!stmt) return std::move(stmt).error();
      auto logs = local_logs::collect_stored_local_logs(*stmt);
      if (!logs) return std::move(logs).error();
      page.logs = std::move(*logs);
      return page;
    }
  }
  return group_page(db, input, kListedClause, {listed.json}, /*one_walk=*/true);
}

}  // namespace

Result<local_logs::LocalLogsPage> select_group_logs(sqlite::Connection& db, const GroupLogsQueryInput& input) {
  return group_page(db, input, kGroupClause,
                    std::vector<local_logs::SqlParam>(kGroupClauseBinds, local_logs::SqlParam(input.group_id)));
}

Result<local_logs::LocalLogsPage> GroupLogsCache::page(sqlite::Connection& db, const GroupLogsQueryInput& input) {
  // Inside a caller's transaction the watcher cannot see what that
  // transaction wrote.
  if (!db.autocommit()) return select_group_logs(db, input);
  local_logs::DataVersion before;
  std::shared_ptr<const GroupLogRowids> kept;
  {
    std::lock_guard lock(mutex_);
    auto version = watcher_.read(db.path());
    // Without a version nothing kept can be trusted; the answer stays right.
    if (!version) return select_group_logs(db, input);
    before = *version;
    if (version_ != before || rowids_.size() >= kMaxGroupsKept) {
      rowids_.clear();
      version_ = before;
    }
    if (auto found = rowids_.find(input.group_id); found != rowids_.end()) kept = found->second;
  }
  // One read transaction: the list and the page see the same rows.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  std::shared_ptr<const GroupLogRowids> rowids = kept;
  if (!rowids) {
    auto built = detail::matching_log_rowids(db, input.group_id);
    if (!built) return std::move(built).error();
    rowids = std::make_shared<const GroupLogRowids>(std::move(*built));
  }
  auto page = listed_page(db, input, *rowids);
  if (!page) return page;
  bool unchanged = false;
  {
    std::lock_guard lock(mutex_);
    auto after = watcher_.read(db.path());
    if (!after) return std::move(after).error();
    // The same figure after the page: no commit came between the reading
    // before and this transaction's snapshot, so a list built now is the
    // list of that figure.
    unchanged = *after == before;
    if (unchanged && !kept && version_ == before) {
      rowids_[input.group_id] = rowids;
      ++builds_;
    }
  }
  if (!unchanged && kept) {
    // A commit raced this call: the snapshot may be newer than the kept
    // list, so the list is built again within it.
    auto built = detail::matching_log_rowids(db, input.group_id);
    if (!built) return std::move(built).error();
    page = listed_page(db, input, *built);
    if (!page) return page;
  }
  BRENK_TRY(tx->commit());
  return page;
}

std::uint64_t GroupLogsCache::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

namespace {

asio::awaitable<Result<app::Json>> get_logs_for_group(app::App& app, nlohmann::json args) {
  auto input = app::struct_arg<GroupLogsQueryInput>(args, "get_logs_for_group", "input", decode_group_logs_query_input);
  if (!input) co_return std::move(input).error();
  GroupLogsCache& cache = app.ensure_state<GroupLogsCache>();
  auto page = co_await app_db::with_connection(
      app, [&input = *input, &cache](sqlite::Connection& db) { return cache.page(db, input); });
  if (!page) co_return std::move(page).error();
  co_return local_logs::serialize_local_logs_page(*page);
}

}  // namespace

app::CommandSpec group_logs_command() { return app::task_command("get_logs_for_group", get_logs_for_group); }

}  // namespace brenk::groups
