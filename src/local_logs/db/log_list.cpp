// src/local_logs/db/log_list.cpp
// Sort orders and the statements of the log list: count, page, every log,
// newest log.
#include <algorithm>
#include <array>
#include <limits>
#include <optional>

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

namespace {

// Past this offset an order that no index serves costs SQLite a sorted tree
// of offset + limit rows, rebuilt row by row; a plain sort of every match
// and a walk to the page costs the same at any offset.
constexpr std::int64_t kWalkFromOffset = 1'000;
// The walked page's paths are bound one by one.
constexpr std::int64_t kMaxWalkedPage = 1'000;

// The ordered paths of every match, nothing else: the narrow row that the
// sort carries.
// `in_table_order`: the logs are read in table order and sorted, never
// through an index.
std::string ordered_paths_sql(std::string_view where, std::string_view order, bool in_table_order = false) {
  return fmt::format("SELECT e.path FROM evtcs e{} {} {}", in_table_order ? " NOT INDEXED" : "", where,
                     with_path_tie_break(order));
}

// Whether a line of the statement's plan holds both texts.
Result<bool> plan_has(sqlite::Connection& db, const std::string& sql, const std::vector<SqlParam>& binds,
                      std::string_view first, std::string_view second) {
  auto plan = prepare_with_binds(db, "EXPLAIN QUERY PLAN " + sql, binds);
  if (!plan) return std::move(plan).error();
  while (true) {
    auto row = plan->step();
    if (!row) return std::move(row).error();
    if (!*row) return false;
    const std::string detail = plan->column_text(3);
    if (detail.find(first) != std::string::npos && detail.find(second) != std::string::npos) return true;
  }
}

// Whether SQLite sorts the matches itself rather than reading them in order
// from an index.
Result<bool> sorts_matches(sqlite::Connection& db, const std::string& sql, const std::vector<SqlParam>& binds) {
  return plan_has(db, sql, binds, "TEMP B-TREE", "ORDER BY");
}

// Whether SQLite would walk a whole index of the logs for their order. A
// free-text test reads every log's row anyway, and reaching each from an
// index entry cost more than reading the table in order and sorting the
// matches' paths.
Result<bool> walks_a_whole_index(sqlite::Connection& db, const std::string& sql, const std::vector<SqlParam>& binds) {
  return plan_has(db, sql, binds, "SCAN e USING ", "INDEX");
}

struct Walk {
  std::int64_t matches = 0;
  std::vector<SqlParam> page_paths;
};

// Steps the ordered paths once, counting them and keeping those of the page.
Result<Walk> walk_to_page(sqlite::Connection& db, const std::string& sql, const std::vector<SqlParam>& binds,
                          std::int64_t limit, std::int64_t offset) {
  auto stmt = prepare_with_binds(db, sql, binds);
  if (!stmt) return std::move(stmt).error();
  Walk walk;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return walk;
    // A NULL path joins no row in the page statement either.
    if (walk.matches >= offset && walk.matches - offset < limit && !stmt->is_null(0)) {
      walk.page_paths.emplace_back(stmt->column_text(0));
    }
    ++walk.matches;
  }
}

Result<LocalLogsPage> walked_page(sqlite::Connection& db, std::string_view where, std::string_view order,
                                  const std::vector<SqlParam>& binds, std::int64_t limit, std::int64_t offset,
                                  bool every_row_tested) {
  std::string walk_sql = ordered_paths_sql(where, order);
  if (every_row_tested) {
    auto whole_index = walks_a_whole_index(db, walk_sql, binds);
    if (!whole_index) return std::move(whole_index).error();
    if (*whole_index) walk_sql = ordered_paths_sql(where, order, /*in_table_order=*/true);
  }
  auto walk = walk_to_page(db, walk_sql, binds, limit, std::max<std::int64_t>(offset, 0));
  if (!walk) return std::move(walk).error();
  LocalLogsPage page;
  page.total = walk->matches;
  if (walk->page_paths.empty()) return page;
  const std::string by_path = fmt::format("WHERE e.path IN ({})", sql_placeholders(walk->page_paths.size()));
  auto stmt = prepare_with_binds(db, local_logs_page_sql(by_path, order, /*limited=*/false), walk->page_paths);
  if (!stmt) return std::move(stmt).error();
  auto logs = collect_stored_local_logs(*stmt);
  if (!logs) return std::move(logs).error();
  page.logs = std::move(*logs);
  return page;
}

Result<LocalLogsPage> counted_page(sqlite::Connection& db, std::string_view where, std::string_view order,
                                   const std::vector<SqlParam>& binds, std::int64_t limit, std::int64_t offset,
                                   bool costly_filter) {
  if (limit > 0 && limit <= kMaxWalkedPage) {
    bool walk = costly_filter;
    if (!walk && offset >= kWalkFromOffset) {
      auto sorts = sorts_matches(db, ordered_paths_sql(where, order), binds);
      if (!sorts) return std::move(sorts).error();
      walk = *sorts;
    }
    if (walk) return walked_page(db, where, order, binds, limit, offset, costly_filter);
  }

  LocalLogsPage page;
  auto total = count_logs(db, where, binds);
  if (!total) return std::move(total).error();
  page.total = *total;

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
  page.logs = std::move(*logs);
  return page;
}

}  // namespace

