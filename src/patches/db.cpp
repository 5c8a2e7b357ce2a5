// src/patches/db.cpp
#include "patches/patches.h"

namespace brenk::patches {

namespace {

using app_db::AppDbPool;
using sqlite::Connection;
using sqlite::Stmt;

// Ends without a WHERE so that `list_patches` can append its own filter and order.
constexpr std::string_view kSelectColumns =
    "SELECT patch_id, wingman_id, name, from_date, until_date, min_game_build, notes_url, description, disabled "
    "FROM patches";
// Each SELECT on this table must return the nine columns that `patch_row_from_sqlite` asks for by
// name; their order is free.
constexpr std::string_view kSelectById =
    "SELECT patch_id, wingman_id, name, from_date, until_date, min_game_build, notes_url, description, disabled "
    "FROM patches WHERE patch_id = ?";
constexpr std::string_view kSelectByWingmanId =
    "SELECT patch_id, wingman_id, name, from_date, until_date, min_game_build, notes_url, description, disabled\n"
    "    FROM patches\n"
    "    WHERE wingman_id = ?";
// `patch_id` is left out for SQLite to assign. The placeholders follow the column list, and
// `insert_patch` must bind in that same order.
constexpr std::string_view kInsert =
    "INSERT INTO patches (wingman_id, name, from_date, until_date, min_game_build, notes_url, description, disabled)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
// Treats ranges as half-open, so patches may touch end to start. There is no filter on `disabled`:
// a disabled patch still blocks its dates.
constexpr std::string_view kOverlaps =
    "SELECT EXISTS(\n"
    "    SELECT 1\n"
    "    FROM patches\n"
    "    WHERE from_date < ?\n"
    "    AND until_date > ?\n"
    "    ) AS overlaps";
constexpr std::string_view kUpdateFields =
    "UPDATE patches\n"
    "    SET name = ?,\n"
    "    notes_url = ?,\n"
    "    description = ?\n"
    "    WHERE patch_id = ?";
constexpr std::string_view kDeleteAll = "DELETE FROM patches";
// Creates the single metadata row on first use and leaves an existing one as it is, so it can be
// run before each access.
constexpr std::string_view kEnsureMeta = "INSERT OR IGNORE INTO patch_sync_meta (id) VALUES (1)";
constexpr std::string_view kReadMeta = "SELECT last_synced_at, last_error FROM patch_sync_meta WHERE id = 1";
// Leaves `last_synced_at` alone, so a failed synchronisation doesn't shift the time from which the
// cooldown is counted.
constexpr std::string_view kSetError =
    "UPDATE patch_sync_meta\n"
    "    SET last_error = ?\n"
    "    WHERE id = 1";
// Sets the time and clears the error in one statement, so no reader sees a new success beside an
// old failure.
constexpr std::string_view kMarkSuccess =
    "UPDATE patch_sync_meta\n"
    "    SET last_synced_at = ?,\n"
    "    last_error = NULL\n"
    "    WHERE id = 1";

// Reads the columns by name, each checked for its type.
Result<PatchRow> patch_row_from_sqlite(const Stmt& row) {
  // Filled only after each column has been read and checked; the first bad column ends the
  // conversion with its error.
  PatchRow patch;
  auto patch_id = row.get<std::int64_t>("patch_id");
  if (!patch_id) return std::move(patch_id).error();
  // Two layers: the outer result fails on a wrong type, while the inner optional is empty for a
  // NULL column.
  auto wingman_id = row.get<std::optional<std::string>>("wingman_id");
  if (!wingman_id) return std::move(wingman_id).error();
  auto name = row.get<std::string>("name");
  if (!name) return std::move(name).error();
  auto from_date = row.get<std::int64_t>("from_date");
  if (!from_date) return std::move(from_date).error();
  auto until_date = row.get<std::int64_t>("until_date");
  if (!until_date) return std::move(until_date).error();
  auto min_game_build = row.get<std::int64_t>("min_game_build");
  if (!min_game_build) return std::move(min_game_build).error();
  auto notes_url = row.get<std::optional<std::string>>("notes_url");
  if (!notes_url) return std::move(notes_url).error();
  auto description = row.get<std::optional<std::string>>("description");
  if (!description) return std::move(description).error();
  auto disabled = row.get<bool>("disabled");
  if (!disabled) return std::move(disabled).error();
  patch.patch_id = *patch_id;
  patch.wingman_id = std::move(*wingman_id);
  patch.name = std::move(*name);
  patch.from_date = *from_date;
  patch.until_date = *until_date;
  patch.min_game_build = *min_game_build;
  patch.notes_url = std::move(*notes_url);
  patch.description = std::move(*description);
  patch.disabled = *disabled;
  return patch;
}

// Steps until the statement has no more rows; no rows gives an empty vector, not an error. A
// failure midway drops the rows gathered so far. Each row is converted before the next step, which
// replaces the current column values.
Result<std::vector<PatchRow>> collect_patch_rows(Stmt& stmt) {
  std::vector<PatchRow> rows;
  for (;;) {
    auto more = stmt.step();
    if (!more) return std::move(more).error();
    if (!*more) return rows;
    auto row = patch_row_from_sqlite(stmt);
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
}

// Runs `body` on a connection leased for this one statement.
template <class F>
auto on_connection(AppDbPool& pool, F body) -> decltype(body(std::declval<Connection&>())) {
  // The lease lives until `body` has returned, and statements local to `body` are gone before it.
  // The result must therefore own its data and not point into the connection. Its type must also
  // accept an error, since a failed acquire is returned through it.
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  return body(lease->connection());
}

// Takes a connection, not the pool, so that `insert_patch` can read its row back on the lease it
// already holds.
Result<PatchRow> get_patch_by_id_on(Connection& db, std::int64_t patch_id) {
  auto stmt = db.prepare(kSelectById);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, patch_id);
  auto rows = collect_patch_rows(*stmt);
  if (!rows) return std::move(rows).error();
  // An id without a row is an error here, whereas `find_patch_by_wingman_id` answers with an empty
  // optional.
  if (rows->empty()) return Error(std::string(sqlite::kRowNotFound));
  return std::move(rows->front());
}

// For statements without placeholders or result rows; nothing is bound.
Status run_statement(AppDbPool& pool, std::string_view sql) {
  return on_connection(pool, [&](Connection& db) -> Status {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).error();
    return stmt->run();
  });
}

}  // namespace

