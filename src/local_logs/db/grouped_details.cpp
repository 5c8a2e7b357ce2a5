// src/local_logs/db/grouped_details.cpp
// The player detail and the profession distribution grouped here from one
// read of their rows. The statements group the same rows several times over
// (the detail's four lists), or reach every player row through an index
// that lacks the profession (the distribution); one read in the order SQLite
// finds cheapest, with the grouping done here, costs a fraction of that.
//
// Each row is read with the values the statements compute before they
// aggregate, by SQLite itself. The grouping here follows SQLite's rules for
// the storage classes the library holds (integers, reals, texts, NULL), and
// adds reals as the running SQLite's SUM() does; a value of another class,
// or a sum that leaves 64 bits or the doubles, sends the call to the
// statement instead, so every answer is the statement's.
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

#include "local_logs/db/grouped_details.h"
#include "local_logs/db/summary_read.h"
#include "local_logs/local_logs.h"
#include "local_logs/summaries.h"
#include "support/sqlite.h"
#include "support/sqlite_sum.h"

namespace brenk::local_logs {
namespace {

std::string_view text_of(const sqlite::Stmt& stmt, int column) { return pass_read::text_of(stmt.handle(), column); }

bool null_or(const sqlite::Stmt& stmt, int column, int type) {
  const int actual = stmt.column_type(column);
  return actual == SQLITE_NULL || actual == type;
}

std::optional<std::int64_t> optional_int(const sqlite::Stmt& stmt, int column) {
  if (stmt.is_null(column)) return std::nullopt;
  return stmt.column_int64(column);
}

// ---- player detail ----------------------------------------------------

// The written totals' terms per player row: five role tests, five damage
// sums and seven counter sums.
constexpr std::string_view kPlayerColumns = R"(
    ep.account,
    ep.character_name,
    ep.profession_id,
    CASE WHEN ep.is_dps = 1 THEN 1 ELSE 0 END,
    CASE WHEN ep.is_boondps = 1 THEN 1 ELSE 0 END,
    CASE WHEN ep.is_support = 1 THEN 1 ELSE 0 END,
    CASE WHEN ep.boon_type = 1187 THEN 1 ELSE 0 END,
    CASE WHEN ep.boon_type = 30328 THEN 1 ELSE 0 END,
    COALESCE(ep.power_damage, 0.0),
    COALESCE(ep.condi_damage, 0.0),
    COALESCE(ep.breakbar_damage, 0.0),
    COALESCE(ep.damage_taken, 0.0),
    COALESCE(ep.barrier_damage_taken, 0.0),
    COALESCE(ep.evaded_count, 0),
    COALESCE(ep.dodge_count, 0),
    COALESCE(ep.blocked_count, 0),
    COALESCE(ep.down_count, 0),
    COALESCE(ep.dead_count, 0),
    COALESCE(ep.condition_cleanses_count, 0),
    COALESCE(ep.resurrect_count, 0))";
// A log's key, boss and result.
constexpr std::string_view kLogColumns = "e.rowid, e.log_id, e.success = 1, e.success = 0";

// The account's rows that pass the filter, each with its log's values.
constexpr std::string_view kJoinedRowsSql = R"(SELECT{},
    {}
FROM evtc_players ep INDEXED BY idx_evtc_players_account
CROSS JOIN evtcs e ON e.hash = ep.evtc_hash
WHERE ep.account = ?{})";
// The account's rows with their log's hash, and apart the filter's logs.
constexpr std::string_view kAccountRowsSql = R"(SELECT{},
    ep.evtc_hash
FROM evtc_players ep INDEXED BY idx_evtc_players_account
WHERE ep.account = ?)";
constexpr std::string_view kFilteredLogsSql = "SELECT {}, e.hash FROM evtcs e {}";

// From this many rows of the account on, its logs are met in memory: the
// filter's logs read once in table order cost less than reaching the row of
// each player row's log through the hash index, which is a page read for
// most of them once the logs outgrow the page cache.
constexpr std::int64_t kMeetLogsInMemoryFrom = 4'096;

enum PlayerColumn {
  kAccount = 0,
  kCharacter = 1,
  kProfession = 2,
  kFirstRole = 3,
  kFirstReal = 8,
  kFirstCounter = 13,
  kAfterPlayer = 20,  // the log's values, or the log's hash
};
constexpr int kRoles = 5, kReals = 5, kCounters = 7;

// A log's values as kLogColumns gives them from `column` on.
struct LogValues {
  std::int64_t key = 0;
  std::optional<std::int64_t> boss;
  bool succeeded = false;
  bool failed = false;
};

