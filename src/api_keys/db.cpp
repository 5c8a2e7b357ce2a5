// src/api_keys/db.cpp
// The `api_keys` table. Default rule: at most one row has is_default = 1; a
// key added while none has it takes it; deleting the default hands it to
// the key refreshed longest ago; set_default moves it.
#include <fmt/format.h>

#include <algorithm>

#include "api_keys/api_keys.h"
#include "support/sqlite.h"

namespace brenk::api_keys {

namespace {

using sqlite::Connection;
using sqlite::Stmt;
using sqlite::Transaction;

// The date texts are made by SQLite from the stored seconds.
#define BRENK_KEY_TIME "strftime('%Y-%m-%dT%H:%M:%SZ', last_refreshed_at, 'unixepoch')"
// Every read of full rows puts one of the tails below behind this text, so it has to end with a
// newline. Aliases matter: api_key_row_from_sqlite looks columns up by result name, and
// gw2_account_name is read as gw2_account. Renaming an alias here breaks that decoding at run
// time, not at compile time.
constexpr std::string_view kRowQuery =
    "SELECT api_key_id, name, gw2_account_name AS gw2_account, gw2_account_id, is_default,\n"
    "    permission_account, permission_builds, permission_characters, permission_guilds, permission_inventories,\n"
    "    permission_progression, permission_pvp, permission_tradingpost, permission_unlocks, permission_wallet,\n"
    "    " BRENK_KEY_TIME " AS last_refreshed_at,\n"
    "    " BRENK_KEY_TIME " AS created_at,\n"
    "    " BRENK_KEY_TIME " AS updated_at\n"
    "    FROM api_keys\n";
#undef BRENK_KEY_TIME
// last_refreshed_at here means the formatted text alias, not the stored seconds. The text is fixed
// width, in UTC and ordered from year to second, so sorting it as text also sorts it by time; the
// id settles ties.
constexpr std::string_view kAllTail = "    ORDER BY is_default DESC, last_refreshed_at ASC, api_key_id ASC";
constexpr std::string_view kDefaultTail = "    WHERE is_default = 1 LIMIT 1";
constexpr std::string_view kByIdTail = "    WHERE api_key_id = ?";

constexpr std::string_view kCountId = "SELECT COUNT(*) FROM api_keys WHERE api_key_id = ?";
constexpr std::string_view kCountDefault = "SELECT COUNT(*) FROM api_keys WHERE is_default = 1";
// Parameters 1 to 5 are the id, name, account name, account id and default mark, 6 to 15 the
// permissions, 16 the refresh time. insert_api_key binds by these positions, so a new column
// shifts its numbers.
constexpr std::string_view kInsert =
    "INSERT INTO api_keys (api_key_id, name, gw2_account_name, gw2_account_id, is_default,\n"
    "    permission_account, permission_builds, permission_characters, permission_guilds, permission_inventories,\n"
    "    permission_progression, permission_pvp, permission_tradingpost, permission_unlocks, permission_wallet,\n"
    "    last_refreshed_at)\n"
    "    VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
// is_default is left out on purpose of the SET list: refreshing a key's data must not move the
// default mark.
constexpr std::string_view kUpdate =
    "UPDATE api_keys SET name = ?, gw2_account_name = ?, gw2_account_id = ?,\n"
    "    permission_account = ?, permission_builds = ?, permission_characters = ?, permission_guilds = ?,\n"
    "    permission_inventories = ?, permission_progression = ?, permission_pvp = ?, permission_tradingpost = ?,\n"
    "    permission_unlocks = ?, permission_wallet = ?, last_refreshed_at = ?\n"
    "    WHERE api_key_id = ?";
constexpr std::string_view kReadDefaultFlag = "SELECT is_default FROM api_keys WHERE api_key_id = ?";
constexpr std::string_view kDelete = "DELETE FROM api_keys WHERE api_key_id = ?";
// This sorts the stored seconds, and SQLite puts NULL before any number in ascending order. On an
// empty table the subquery gives NULL, which matches no row, so the update changes nothing and
// still succeeds.
constexpr std::string_view kPromote =
    "UPDATE api_keys SET is_default = 1 WHERE api_key_id = (\n"
    "    SELECT api_key_id FROM api_keys ORDER BY last_refreshed_at ASC, api_key_id ASC LIMIT 1)";
constexpr std::string_view kClearDefault = "UPDATE api_keys SET is_default = 0";
constexpr std::string_view kSetDefault = "UPDATE api_keys SET is_default = 1 WHERE api_key_id = ?";

// COUNT(*) gives one row even when nothing matches, so zero arrives as a value and a missing row
// is treated as an error. Pass id only for a query that has a ? placeholder.
Result<std::int64_t> count(Connection& db, std::string_view sql, std::optional<std::string_view> id = std::nullopt) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::move(stmt).error();
  if (id) stmt->bind(1, *id);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return fail(sqlite::kRowNotFound);
  return stmt->get<std::int64_t>(0);
}

// The id must be given exactly when the tail contains a ?. No matching row gives an empty vector,
// not an error, while a failed step or a row that can't be decoded drops the rows gathered so far
// and returns that error.
template <class Tail>
Result<std::vector<ApiKeyRow>> query_rows(Connection& db, Tail tail, std::optional<std::string_view> id) {
  auto stmt = db.prepare(std::string(kRowQuery) + std::string(tail));
  if (!stmt) return std::move(stmt).error();
  if (id) stmt->bind(1, *id);
  std::vector<ApiKeyRow> rows;
  while (true) {
    auto more = stmt->step();
    if (!more) return std::move(more).error();
    if (!*more) return rows;
    auto row = api_key_row_from_sqlite(*stmt);
    if (!row) return std::move(row).error();
    rows.push_back(std::move(*row));
  }
}

// T follows from the target field, so the field's type picks the conversion. On failure the target
// keeps its earlier value.
template <class T>
Status read(const Stmt& row, std::string_view column, T& out) {
  auto value = row.get<T>(column);
  if (!value) return std::move(value).error();
  out = std::move(*value);
  return {};
}

}  // namespace

