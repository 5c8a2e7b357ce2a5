// src/gw2_api/gw2_api.h
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
}

// The game's public web API: key information, account, guild details. One
// GET per call on the App's HTTP client, against the `gw2api` service
// address; nothing cached, retried or logged here. Keys travel in the
// Authorization header ("Bearer"), never in a URL or an error text.
// Runtime coroutines; any number may run at once.
namespace brenk::gw2_api {

//! GET /v2/tokeninfo: the key's own name and granted permissions.
struct Gw2TokenInfo {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> permissions;
};

//! GET /v2/account.
struct Gw2Account {
  std::optional<std::string> id;
  std::optional<std::string> name;
};

//! GET /v2/guild/{id}, as stored: the emblem as compact JSON with the keys
//! of every object in ascending byte order.
struct FetchedGuild {
  std::optional<std::string> name;
  std::optional<std::string> tag;
  std::optional<std::string> emblem_json;
};

//! Largest answer body read (the records are a few hundred bytes).
inline constexpr std::uint64_t kMaxBody = 1u << 20;

//! Fails with the client's text (no answer), "GW2 API returned status {}"
//! ("401 Unauthorized"), or the body's reading or decoding text.
asio::awaitable<Result<Gw2TokenInfo>> fetch_gw2_token_info(app::App& app, std::string api_key);
//! As fetch_gw2_token_info, for the account.
asio::awaitable<Result<Gw2Account>> fetch_gw2_account(app::App& app, std::string api_key);

//! A guild's details; a 404 is a success with nothing in it. Fails with
//! "Request failed: {}", "GW2 API returned {}", "Failed to parse guild
//! response: {}" or "Failed to serialize guild emblem: {}". When the answer
//! was a 429 with Retry-After, `retry_after` (if given) receives the wait.
asio::awaitable<Result<FetchedGuild>> fetch_gw2_guild(app::App& app, std::string guild_id,
                                                      std::optional<std::chrono::seconds>* retry_after = nullptr);

//! Whether `guild_id` may be requested at all: ASCII letters, digits and '-'
//! only (the game's ids are UUIDs), 1 to 64 bytes, so that no id can name
//! another resource of the API.
bool is_requestable_guild_id(std::string_view guild_id);

//! The records read from answer bodies (exposed for tests): strict JSON,
//! the listed keys typed, other keys ignored.
Result<Gw2TokenInfo> decode_token_info(std::string_view body);
Result<Gw2Account> decode_account(std::string_view body);
Result<FetchedGuild> decode_guild(std::string_view body);

}  // namespace brenk::gw2_api