std::optional<LogValues> read_log_values(const sqlite::Stmt& row, int column) {
  if (!null_or(row, column + 1, SQLITE_INTEGER)) return std::nullopt;
  return LogValues{row.column_int64(column), optional_int(row, column + 1), row.column_int64(column + 2) == 1,
                   row.column_int64(column + 3) == 1};
}

using LogSet = std::unordered_set<std::int64_t>;

struct BossLogs {
  LogSet logs, succeeded, failed;
};

// What the four written statements aggregate, gathered row by row.
struct PlayerGroups {
  std::string account;
  LogSet logs;
  std::set<std::string> names;
  std::int64_t roles[kRoles] = {};
  sqlite::RealSum reals[kReals];
  std::int64_t counters[kCounters] = {};
  std::map<std::optional<std::int64_t>, LogSet> professions;
  std::set<std::pair<std::optional<std::string>, std::optional<std::int64_t>>> characters;
  std::map<std::int64_t, BossLogs> bosses;

  // False for a value the statements would treat otherwise.
  bool add(const sqlite::Stmt& row, const LogValues& log_values) {
    if (row.column_type(kAccount) != SQLITE_TEXT || !null_or(row, kCharacter, SQLITE_TEXT) ||
        !null_or(row, kProfession, SQLITE_INTEGER)) {
      return false;
    }
    if (logs.empty()) account = std::string(text_of(row, kAccount));
    const std::int64_t log = log_values.key;
    logs.insert(log);
    std::optional<std::string> name;
    if (!row.is_null(kCharacter)) name = std::string(text_of(row, kCharacter));
    if (name) names.insert(*name);
    const auto profession = optional_int(row, kProfession);
    for (int i = 0; i < kRoles; ++i) roles[i] += row.column_int64(kFirstRole + i);
    for (int i = 0; i < kReals; ++i) {
      if (row.column_type(kFirstReal + i) != SQLITE_FLOAT) return false;
      reals[i].add(row.column_double(kFirstReal + i));
      if (!reals[i].finite()) return false;
    }
    for (int i = 0; i < kCounters; ++i) {
      if (row.column_type(kFirstCounter + i) != SQLITE_INTEGER) return false;
      if (__builtin_add_overflow(counters[i], row.column_int64(kFirstCounter + i), &counters[i])) return false;
    }
    professions[profession].insert(log);
    characters.emplace(std::move(name), profession);
    if (log_values.boss) {
      auto& boss = bosses[*log_values.boss];
      boss.logs.insert(log);
      if (log_values.succeeded) boss.succeeded.insert(log);
      if (log_values.failed) boss.failed.insert(log);
    }
    return true;
  }

  // The lenient list readers read a NULL id or name as 0 or "".
  LocalPlayerDetail detail(std::int64_t total_logs) const {
    LocalPlayerDetail d;
    auto& t = d.totals;
    t.account = account;
    t.evtc_count = static_cast<std::int64_t>(logs.size());
    t.appearance_pct = total_logs > 0 ? (static_cast<double>(t.evtc_count) * 100.0) / static_cast<double>(total_logs)
                                      : 0.0;
    std::int64_t* role_fields[] = {&t.dps_count, &t.boondps_count, &t.support_count, &t.quickness_count,
                                   &t.alacrity_count};
    double* real_fields[] = {&t.power_damage, &t.condi_damage, &t.breakbar_damage, &t.damage_taken,
                             &t.barrier_damage_taken};
    std::int64_t* counter_fields[] = {&t.evaded_count, &t.dodge_count, &t.blocked_count, &t.down_count,
                                      &t.dead_count, &t.condition_cleanses_count, &t.resurrect_count};
    for (int i = 0; i < kRoles; ++i) *role_fields[i] = roles[i];
    for (int i = 0; i < kReals; ++i) *real_fields[i] = reals[i].value();
    for (int i = 0; i < kCounters; ++i) *counter_fields[i] = counters[i];
    d.character_count = static_cast<std::int64_t>(names.size());

    // Most logs first, then by id (a NULL id first).
    for (const auto& [profession, in] : professions) {
      d.profession_counts.push_back({profession.value_or(0), static_cast<std::int64_t>(in.size())});
    }
    std::stable_sort(d.profession_counts.begin(), d.profession_counts.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
    // By name, then profession, NULL first (the set's own order).
    for (const auto& [name, profession] : characters) {
      d.characters.push_back({name.value_or(std::string()), profession.value_or(0)});
    }
    for (const auto& [boss, in] : bosses) {
      d.boss_counts.push_back({boss, static_cast<std::int64_t>(in.logs.size()),
                               static_cast<std::int64_t>(in.succeeded.size()),
                               static_cast<std::int64_t>(in.failed.size())});
    }
    std::stable_sort(d.boss_counts.begin(), d.boss_counts.end(),
                     [](const auto& a, const auto& b) { return a.evtc_count > b.evtc_count; });
    return d;
  }
};

Result<std::int64_t> filtered_log_total(sqlite::Connection& db, std::string_view where,
                                        const std::vector<SqlParam>& binds) {
  std::vector<SqlParam> twice = binds;
  twice.insert(twice.end(), binds.begin(), binds.end());
  auto stmt = prepare_with_binds(db, filtered_log_total_sql(where), twice);
  if (!stmt) return std::move(stmt).error();
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return stmt->column_int64(0);
}

// Each of the account's rows (in index order) with its log's values; false
// on a value the grouping does not follow.
Result<bool> group_joined_rows(sqlite::Connection& db, std::string_view account, std::string_view where,
                               const std::vector<SqlParam>& binds, PlayerGroups& groups) {
  std::vector<SqlParam> row_binds{std::string(account)};
  row_binds.insert(row_binds.end(), binds.begin(), binds.end());
  auto stmt = prepare_with_binds(
      db, fmt::format(fmt::runtime(kJoinedRowsSql), kPlayerColumns, kLogColumns, detail_filter_conditions(where)),
      row_binds);
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return true;
    auto log = read_log_values(*stmt, kAfterPlayer);
    if (!log || !groups.add(*stmt, *log)) return false;
  }
}