// Absent optional values are written as null instead of being left out, so the object has the same
// members for every row. ordered_json keeps them in the order of the assignments below.
nlohmann::ordered_json to_json(const ApiKeyRow& row) {
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["api_key_id"] = row.api_key_id;
  json["name"] = optional(row.name);
  json["gw2_account"] = optional(row.gw2_account);
  json["gw2_account_id"] = optional(row.gw2_account_id);
  json["is_default"] = row.is_default;
  json["permissions"] = row.permissions;
  json["last_refreshed_at"] = optional(row.last_refreshed_at);
  json["created_at"] = row.created_at;
  json["updated_at"] = row.updated_at;
  return json;
}

// Needs a row produced by kRowQuery, since it reads the aliases and not the table's own column
// names. The first column that fails ends the decoding with its error.
Result<ApiKeyRow> api_key_row_from_sqlite(const Stmt& row) {
  ApiKeyRow key;
  BRENK_TRY(read(row, "api_key_id", key.api_key_id));
  BRENK_TRY(read(row, "name", key.name));
  BRENK_TRY(read(row, "gw2_account", key.gw2_account));
  BRENK_TRY(read(row, "gw2_account_id", key.gw2_account_id));
  BRENK_TRY(read(row, "is_default", key.is_default));
  // Ten flag columns become a list of the granted names, in kPermissions order: with only
  // permission_builds and permission_wallet set, the list is builds, wallet. Each name must
  // complete a column name after "permission_".
  for (auto permission : kPermissions) {
    bool granted = false;
    BRENK_TRY(read(row, fmt::format("permission_{}", permission), granted));
    if (granted) key.permissions.emplace_back(permission);
  }
  BRENK_TRY(read(row, "last_refreshed_at", key.last_refreshed_at));
  // Both texts are read as optional because strftime gives NULL for a NULL time; the row's plain
  // string fields then receive an empty text.
  std::optional<std::string> created;
  std::optional<std::string> updated;
  BRENK_TRY(read(row, "created_at", created));
  BRENK_TRY(read(row, "updated_at", updated));
  key.created_at = created.value_or("");
  key.updated_at = updated.value_or("");
  return key;
}

Result<std::vector<ApiKeyRow>> select_all_api_keys(Connection& db) { return query_rows(db, kAllTail, std::nullopt); }

// Having no default key is a normal result, given as an empty optional inside a successful Result;
// only database or decoding failures are errors.
Result<std::optional<ApiKeyRow>> select_default_api_key(Connection& db) {
  auto rows = query_rows(db, kDefaultTail, std::nullopt);
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<ApiKeyRow>();
  return std::optional<ApiKeyRow>(std::move(rows->front()));
}

Result<std::optional<ApiKeyRow>> get_api_key_by_id(Connection& db, std::string_view api_key_id) {
  auto rows = query_rows(db, kByIdTail, api_key_id);
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<ApiKeyRow>();
  return std::optional<ApiKeyRow>(std::move(rows->front()));
}

