// src/local_logs/db/report.cpp
// The report's statements: its row, its players and the other recordings.
#include "local_logs/report.h"

#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

// load_report_row reads these columns by position, so a change of order here must be made there
// too. The trailing space separates the list from the FROM text appended to it.
constexpr std::string_view kRowColumns =
    "SELECT path, COALESCE(hash, ''), html_path, status = 'uploaded', log_id, difficulty_id, start_time_unix, "
    "duration_ms, success, recorded_by, recorded_account_by, gw2_build, elite_insights_version, player_count, "
    "encounter_health_percent, hash_lower_bound, hash_upper_bound, json_path ";
constexpr std::string_view kByHash = "FROM evtcs WHERE hash = ? LIMIT 1";
constexpr std::string_view kByPath = "FROM evtcs WHERE path = ? LIMIT 1";

constexpr std::string_view kPlayers =
    "SELECT account, character_name, profession_id, guild_id, subgroup, "
    "COALESCE(has_commander_tag, 0) AS has_commander_tag, dps "
    "FROM evtc_players WHERE evtc_hash = ? ORDER BY account ASC, character_name ASC";

// A NULL bound is compared as the text '~~NONE~~', so it matches only a row that stores this very
// text. One equal bound is enough: for hash A with lower bound L and no upper bound, a row of hash
// B with lower bound L is listed. Rows with a NULL hash drop out, as `hash != ?` is NULL for them.
constexpr std::string_view kPovs =
    "SELECT path, hash, duration_ms, recorded_by, recorded_account_by, success FROM evtcs "
    "WHERE hash != ? "
    "AND (hash_lower_bound = COALESCE(?, '~~NONE~~') "
    "OR hash_upper_bound = COALESCE(?, '~~NONE~~')) "
    "ORDER BY start_time_unix DESC";

// The same lookup over the rows listed in ?4 only, fetched by rowid. The
// written lookup walks idx_evtcs_start_time_path backwards to give its
// order, so recordings that start in the same second come by path, last
// first; the path makes that order explicit here.
constexpr std::string_view kPovsAmong =
    "SELECT path, hash, duration_ms, recorded_by, recorded_account_by, success FROM evtcs "
    "WHERE rowid IN (SELECT value FROM json_each(?4)) "
    "AND hash != ?1 "
    "AND (hash_lower_bound = COALESCE(?2, '~~NONE~~') "
    "OR hash_upper_bound = COALESCE(?3, '~~NONE~~')) "
    "ORDER BY start_time_unix DESC, path DESC";

// Reads strictly by the type of the field: a value that `get` refuses becomes the error, and `out`
// then keeps what it held.
template <class T>
Status take(const sqlite::Stmt& stmt, int column, T& out) {
  auto value = stmt.get<T>(column);
  if (!value) return std::move(value).error();
  out = std::move(*value);
  return {};
}

// A player column read leniently: NULL gives `null_value`, a value of another
// kind leaves the field absent.
template <class T>
std::optional<T> lenient(const sqlite::Stmt& stmt, int column, T null_value) {
  // NULL is tested before the read so that it stays distinct from a refused value: for dps, NULL
  // gives 0.0 and a refused value gives an empty optional.
  if (stmt.is_null(column)) return null_value;
  auto value = stmt.get<T>(column);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Serves both lookups of other recordings, which must therefore select the same six columns in the
// same order. The statement comes in already bound. One unreadable value fails the whole list,
// unlike the lenient reading of players.
Result<std::vector<LocalLogReportPov>> read_povs(sqlite::Stmt& stmt) {
  std::vector<LocalLogReportPov> povs;
  for (;;) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    LocalLogReportPov pov;
    // The braced list runs every read, left to right, before the loop body starts; the error
    // returned is that of the lowest failing column.
    for (Status s : {take(stmt, 0, pov.path), take(stmt, 1, pov.hash), take(stmt, 2, pov.duration_ms),
                     take(stmt, 3, pov.recorded_by), take(stmt, 4, pov.recorded_account_by),
                     take(stmt, 5, pov.success)}) {
      if (!s) return std::move(s).error();
    }
    povs.push_back(std::move(pov));
  }
  return povs;
}

}  // namespace