// Absent optionals are written as null, so each key is present for each row, and `ordered_json`
// keeps them in the order set here.
nlohmann::ordered_json to_json(const PatchRow& row) {
  nlohmann::ordered_json json;
  json["patchId"] = row.patch_id;
  json["wingmanId"] = row.wingman_id ? nlohmann::ordered_json(*row.wingman_id) : nullptr;
  json["name"] = row.name;
  json["fromDate"] = row.from_date;
  json["untilDate"] = row.until_date;
  json["minGameBuild"] = row.min_game_build;
  json["notesUrl"] = row.notes_url ? nlohmann::ordered_json(*row.notes_url) : nullptr;
  json["description"] = row.description ? nlohmann::ordered_json(*row.description) : nullptr;
  json["disabled"] = row.disabled;
  return json;
}

Result<std::vector<PatchRow>> list_patches(AppDbPool& pool, bool include_disabled) {
  std::string sql(kSelectColumns);
  if (!include_disabled) sql += " WHERE disabled = 0";
  // The leading space separates this from whatever precedes it. Newest first; `patch_id` breaks
  // ties, so two patches that start at the same time keep a fixed order between calls.
  sql += " ORDER BY from_date DESC, patch_id DESC";
  return on_connection(pool, [&](Connection& db) -> Result<std::vector<PatchRow>> {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::move(stmt).error();
    return collect_patch_rows(*stmt);
  });
}

Result<PatchRow> get_patch_by_id(AppDbPool& pool, std::int64_t patch_id) {
  return on_connection(pool, [&](Connection& db) { return get_patch_by_id_on(db, patch_id); });
}

// Tells three outcomes apart: an error when the query fails, an empty optional when no patch has
// this id, and otherwise the first match.
Result<std::optional<PatchRow>> find_patch_by_wingman_id(AppDbPool& pool, std::string_view wingman_id) {
  return on_connection(pool, [&](Connection& db) -> Result<std::optional<PatchRow>> {
    auto stmt = db.prepare(kSelectByWingmanId);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, wingman_id);
    auto rows = collect_patch_rows(*stmt);
    if (!rows) return std::move(rows).error();
    if (rows->empty()) return std::optional<PatchRow>();
    return std::optional<PatchRow>(std::move(rows->front()));
  });
}

