// src/api_keys/commands.cpp
// The local_api_keys_* commands: validation against the game's API, then
// one database step on the blocking pool.
#include <asio/experimental/awaitable_operators.hpp>

#include "api_keys/api_keys.h"
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app_db/app_db.h"
#include "gw2_api/gw2_api.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::api_keys {

namespace {

using app::Json;
using namespace asio::experimental::awaitable_operators;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Both requests at once; the answer waits for both whatever the first gives.
asio::awaitable<std::tuple<Result<gw2_api::Gw2TokenInfo>, Result<gw2_api::Gw2Account>>> validate(app::App& app,
                                                                                                 std::string key) {
  // The && operator would cancel the other request if one threw, but a failed request comes back
  // as a Result value, so both run to their end. The key is taken by value and lives in this
  // coroutine's frame while the requests use it.
  co_return co_await (gw2_api::fetch_gw2_token_info(app, key) && gw2_api::fetch_gw2_account(app, key));
}

// Merges the two answers: the key's own name and permissions come from the token information, the
// account's name and id from the account. The refresh time is taken here, after both answers have
// arrived, not when the command began.
ValidatedKey validated(const gw2_api::Gw2TokenInfo& info, const gw2_api::Gw2Account& account) {
  ValidatedKey key;
  key.name = info.name;
  key.account_name = account.name;
  key.account_id = account.id;
  key.flags = permission_flags(info.permissions);
  key.refreshed_at = unix_now();
  return key;
}

// Keeps the order of the query, default key first. An empty table gives an empty array, not an
// error.
asio::awaitable<Result<Json>> get_all_command(app::App& app, nlohmann::json) {
  auto rows = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return select_all_api_keys(db); });
  if (!rows) co_return std::move(rows).error();
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(to_json(row));
  co_return list;
}

asio::awaitable<Result<Json>> get_default_command(app::App& app, nlohmann::json) {
  auto row = co_await app_db::with_connection(app, [](sqlite::Connection& db) { return select_default_api_key(db); });
  if (!row) co_return std::move(row).error();
  // Having no default key is a normal answer, sent as null; only a database failure is an error.
  co_return *row ? to_json(**row) : Json(nullptr);
}

// Cheap checks come first, then the network, then the database, so a malformed key causes no
// request and a key that fails validation is never stored.
asio::awaitable<Result<Json>> add_command(app::App& app, nlohmann::json args) {
  auto argument = app::arg<std::string>(args, "local_api_keys_add", "apiKey");
  if (!argument) co_return std::move(argument).error();
  // Trimming comes before the format check, which would refuse a pasted line end, and the trimmed
  // text is what gets stored as the id.
  std::string key(trim_unicode(*argument));
  if (!is_key_format(key)) co_return fail("Invalid API key format");
  auto [info, account] = co_await validate(app, key);
  // The token error is tested first, so when both requests fail the caller sees this one.
  if (!info) co_return info.error().prefixed("Failed to validate API key");
  if (!account) co_return account.error().prefixed("Failed to fetch account info");
  ValidatedKey facts = validated(*info, *account);
  // The lambda may hold references because key and facts stay in this coroutine's frame while it
  // is suspended on the await.
  auto stored = co_await app_db::with_connection(app, [&key, &facts](sqlite::Connection& db) -> Result<ApiKeyRow> {
    // A duplicate is found only here, after both requests were made; its error passes to the
    // caller unchanged.
    BRENK_TRY(insert_api_key(db, key, facts));
    // Read back because the insert settles values that facts does not hold, such as whether the
    // key became the default.
    auto row = get_api_key_by_id(db, key);
    if (!row) return std::move(row).error();
    if (!*row) return fail("Failed to retrieve newly created API key");
    return std::move(**row);
  });
  if (!stored) co_return std::move(stored).error();
  co_return to_json(*stored);
}

// Answers null even when deleting the default key promoted another one, so a caller that shows the
// default mark has to read the keys again.
asio::awaitable<Result<Json>> delete_command(app::App& app, nlohmann::json args) {
  auto id = app::arg<std::string>(args, "local_api_keys_delete", "apiKeyId");
  if (!id) co_return std::move(id).error();
  auto deleted = co_await app_db::with_connection(app, [&id](sqlite::Connection& db) { return delete_api_key(db, *id); });
  if (!deleted) co_return std::move(deleted).error();
  co_return Json(nullptr);
}

asio::awaitable<Result<Json>> set_default_command(app::App& app, nlohmann::json args) {
  auto id = app::arg<std::string>(args, "local_api_keys_set_default", "apiKeyId");
  if (!id) co_return std::move(id).error();
  auto set = co_await app_db::with_connection(app, [&id](sqlite::Connection& db) { return set_default_api_key(db, *id); });
  if (!set) co_return std::move(set).error();
  co_return Json(nullptr);
}

// Repeats the validation for a key already stored and rewrites its facts, leaving the default mark
// alone. The id is the key itself, so it is sent to the game's API before the database is asked
// whether it is stored.
asio::awaitable<Result<Json>> refresh_command(app::App& app, nlohmann::json args) {
  auto id = app::arg<std::string>(args, "local_api_keys_refresh", "apiKeyId");
  if (!id) co_return std::move(id).error();
  // add never stores such an id, and it cannot travel in a header.
  if (!std::all_of(id->begin(), id->end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; })) {
    co_return fail("API key not found");
  }
  auto [info, account] = co_await validate(app, *id);
  if (!info) co_return info.error().prefixed("Failed to refresh API key");
  if (!account) co_return account.error().prefixed("Failed to fetch account info");
  ValidatedKey facts = validated(*info, *account);
  auto refreshed = co_await app_db::with_connection(app, [&id, &facts](sqlite::Connection& db) -> Result<ApiKeyRow> {
    // Only a database error stops here. The update gives false for an id without a row, and the
    // lookup that follows then turns the missing row into "API key not found".
    auto updated = update_api_key(db, *id, facts);
    if (!updated) return std::move(updated).error();
    auto row = get_api_key_by_id(db, *id);
    if (!row) return std::move(row).error();
    if (!*row) return fail("API key not found");
    return std::move(**row);
  });
  if (!refreshed) co_return std::move(refreshed).error();
  co_return to_json(*refreshed);
}

}  // namespace

// The names given here are repeated in the handlers' app::arg calls, so renaming a command means
// changing both places.
std::vector<app::CommandSpec> api_keys_commands() {
  return {
      app::task_command("local_api_keys_get_all", get_all_command),
      app::task_command("local_api_keys_get_default", get_default_command),
      app::task_command("local_api_keys_add", add_command),
      app::task_command("local_api_keys_delete", delete_command),
      app::task_command("local_api_keys_set_default", set_default_command),
      app::task_command("local_api_keys_refresh", refresh_command),
  };
}

}  // namespace brenk::api_keys