// The same rows in the same order, each met with its log in memory: the
// join meets a row with the one filtered log whose hash equals the row's
// (hashes are unique), which here is a look-up of the exact text.
Result<bool> group_rows_meeting_logs(sqlite::Connection& db, std::string_view account, std::string_view where,
                                     const std::vector<SqlParam>& binds, PlayerGroups& groups) {
  pass_read::Interner hashes;
  std::vector<LogValues> values;
  {
    auto stmt = prepare_with_binds(db, fmt::format(fmt::runtime(kFilteredLogsSql), kLogColumns, where), binds);
    if (!stmt) return std::move(stmt).error();
    constexpr int kHash = 4;
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      if (stmt->is_null(kHash)) continue;
      auto log = read_log_values(*stmt, 0);
      if (!log || stmt->column_type(kHash) != SQLITE_TEXT) return false;
      if (hashes.id(text_of(*stmt, kHash)) == values.size()) values.push_back(*log);
    }
  }
  auto stmt = db.prepare(fmt::format(fmt::runtime(kAccountRowsSql), kPlayerColumns));
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, account);
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return true;
    if (stmt->column_type(kAfterPlayer) != SQLITE_TEXT) return false;
    const auto log = hashes.find(text_of(*stmt, kAfterPlayer));
    if (log && !groups.add(*stmt, values[*log])) return false;
  }
}

Result<std::int64_t> account_rows(sqlite::Connection& db, std::string_view account) {
  auto stmt = db.prepare("SELECT COUNT(*) FROM evtc_players ep INDEXED BY idx_evtc_players_account WHERE ep.account = ?");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, account);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  return *row ? stmt->column_int64(0) : 0;
}

}  // namespace

Result<std::optional<std::optional<LocalPlayerDetail>>> grouped_player_detail(sqlite::Connection& db,
                                                                              std::string_view account,
                                                                              std::string_view where,
                                                                              const std::vector<SqlParam>& binds,
                                                                              std::optional<bool> in_memory) {
  using Answer = std::optional<std::optional<LocalPlayerDetail>>;
  if (!in_memory) {
    auto rows = account_rows(db, account);
    if (!rows) return std::move(rows).error();
    in_memory = *rows >= kMeetLogsInMemoryFrom;
  }
  PlayerGroups groups;
  auto followed = *in_memory ? group_rows_meeting_logs(db, account, where, binds, groups)
                             : group_joined_rows(db, account, where, binds, groups);
  if (!followed) return std::move(followed).error();
  if (!*followed) return Answer();
  if (groups.logs.empty()) return Answer(std::optional<LocalPlayerDetail>());
  auto total = filtered_log_total(db, where, binds);
  if (!total) return std::move(total).error();
  return Answer(groups.detail(*total));
}

namespace {

// ---- profession distribution ------------------------------------------

// The player rows of processed logs; the first row of each log, by
// profession with NULL last, holds its primary profession.
constexpr std::string_view kDistributionReference = R"(WITH primary_profession AS (
    SELECT ranked.evtc_hash, ranked.profession_id
    FROM (
        SELECT
            ep.evtc_hash,
            ep.profession_id,
            ROW_NUMBER() OVER (
                PARTITION BY ep.evtc_hash
                ORDER BY CASE WHEN ep.profession_id IS NULL THEN 1 ELSE 0 END, ep.profession_id ASC
            ) AS rn
        FROM evtc_players ep
    ) ranked
    WHERE ranked.rn = 1
)
SELECT primary_profession.profession_id, COUNT(*)
FROM evtcs e
INNER JOIN primary_profession ON primary_profession.evtc_hash = e.hash
WHERE e.status IN ('parsed', 'upload_queued', 'uploaded', 'server_only')
  AND primary_profession.profession_id IS NOT NULL