Result<PatchRow> insert_patch(AppDbPool& pool, const NewPatchRow& row) {
  return on_connection(pool, [&](Connection& db) -> Result<PatchRow> {
    auto stmt = db.prepare(kInsert);
    if (!stmt) return std::move(stmt).error();
    stmt->bind_all(row.wingman_id, row.name, row.from_date, row.until_date, row.min_game_build, row.notes_url,
                   row.description, row.disabled);
    BRENK_TRY(stmt->run());
    // `last_insert_rowid` belongs to the connection, so it has to be asked on the one that did the
    // insert; another would report its own last row. This relies on `patch_id` being the table's
    // rowid. Reading back returns the row as stored, with its new id.
    return get_patch_by_id_on(db, db.last_insert_rowid());
  });
}

Result<bool> patch_range_overlaps(AppDbPool& pool, std::int64_t from_date, std::int64_t until_date) {
  return on_connection(pool, [&](Connection& db) -> Result<bool> {
    auto stmt = db.prepare(kOverlaps);
    if (!stmt) return std::move(stmt).error();
    // The new end is bound first, against the stored start. With 100 to 200 stored, a new 200 to
    // 300 passes: 100 < 300 holds, but 200 > 200 doesn't. A new 199 to 300 overlaps, since 200 >
    // 199. Swapping the two values would break the test.
    stmt->bind_all(until_date, from_date);
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    // EXISTS yields one row holding 0 or 1 even for an empty table, so "no overlap" comes as a
    // value, not as a missing row.
    if (!*row) return Error(std::string(sqlite::kRowNotFound));
    return stmt->get<bool>("overlaps");
  });
}

Status update_patch_fields(AppDbPool& pool, std::int64_t patch_id, std::string_view name,
                           const std::optional<std::string>& notes_url,
                           const std::optional<std::string>& description) {
  return on_connection(pool, [&](Connection& db) -> Status {
    auto stmt = db.prepare(kUpdateFields);
    if (!stmt) return std::move(stmt).error();
    // The id is bound last because the WHERE clause follows the SET list. Success doesn't prove
    // that a row had this id; the caller finds out by reading it back.
    stmt->bind(1, name).bind(2, notes_url).bind(3, description).bind(4, patch_id);
    return stmt->run();
  });
}

Status delete_all_patches(AppDbPool& pool) { return run_statement(pool, kDeleteAll); }

Status ensure_patch_sync_meta(AppDbPool& pool) { return run_statement(pool, kEnsureMeta); }

Result<PatchSyncMeta> read_patch_sync_meta(AppDbPool& pool) {
  // Makes sure that row 1 exists, so a fresh database gives a result instead of "row not found".
  // It runs before the lease below is taken, so the two steps don't hold two connections at once.
  BRENK_TRY(ensure_patch_sync_meta(pool));
  return on_connection(pool, [&](Connection& db) -> Result<PatchSyncMeta> {
    auto stmt = db.prepare(kReadMeta);
    if (!stmt) return std::move(stmt).error();
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return Error(std::string(sqlite::kRowNotFound));
    auto synced = stmt->get<std::optional<std::int64_t>>("last_synced_at");
    if (!synced) return std::move(synced).error();
    auto error = stmt->get<std::optional<std::string>>("last_error");
    if (!error) return std::move(error).error();
    return PatchSyncMeta{*synced, std::move(*error)};
  });
}

Status set_patch_sync_error(AppDbPool& pool, std::string_view error) {
  // Without the row the UPDATE would match nothing and still succeed, and the error text would be
  // lost.
  BRENK_TRY(ensure_patch_sync_meta(pool));
  return on_connection(pool, [&](Connection& db) -> Status {
    auto stmt = db.prepare(kSetError);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, error);
    return stmt->run();
  });
}

// The time stored here is what the status command later passes to `cooldown_end`, so it must be on
// the same clock as `unix_now`.
Status mark_patch_sync_success(AppDbPool& pool, std::int64_t synced_at) {
  BRENK_TRY(ensure_patch_sync_meta(pool));
  return on_connection(pool, [&](Connection& db) -> Status {
    auto stmt = db.prepare(kMarkSuccess);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, synced_at);
    return stmt->run();
  });
}

}  // namespace brenk::patches
