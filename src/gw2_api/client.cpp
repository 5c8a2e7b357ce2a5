// src/gw2_api/client.cpp
#include <curl/curl.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/args.h"
#include "app/services.h"
#include "gw2_api/gw2_api.h"
#include "support/http.h"

namespace brenk::gw2_api {

namespace {

using nlohmann::json;

// nlohmann's text without its "[json.exception.parse_error.101] " prefix.
std::string reason(const json::exception& e) {
  // The view points into the text the exception owns, so the result is copied out before that
  // exception goes. A text without "] " is kept whole.
  std::string_view text = e.what();
  if (auto pos = text.find("] "); pos != std::string_view::npos) text.remove_prefix(pos + 2);
  return std::string(text);
}

// Turns the parser's exceptions into a failed Result, so the decoders handle bad JSON like any
// other error. An empty body fails here too, since it holds no JSON value.
Result<json> parse_body(std::string_view body) {
  try {
    return json::parse(body);
  } catch (const json::exception& e) {
    return fail("error decoding response body: {}", reason(e));
  }
}

// Has to come before the member look-ups: find() on an array or a number just returns end(), so an
// answer such as [] would otherwise pass as a record with every member absent.
Status expect_object(const json& value) {
  if (value.is_object()) return {};
  return make_error("error decoding response body: {}", app::invalid_type(value, "a map"));
}

// An optional text member: absent or null is none.
Status read_text(const json& object, const char* key, std::optional<std::string>& out) {
  // `out` is written only for a string, so {} and {"name":null} both leave it as none, while
  // {"name":""} gives an empty text.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (!it->is_string()) return make_error("error decoding response body: {}", app::invalid_type(*it, "a string"));
  out = it->get<std::string>();
  return {};
}

// A key may only travel in a header: a line break would end the header and
// start another one of the sender's choosing.
bool header_safe(std::string_view key) {
  // Printable ASCII only: CR, LF, tab, DEL and every byte of a multi-byte UTF-8 character are
  // refused. The parameter is unsigned because bytes from 0x80 up would be negative in a signed
  // char.
  return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

http::Request api_request(app::App& app, std::string path) {
  http::Request request;
  request.url = app::services(app).url(ServiceAddresses::kGw2Api, path);
  request.max_body_bytes = kMaxBody;
  return request;
}

// The path shared by the two keyed calls; `decode` makes the record from the body. The strings are
// taken by value because an asio coroutine starts only when awaited, and must own what it reads
// across its suspensions.
template <class Record, class Decode>
asio::awaitable<Result<Record>> fetch_keyed(app::App& app, std::string api_key, std::string path, Decode decode) {
  if (!header_safe(api_key)) co_return fail("Invalid API key format");
  http::Request request = api_request(app, std::move(path));
  request.headers.emplace_back("Authorization", "Bearer " + api_key);
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) co_return std::move(response).error();
  // Checked before the body, so a 401 is reported by its status even when its body could not be
  // read.
  if (!response->ok()) co_return fail("GW2 API returned status {}", response->status_text());
  if (response->body_error) co_return *response->body_error;
  co_return decode(response->body);
}

}  // namespace

// Permissions that are absent or null stay none, while [] gives an empty list. One element that is
// not a string fails the whole record, so a partial list is never returned.
Result<Gw2TokenInfo> decode_token_info(std::string_view body) {
  auto value = parse_body(body);
  if (!value) return std::move(value).error();
  BRENK_TRY(expect_object(*value));
  Gw2TokenInfo info;
  BRENK_TRY(read_text(*value, "name", info.name));
  if (auto it = value->find("permissions"); it != value->end() && !it->is_null()) {
    if (!it->is_array()) return fail("error decoding response body: {}", app::invalid_type(*it, "a sequence"));
    std::vector<std::string> names;
    for (const auto& element : *it) {
      if (!element.is_string()) {
        return fail("error decoding response body: {}", app::invalid_type(element, "a string"));
      }
      names.push_back(element.get<std::string>());
    }
    info.permissions = std::move(names);
  }
  return info;
}

// Both members are optional: {} decodes to an account with neither, and only a wrong type fails.
Result<Gw2Account> decode_account(std::string_view body) {
  auto value = parse_body(body);
  if (!value) return std::move(value).error();
  BRENK_TRY(expect_object(*value));
  Gw2Account account;
  BRENK_TRY(read_text(*value, "id", account.id));
  BRENK_TRY(read_text(*value, "name", account.name));
  return account;
}

// Every parsing error gets the guild prefix, hence the written-out checks in place of BRENK_TRY.
// The emblem's own type is not checked, as it is only stored as text: {"id": 5, "flags": []}
// becomes {"flags":[],"id":5}.
Result<FetchedGuild> decode_guild(std::string_view body) {
  auto value = parse_body(body);
  if (!value) return value.error().prefixed("Failed to parse guild response");
  if (auto object = expect_object(*value); !object) return object.error().prefixed("Failed to parse guild response");
  FetchedGuild guild;
  if (auto name = read_text(*value, "name", guild.name); !name) return name.error().prefixed("Failed to parse guild response");
  if (auto tag = read_text(*value, "tag", guild.tag); !tag) return tag.error().prefixed("Failed to parse guild response");
  if (auto emblem = value->find("emblem"); emblem != value->end() && !emblem->is_null()) {
    // nlohmann's object is a std::map: its keys come out in ascending byte
    // order at every level, and dump() writes no blanks.
    try {
      guild.emblem_json = emblem->dump();
    } catch (const json::exception& e) {
      return fail("Failed to serialize guild emblem: {}", reason(e));
    }
  }
  return guild;
}

bool is_requestable_guild_id(std::string_view guild_id) {
  // The empty id needs its own test, as all_of is true for an empty range and the request would
  // then name no guild. A UUID with its hyphens takes 36 of the 64 bytes.
  if (guild_id.empty() || guild_id.size() > 64) return false;
  return std::all_of(guild_id.begin(), guild_id.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

asio::awaitable<Result<Gw2TokenInfo>> fetch_gw2_token_info(app::App& app, std::string api_key) {
  std::string path = "/v2/tokeninfo";
  co_return co_await fetch_keyed<Gw2TokenInfo>(app, std::move(api_key), std::move(path), decode_token_info);
}

asio::awaitable<Result<Gw2Account>> fetch_gw2_account(app::App& app, std::string api_key) {
  std::string path = "/v2/account";
  co_return co_await fetch_keyed<Gw2Account>(app, std::move(api_key), std::move(path), decode_account);
}

asio::awaitable<Result<FetchedGuild>> fetch_gw2_guild(app::App& app, std::string guild_id,
                                                      std::optional<std::chrono::seconds>* retry_after) {
  // One path segment whatever the id holds; the worker only asks for ids
  // that need no escaping.
  char* escaped = curl_easy_escape(nullptr, guild_id.data(), static_cast<int>(guild_id.size()));
  if (escaped == nullptr) co_return fail("Request failed: cannot encode the guild id");
  // Copied so that libcurl's buffer can be freed at once, before the coroutine suspends. An id
  // "a/b" gives the segment "a%2Fb".
  std::string segment(escaped);
  curl_free(escaped);
  http::Request request = api_request(app, "/v2/guild/" + segment);
  auto response = co_await app::http(app).fetch(std::move(request));
  // run_guild_worker looks for this exact prefix to tell an unreachable service, which makes the
  // whole worker wait, from a failure of one guild. Changing the text changes that choice.
  if (!response) co_return fail("Request failed: {}", response.error().message);
  // Must precede the ok() test, which would make it a failure: the worker would then retry an
  // unknown guild again and again instead of storing it as fetched.
  if (response->status == 404) co_return FetchedGuild{};
  if (!response->ok()) {
    // Written only for a 429; otherwise the caller's value stays as it was. The worker waits for
    // the longer of this, capped, and its own delay: 5 s against a first delay of 350 ms waits 5
    // s.
    if (retry_after != nullptr && response->status == 429) *retry_after = response->retry_after();
    co_return fail("GW2 API returned {}", response->status_text());
  }
  if (response->body_error) co_return fail("Failed to parse guild response: {}", response->body_error->message);
  co_return decode_guild(response->body);
}

}  // namespace brenk::gw2_api
