// src/local_logs/db/log_list.cpp
// Sort orders and the statements of the log list: count, page, every log,
// newest log.
#include <array>

#include <fmt/format.h>

#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

struct SortKey {
  std::string_view key;
  std::string_view ascending;
  std::string_view descending;
};

constexpr std::array<SortKey, 11> kSortKeys = {{
    {"dps", "ORDER BY e.recorder_dps ASC NULLS FIRST", "ORDER BY e.recorder_dps DESC NULLS LAST"},
    {"profession", "ORDER BY e.recorder_profession_id ASC NULLS FIRST",
     "ORDER BY e.recorder_profession_id DESC NULLS LAST"},
    {"result", "ORDER BY e.success ASC NULLS FIRST", "ORDER BY e.success DESC NULLS LAST"},
    {"status", "ORDER BY e.status ASC NULLS FIRST", "ORDER BY e.status DESC NULLS LAST"},
    {"fractalScale", "ORDER BY e.fractal_scale ASC NULLS FIRST", "ORDER BY e.fractal_scale DESC NULLS LAST"},
    {"characterName", "ORDER BY COALESCE(e.recorded_by, e.recorded_account_by, '') ASC NULLS FIRST",
     "ORDER BY COALESCE(e.recorded_by, e.recorded_account_by, '') DESC NULLS LAST"},
    {"startTimeUnix", "ORDER BY e.start_time_unix ASC NULLS FIRST, e.path ASC",
     "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC"},
    {"players", "ORDER BY e.player_count ASC NULLS FIRST", "ORDER BY e.player_count DESC NULLS LAST"},
    {"duration", "ORDER BY e.duration_ms ASC NULLS FIRST", "ORDER BY e.duration_ms DESC NULLS LAST"},
    {"fightName", "ORDER BY e.log_id ASC NULLS LAST, e.path ASC", "ORDER BY e.log_id DESC NULLS FIRST, e.path DESC"},
    {"commander", "ORDER BY e.recorder_is_commander ASC NULLS FIRST",
     "ORDER BY e.recorder_is_commander DESC NULLS LAST"},
}};

constexpr std::string_view kDefaultOrder = "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC";

// Logs of equal value under a key without a tie-break come in whatever order
// SQLite's sorter leaves them, which may differ between the statement of one
// page and the next; ending the order with the path keeps every log on
// exactly one page.
std::string with_path_tie_break(std::string_view order) {
  if (order.find("e.path") != std::string_view::npos) return std::string(order);
  const bool descending = order.find(" DESC") != std::string_view::npos;
  return fmt::format("{}, e.path {}", order, descending ? "DESC" : "ASC");
}

Result<std::int64_t> count_logs(sqlite::Connection& db, std::string_view where, const std::vector<SqlParam>& binds) {
  const std::string sql = fmt::format("SELECT COUNT(*) FROM evtcs e {}", where);
  auto stmt = prepare_with_binds(db, sql, binds);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return stmt->get<std::int64_t>(0);
}

}  // namespace

std::string log_order_clause(const std::optional<std::string>& sort_by, bool descending) {
  if (sort_by) {
    for (const auto& key : kSortKeys) {
      if (key.key == *sort_by) return std::string(descending ? key.descending : key.ascending);
    }
  }
  return std::string(kDefaultOrder);
}

std::string stored_logs_select() { return stored_local_log_query("", STORED_LOCAL_LOG_COLUMNS, "evtcs e") + "\n"; }

std::string local_logs_page_reference_sql(std::string_view where, std::string_view order) {
  return fmt::format(R"(WITH page AS (
SELECT e.path
FROM evtcs e
{0}
{1}
LIMIT ? OFFSET ?
),
player_meta AS (
    SELECT{2}
    FROM page p
    INNER JOIN evtcs e2 ON e2.path = p.path
    INNER JOIN evtc_players ep ON ep.evtc_hash = e2.hash
    GROUP BY ep.evtc_hash
),
tag_meta AS (
    SELECT {3}
    FROM evtc_tags et
    INNER JOIN tags t ON t.tag_id = et.tag_id
    INNER JOIN page p ON p.path = et.path
    GROUP BY et.path
)
SELECT
{4}
FROM page p
INNER JOIN evtcs e ON e.path = p.path
LEFT JOIN player_meta ON player_meta.evtc_hash = e.hash
LEFT JOIN tag_meta ON tag_meta.path = e.path
{1}
)",
                     where, order, PLAYER_META_SELECT_LIST, TAG_META_SELECT_LIST, STORED_LOCAL_LOG_COLUMNS);
}