// Only the filter "hash" selects by hash; any other text selects by path. Failures up to the first
// row are reported as "Log not found", while an unreadable column returns its own error without
// that prefix.
Result<ReportRow> load_report_row(sqlite::Connection& db, std::string_view filter, std::string_view value) {
  std::string sql(kRowColumns);
  sql += filter == "hash" ? kByHash : kByPath;
  auto stmt = db.prepare(sql);
  if (!stmt) return make_error("Log not found: {}", stmt.error().message);
  stmt->bind(1, value);
  auto row = stmt->step();
  if (!row) return make_error("Log not found: {}", row.error().message);
  if (!*row) return make_error("Log not found: {}", sqlite::kRowNotFound);
  ReportRow out;
  LocalLogReportLog& log = out.log;
  std::optional<bool> uploaded;
  // Most columns fill the log itself; the player count, the hash bounds and the JSON path go to
  // the surrounding row instead.
  for (Status s : {take(*stmt, 0, log.path), take(*stmt, 1, log.hash), take(*stmt, 2, log.html_path),
                   take(*stmt, 3, uploaded), take(*stmt, 4, log.log_id), take(*stmt, 5, log.difficulty_id),
                   take(*stmt, 6, log.start_time_unix), take(*stmt, 7, log.duration_ms),
                   take(*stmt, 8, log.success), take(*stmt, 9, log.recorded_by),
                   take(*stmt, 10, log.recorded_account_by), take(*stmt, 11, log.gw2_build),
                   take(*stmt, 12, log.elite_insights_version), take(*stmt, 13, out.player_count),
                   take(*stmt, 14, log.encounter_health_percent), take(*stmt, 15, out.hash_lower_bound),
                   take(*stmt, 16, out.hash_upper_bound), take(*stmt, 17, out.json_path)}) {
    if (!s) return std::move(s).error();
  }
  // A NULL status compares to NULL: not uploaded.
  log.is_uploaded = uploaded.value_or(false);
  return out;
}

// A hash without player rows gives an empty list, not an error. Only a failing prepare or step
// ends the read early; an odd value in a column costs that field, never the player.
Result<std::vector<StoredLocalLogPlayer>> select_report_players(sqlite::Connection& db, std::string_view hash) {
  auto stmt = db.prepare(kPlayers);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, hash);
  std::vector<StoredLocalLogPlayer> players;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    StoredLocalLogPlayer p;
    // The account is not optional in the result, so a value that cannot be read becomes an empty
    // text and the row is still kept.
    auto account = stmt->get<std::string>(0);
    p.account = account ? std::move(*account) : std::string();
    p.character_name = lenient<std::string>(*stmt, 1, std::string());
    p.profession_id = lenient<int64_t>(*stmt, 2, 0);
    p.guild_id = lenient<std::string>(*stmt, 3, std::string());
    p.subgroup = lenient<int64_t>(*stmt, 4, 0);
    // The statement has already turned NULL into 0, so the last fallback serves a value of another
    // kind: it counts as no tag, where the optional fields would stay absent.
    p.has_commander_tag = lenient<bool>(*stmt, 5, false).value_or(false);
    p.dps = lenient<double>(*stmt, 6, 0.0);
    players.push_back(std::move(p));
  }
  return players;
}

// `hash` names the log to leave out of its own list, and the bounds are those of that same log.
Result<std::vector<LocalLogReportPov>> select_report_povs(sqlite::Connection& db, std::string_view hash,
                                                          const std::optional<std::string>& lower,
                                                          const std::optional<std::string>& upper) {
  auto stmt = db.prepare(kPovs);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, hash).bind(2, lower).bind(3, upper);
  return read_povs(*stmt);
}

// `rowids` is the text of a JSON array, such as [3,7], and narrows the lookup to those rows; the
// hash and bound conditions still apply to them, so [] gives an empty list.
Result<std::vector<LocalLogReportPov>> select_report_povs_among(sqlite::Connection& db, std::string_view hash,
                                                                const std::optional<std::string>& lower,
                                                                const std::optional<std::string>& upper,
                                                                std::string_view rowids) {
  auto stmt = db.prepare(kPovsAmong);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, hash).bind(2, lower).bind(3, upper).bind(4, rowids);
  return read_povs(*stmt);
}

namespace detail {
// Both views point at the constants that the lookups above prepare, so the text is exactly what
// runs and stays valid for the whole program.
std::string_view report_povs_sql() { return kPovs; }
std::string_view report_povs_among_sql() { return kPovsAmong; }
}  // namespace detail

}  // namespace brenk::local_logs
