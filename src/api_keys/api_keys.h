// src/api_keys/api_keys.h
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::app {
struct CommandSpec;
}
namespace brenk::sqlite {
class Connection;
class Stmt;
}  // namespace brenk::sqlite

// The user's game API keys: the `api_keys` table (owned here), the rule of
// the default key, and the six local_api_keys_* commands. Keys are checked
// against the game's API (gw2_api) before they are stored. A key is never
// written to a log line or an error text.
namespace brenk::api_keys {

//! The ten permission names in their fixed order; each has the column
//! `permission_<name>`.
inline constexpr std::array<std::string_view, 10> kPermissions = {
    "account", "builds", "characters", "guilds", "inventories", "progression", "pvp", "tradingpost", "unlocks", "wallet"};

//! One stored key as the front end receives it.
struct ApiKeyRow {
  std::string api_key_id;
  std::optional<std::string> name;
  std::optional<std::string> gw2_account;
  std::optional<std::string> gw2_account_id;
  bool is_default = false;
  //! Granted permission names, in the fixed order.
  std::vector<std::string> permissions;
  //! "%Y-%m-%dT%H:%M:%SZ" (UTC) of the last validation.
  std::optional<std::string> last_refreshed_at;
  std::string created_at;
  std::string updated_at;
};
//! The snake_case object: api_key_id, name, gw2_account, gw2_account_id,
//! is_default, permissions, last_refreshed_at, created_at, updated_at.
nlohmann::ordered_json to_json(const ApiKeyRow& row);

//! Reads one row of the row query; a column of the wrong type is the
//! database layer's decoding error.
Result<ApiKeyRow> api_key_row_from_sqlite(const sqlite::Stmt& row);
//! Every key: the default first, then by last refresh, then by id. Blocking.
Result<std::vector<ApiKeyRow>> select_all_api_keys(sqlite::Connection& db);
//! The key marked default, if any. Blocking.
Result<std::optional<ApiKeyRow>> select_default_api_key(sqlite::Connection& db);
//! The key with this id, if stored. Blocking.
Result<std::optional<ApiKeyRow>> get_api_key_by_id(sqlite::Connection& db, std::string_view api_key_id);

//! The validated facts written with a key.
struct ValidatedKey {
  std::optional<std::string> name;
  std::optional<std::string> account_name;
  std::optional<std::string> account_id;
  //! 1 where the key information granted that permission, in fixed order.
  std::array<bool, 10> flags{};
  std::int64_t refreshed_at = 0;
};
//! The flags of a permissions list: whole, case-sensitive names; others ignored.
std::array<bool, 10> permission_flags(const std::optional<std::vector<std::string>>& permissions);

//! Inserts a new key in one transaction (duplicate test, default test,
//! INSERT): "API key already exists" for a stored id. The key becomes the
//! default when none is marked. Blocking.
Status insert_api_key(sqlite::Connection& db, std::string_view api_key_id, const ValidatedKey& key);
//! Writes a refresh (not the default mark); false when no row has the id. Blocking.
Result<bool> update_api_key(sqlite::Connection& db, std::string_view api_key_id, const ValidatedKey& key);
//! Deletes a key in one transaction, promoting the key refreshed longest
//! ago when the default went. Blocking.
Status delete_api_key(sqlite::Connection& db, std::string_view api_key_id);
//! Moves the default mark to this id in one transaction (none when it is
//! not stored). Blocking.
Status set_default_api_key(sqlite::Connection& db, std::string_view api_key_id);

//! Whether a text can be a key at all: at least 50 bytes, printable ASCII
//! only (it travels in an HTTP header).
bool is_key_format(std::string_view key);

//! local_api_keys_get_all, _get_default, _add, _delete, _set_default, _refresh.
std::vector<app::CommandSpec> api_keys_commands();

}  // namespace brenk::api_keys