Result<std::optional<sqlite::Transaction>> read_snapshot(sqlite::Connection& db) {
  if (!db.autocommit()) return std::optional<sqlite::Transaction>();
  auto begun = sqlite::Transaction::begin(db);
  if (!begun) return std::move(begun).error();
  return std::optional<sqlite::Transaction>(std::move(*begun));
}

bool searches_text(const LocalLogsQueryParams& params) {
  return params.query && !split_filter_terms(*params.query).empty();
}

std::string local_logs_walk_sql(std::string_view where, std::string_view order, bool in_table_order) {
  return ordered_paths_sql(where, order, in_table_order);
}

Result<LocalLogsPage> select_local_logs_page(sqlite::Connection& db, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset, bool costly_filter) {
  // The count and the rows come from one snapshot of the library.
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::move(snapshot).error();
  auto page = counted_page(db, where, order, binds, limit, offset, costly_filter);
  if (page && *snapshot) BRENK_TRY((*snapshot)->commit());
  return page;
}

Result<LocalLogsPage> select_local_logs_page(app_db::AppDbPool& pool, std::string_view where, std::string_view order,
                                             const std::vector<SqlParam>& binds, std::int64_t limit,
                                             std::int64_t offset, bool costly_filter) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  return select_local_logs_page(lease->connection(), where, order, binds, limit, offset, costly_filter);
}

namespace {

std::string all_logs_sql() { return fmt::format("{} {}", stored_logs_select(), kDefaultOrder); }

// Text written in pieces and joined once at the end. One growing buffer
// holds its old and new copies while it grows, up to three times the text
// at that moment; here the pieces are let go as they are copied, and a piece
// is large enough to be mapped on its own, so what it has not been written
// into yet and what has been let go take no memory.
class PieceWriter {
 public:
  void append(std::string_view text) {
    if (pieces_.empty() || pieces_.back().capacity() - pieces_.back().size() < text.size()) {
      pieces_.emplace_back();
      pieces_.back().reserve(std::max(kPieceSize, text.size()));
    }
    pieces_.back().append(text);
    size_ += text.size();
  }
  std::size_t size() const { return size_; }

  std::vector<std::uint8_t> join() && {
    std::vector<std::uint8_t> out;
    out.reserve(size_);
    for (auto& piece : pieces_) {
      out.insert(out.end(), piece.begin(), piece.end());
      std::string().swap(piece);
    }
    return out;
  }

 private:
  // Above the largest size that malloc serves from its heap (32 MiB).
  static constexpr std::size_t kPieceSize = std::size_t{64} << 20;
  std::vector<std::string> pieces_;
  std::size_t size_ = 0;
};

}  // namespace

Result<std::vector<StoredLocalLog>> select_all_local_logs(sqlite::Connection& db) {
  auto stmt = db.prepare(all_logs_sql());
  if (!stmt) return std::move(stmt).error();
  return collect_stored_local_logs(*stmt);
}

namespace {

// The written statement of every log materializes the aggregates of every
// log, and an index over them, before its first row: on a 100,000-log
// library 0.85 GB that temporary storage in memory would hold besides the
// answer, where in a file they stayed out of the process (23 MB) and the
// statement ran faster. The pool's setting comes back afterwards. SQLite
// refuses the switch inside a transaction; the statement then runs as it is.
class TempStoreInFile {
 public:
  explicit TempStoreInFile(sqlite::Connection& db) : db_(db) {
    if (!db.autocommit()) return;
    {
      auto current = db.prepare_uncached("PRAGMA temp_store");
      if (!current) return;
      auto row = current->step();
      if (!row || !*row) return;
      previous_ = current->column_int64(0);
    }
    switched_ = db.exec("PRAGMA temp_store = FILE").has_value();
  }
  ~TempStoreInFile() {
    if (switched_) (void)db_.exec(fmt::format("PRAGMA temp_store = {}", previous_));
  }
  TempStoreInFile(const TempStoreInFile&) = delete;
  TempStoreInFile& operator=(const TempStoreInFile&) = delete;

 private:
  sqlite::Connection& db_;
  std::int64_t previous_ = 0;
  bool switched_ = false;
};

}  // namespace

Result<std::vector<std::uint8_t>> write_all_local_logs_json(sqlite::Connection& db) {
  TempStoreInFile in_file(db);
  auto stmt = db.prepare(all_logs_sql());
  if (!stmt) return std::move(stmt).error();
  PieceWriter text;
  text.append("[");
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    auto log = read_stored_local_log(*stmt);
    if (!log) return std::move(log).error();
    if (text.size() > 1) text.append(",");
    text.append(serialize_stored_local_log(*log).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  text.append("]");
  return std::move(text).join();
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