// The position in the result is the position in kPermissions, and both writers bind the flags in
// that order to the permission columns. Reordering kPermissions alone would therefore store flags
// under the wrong columns. Unknown names are ignored, repeated ones change nothing, and an absent
// list grants nothing.
std::array<bool, 10> permission_flags(const std::optional<std::vector<std::string>>& permissions) {
  std::array<bool, 10> flags{};
  if (!permissions) return flags;
  for (std::size_t i = 0; i < kPermissions.size(); ++i) {
    for (const auto& name : *permissions) flags[i] = flags[i] || name == kPermissions[i];
  }
  return flags;
}

Status insert_api_key(Connection& db, std::string_view api_key_id, const ValidatedKey& key) {
  // One write transaction: two adds at the same moment can neither both
  // store the same key nor both take the default mark.
  auto tx = Transaction::begin(db, Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  // Looking for the id first turns a duplicate into a readable message instead of a constraint
  // error from SQLite.
  auto existing = count(db, kCountId, api_key_id);
  if (!existing) return std::move(existing).error();
  if (*existing > 0) return fail("API key already exists");
  auto defaults = count(db, kCountDefault);
  if (!defaults) return std::move(defaults).error();
  auto stmt = db.prepare(kInsert);
  if (!stmt) return std::move(stmt).error();
  // The fifth value is the default mark: a count of 0 makes this key the default, a count of 1
  // stores it unmarked.
  stmt->bind_all(api_key_id, key.name, key.account_name, key.account_id, *defaults == 0);
  // Flag 0 goes to parameter 6 and flag 9 to parameter 15, which leaves 16 for the refresh time.
  for (std::size_t i = 0; i < key.flags.size(); ++i) stmt->bind(static_cast<int>(6 + i), key.flags[i]);
  stmt->bind(16, key.refreshed_at);
  BRENK_TRY(stmt->run());
  return tx->commit();
}

// Gives false when no row has this id, which is not an error. SQLite counts matched rows even if
// the new values equal the old ones, so an identical refresh still gives true.
Result<bool> update_api_key(Connection& db, std::string_view api_key_id, const ValidatedKey& key) {
  auto stmt = db.prepare(kUpdate);
  if (!stmt) return std::move(stmt).error();
  stmt->bind_all(key.name, key.account_name, key.account_id);
  // The UPDATE has no id or default mark in front, so the flags start at 4 and end at 13, followed
  // by the time at 14 and the id at 15.
  for (std::size_t i = 0; i < key.flags.size(); ++i) stmt->bind(static_cast<int>(4 + i), key.flags[i]);
  stmt->bind(14, key.refreshed_at);
  stmt->bind(15, api_key_id);
  BRENK_TRY(stmt->run());
  // changes() reports on the connection's latest write, so no other write may come between run()
  // and this line.
  return db.changes() > 0;
}

Status delete_api_key(Connection& db, std::string_view api_key_id) {
  auto tx = Transaction::begin(db, Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  bool was_default = false;
  {
    // The mark has to be read before the delete, as it disappears with the row. An unknown id
    // leaves was_default false, and the call then deletes nothing and succeeds.
    auto stmt = db.prepare(kReadDefaultFlag);
    if (!stmt) return std::move(stmt).error();
    stmt->bind(1, api_key_id);
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (*row) {
      auto flag = stmt->get<bool>(0);
      if (!flag) return std::move(flag).error();
      was_default = *flag;
    }
  }
  if (auto deleted = db.execute(kDelete, api_key_id); !deleted) return std::move(deleted).error();
  // Promotion runs after the delete, otherwise the key being removed could be picked as its own
  // successor. Sharing one transaction keeps other connections from seeing the state between the
  // two steps.
  if (was_default) {
    if (auto promoted = db.execute(kPromote); !promoted) return std::move(promoted).error();
  }
  return tx->commit();
}

Status set_default_api_key(Connection& db, std::string_view api_key_id) {
  auto tx = Transaction::begin(db, Transaction::Mode::Immediate);
  if (!tx) return std::move(tx).error();
  // Clearing every row first means the old default need not be known, and the following update
  // can't leave two marks.
  if (auto cleared = db.execute(kClearDefault); !cleared) return std::move(cleared).error();
  if (auto set = db.execute(kSetDefault, api_key_id); !set) return std::move(set).error();
  return tx->commit();
}

// Checks only the shape: 49 bytes fail, 50 printable ASCII bytes pass, and there is no upper
// limit. Space (0x20) and tilde (0x7E) are the accepted ends, so tabs, newlines and UTF-8
// multibyte characters are refused.
bool is_key_format(std::string_view key) {
  if (key.size() < 50) return false;
  return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace brenk::api_keys