// The page's paths come first (through idx_evtcs_start_time_path for the
// time orders); the players are then looked up by the page's hashes on
// idx_evtc_players_evtc_hash and the tags by the page's paths on the
// evtc_tags key. Within one log both are visited in the same order as the
// written form's walk over those indexes, so the aggregated texts agree.
std::string local_logs_page_sql(std::string_view where, std::string_view order, bool limited) {
  const std::string ordered = with_path_tie_break(order);
  return fmt::format(R"(WITH page AS MATERIALIZED (
SELECT e.path
FROM evtcs e
{0}
{5}
),
page_hashes AS MATERIALIZED (
    SELECT e2.hash FROM page p CROSS JOIN evtcs e2 ON e2.path = p.path WHERE e2.hash IS NOT NULL
),
player_meta AS (
    SELECT{2}
    FROM evtc_players ep INDEXED BY idx_evtc_players_evtc_hash
    WHERE ep.evtc_hash IN (SELECT hash FROM page_hashes)
    GROUP BY ep.evtc_hash
),
tag_meta AS (
    SELECT {3}
    FROM evtc_tags et
    INNER JOIN tags t ON t.tag_id = et.tag_id
    WHERE et.path IN (SELECT path FROM page)
    GROUP BY et.path
)
SELECT
{4}
FROM page p
CROSS JOIN evtcs e ON e.path = p.path
LEFT JOIN player_meta ON player_meta.evtc_hash = e.hash
LEFT JOIN tag_meta ON tag_meta.path = e.path
{1}
)",
                     where, ordered, PLAYER_META_SELECT_LIST, TAG_META_SELECT_LIST, STORED_LOCAL_LOG_COLUMNS,
                     limited ? ordered + "\nLIMIT ? OFFSET ?" : std::string());
}

Result<LocalLogsPage> select_local_logs_page(sqlite::Connection& db, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset) {
  LocalLogsPage page;
  auto total = count_logs(db, where, binds);
  if (!total) return std::move(total).error();
  page.total_ = *total;

  std::vector<SqlParam> page_binds = binds;
  std::string sql;
  if (limit > 0) {
    sql = local_logs_page_sql(where, order);
    page_binds.emplace_back(limit);
    page_binds.emplace_back(offset);
  } else if (where.empty()) {
    // Every log: the aggregates cover the whole library either way.
    sql = fmt::format("{} {} {}", stored_logs_select(), where, order);
  } else {
    sql = local_logs_page_sql(where, order, /*limited=*/false);
  }
  auto stmt = prepare_with_binds(db, sql, page_binds);
  if (!stmt) return std::move(stmt).error();
  auto logs = collect_stored_local_logs(*stmt);
  if (!logs) return std::move(logs).error();
  page.logs_ = std::move(*logs);
  return page;
}

Result<LocalLogsPage> select_local_logs_page(app_db::AppDbPool& pool, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  return select_local_logs_page(lease->connection(), where, order, binds, limit, offset);
}

Result<std::vector<StoredLocalLog>> select_all_local_logs(sqlite::Connection& db) {
  auto stmt = db.prepare(stored_logs_select() + " ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC");
  if (!stmt) return std::move(stmt).error();
  return collect_stored_local_logs(*stmt);
}

Result<std::optional<LastLocalLog>> select_last_local_log(sqlite::Connection& db) {
  auto stmt = db.prepare(
      "SELECT path, html_path FROM evtcs WHERE start_time_unix IS NOT NULL "
      "ORDER BY start_time_unix DESC, path DESC LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<LastLocalLog>();
  auto path = stmt->get<std::string>(0);
  if (!path) return std::move(path).error();
  auto html = stmt->get<std::optional<std::string>>(1);
  if (!html) return std::move(html).error();
  return std::optional<LastLocalLog>(LastLocalLog{std::move(*path), std::move(*html)});
}

nlohmann::ordered_json serialize_last_local_log(const LastLocalLog& last) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["path"] = last.path;
  out["htmlPath"] = last.html_path ? nlohmann::ordered_json(*last.html_path) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace brenk::local_logs