GROUP BY primary_profession.profession_id
ORDER BY COUNT(*) DESC, primary_profession.profession_id ASC)";

// The first row of that order is the smallest non-NULL profession, which
// MIN gives without numbering every player row.
constexpr std::string_view kDistribution = R"(WITH primary_profession AS (
    SELECT ep.evtc_hash, MIN(ep.profession_id) AS profession_id
    FROM evtc_players ep
    GROUP BY ep.evtc_hash
)
SELECT primary_profession.profession_id, COUNT(*)
FROM evtcs e
INNER JOIN primary_profession ON primary_profession.evtc_hash = e.hash
WHERE e.status IN ('parsed', 'upload_queued', 'uploaded', 'server_only')
  AND primary_profession.profession_id IS NOT NULL
GROUP BY primary_profession.profession_id
ORDER BY COUNT(*) DESC, primary_profession.profession_id ASC)";

Result<std::vector<LocalSummaryProfessionCount>> distribution_statement(sqlite::Connection& db) {
  auto stmt = db.prepare(kDistribution);
  if (!stmt) return std::move(stmt).error();
  std::vector<LocalSummaryProfessionCount> out;
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return out;
    auto id = stmt->get<std::int64_t>(0);
    auto count = stmt->get<std::int64_t>(1);
    out.push_back({id ? *id : 0, count ? *count : 0});
  }
}

}  // namespace

// The player rows in table order (the statement walks the hash index and
// reaches every row from it for the profession), the smallest profession
// kept per log hash; then the processed logs counted by theirs.
Result<std::optional<std::vector<LocalSummaryProfessionCount>>> grouped_profession_distribution(
    sqlite::Connection& db) {
  using Answer = std::optional<std::vector<LocalSummaryProfessionCount>>;
  pass_read::Interner hashes;
  std::vector<std::optional<std::int64_t>> smallest;
  {
    auto stmt = db.prepare("SELECT ep.evtc_hash, ep.profession_id FROM evtc_players ep");
    if (!stmt) return std::move(stmt).error();
    while (true) {
      auto row = stmt->step();
      if (!row) return std::move(row).error();
      if (!*row) break;
      if (stmt->column_type(0) != SQLITE_TEXT || !null_or(*stmt, 1, SQLITE_INTEGER)) return Answer();
      const std::uint32_t id = hashes.id(text_of(*stmt, 0));
      if (id == smallest.size()) smallest.emplace_back();
      if (stmt->is_null(1)) continue;
      const std::int64_t profession = stmt->column_int64(1);
      if (!smallest[id] || profession < *smallest[id]) smallest[id] = profession;
    }
  }
  std::map<std::int64_t, std::int64_t> counts;
  auto stmt = db.prepare(
      "SELECT e.hash FROM evtcs e WHERE e.status IN ('parsed', 'upload_queued', 'uploaded', 'server_only') "
      "AND e.hash IS NOT NULL");
  if (!stmt) return std::move(stmt).error();
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    if (stmt->column_type(0) != SQLITE_TEXT) return Answer();
    const auto id = hashes.find(text_of(*stmt, 0));
    if (id && smallest[*id]) ++counts[*smallest[*id]];
  }
  std::vector<LocalSummaryProfessionCount> out;
  for (const auto& [profession, count] : counts) out.push_back({profession, count});
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
  return Answer(std::move(out));
}

Result<std::optional<LocalPlayerDetail>> select_player_detail(sqlite::Connection& db, std::string_view account,
                                                              std::string_view where,
                                                              const std::vector<SqlParam>& binds) {
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::move(snapshot).error();
  auto grouped = grouped_player_detail(db, account, where, binds);
  if (!grouped) return std::move(grouped).error();
  if (*grouped) return std::move(**grouped);
  return run_player_detail(db, fast_player_detail_statements(where, binds, account));
}

std::string_view profession_distribution_reference_sql() { return kDistributionReference; }

Result<std::vector<LocalSummaryProfessionCount>> select_profession_distribution(sqlite::Connection& db) {
  auto snapshot = read_snapshot(db);
  if (!snapshot) return std::move(snapshot).error();
  auto grouped = grouped_profession_distribution(db);
  if (!grouped) return std::move(grouped).error();
  if (*grouped) return std::move(**grouped);
  return distribution_statement(db);
}

}  // namespace brenk::local_logs
