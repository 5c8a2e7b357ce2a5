// src/ei_process/release.cpp
// The latest parser release on the source host's releases API.
#include <fmt/format.h>

#include "app/app.h"
#include "app/services.h"
#include "ei_process/ei_process.h"
#include "support/service_addresses.h"

namespace brenk::ei_process {

namespace {

using nlohmann::json;

// A release answer is a few kilobytes; the cap keeps a broken or hostile
// answer from filling memory.
constexpr std::uint64_t kMaxReleaseBody = 4u << 20;

// The address as it may be shown: control characters and bytes outside
// ASCII as \xNN, so an answer cannot forge lines in a message.
std::string escaped(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // The loop variable is unsigned so that bytes from 0x80 up compare as large values; as a
    // signed char they would be negative. A newline comes out as \x0a and the byte 0xe9 as \xe9.
    if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}", c);
    else out.push_back(static_cast<char>(c));
  }
  return out;
}

// The slash is allowed because a ref may have several segments, as in "refs/tags/v1". '%', '?' and
// '#' are not, so a ref can carry no percent-encoding, query or fragment.
bool is_ref_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
         c == '_' || c == '+' || c == '/';
}

// nlohmann's text without its "[json.exception.parse_error.101] " prefix.
std::string reason(const json::exception& e) {
  std::string_view text = e.what();
  // Text without "] " is kept whole.
  if (auto pos = text.find("] "); pos != std::string_view::npos) text.remove_prefix(pos + 2);
  return std::string(text);
}

}  // namespace

http::Request with_desktop_user_agent(http::Request request) {
  for (auto& [name, value] : request.headers) {
    // The length test comes first so that the ten compared characters are the whole name:
    // "user-agent" matches, "User-Agent-Extra" does not. Only the first match is rewritten.
    if (name.size() == 10 && strncasecmp(name.c_str(), "User-Agent", 10) == 0) {
      value = "Brenk-Desktop";
      return request;
    }
  }
  request.headers.emplace_back("User-Agent", "Brenk-Desktop");
  return request;
}

std::string ei_repository_path() { return std::string("/repos/") + BRENK_EI_REPOSITORY; }

// Accepts only an address below this repository's zipball path on `api_base`, so scheme, host and
// repository are all settled by the prefix. A ref "v3.1" or "a..b" passes, while "../x", "a/../b"
// and "a//b" fail.
Status check_zipball_url(std::string_view url, std::string_view api_base) {
  const std::string prefix = fmt::format("{}{}/zipball/", api_base, ei_repository_path());
  // Requiring more than the prefix makes the ref non-empty, which front() and back() below depend
  // on.
  bool good = url.starts_with(prefix) && url.size() > prefix.size();
  if (good) {
    std::string_view ref = url.substr(prefix.size());
    for (char c : ref) good = good && is_ref_char(c);
    // No step out of the repository's zipball path, no empty segments.
    good = good && ref.front() != '/' && ref.back() != '/' && ref.find("//") == std::string_view::npos &&
           ref != ".." && !ref.starts_with("../") && !ref.ends_with("/..") &&
           ref.find("/../") == std::string_view::npos;
  }
  if (good) good = http::check_url(url, false).has_value();
  if (!good) return fail("Unexpected zipball_url in GitHub API response: {}", escaped(url));
  return {};
}

Result<EiReleaseInfo> parse_ei_release(std::string_view body, std::string_view api_base) {
  json answer;
  try {
    answer = json::parse(body);
  } catch (const json::exception& e) {
    return fail("Failed to parse GitHub API response: {}", reason(e));
  }
  // Null for a missing key, a value that is not a string, or an answer that is not an object, so
  // callers need one test. The pointer refers into `answer` and holds only while that is
  // unchanged.
  auto text_member = [&answer](const char* key) -> const json* {
    if (!answer.is_object()) return nullptr;
    auto it = answer.find(key);
    return it != answer.end() && it->is_string() ? &*it : nullptr;
  };
  const json* tag = text_member("tag_name");
  if (!tag) return fail("Missing tag_name in GitHub API response");
  const json* zipball = text_member("zipball_url");
  if (!zipball) return fail("Missing zipball_url in GitHub API response");
  EiReleaseInfo info{.tag = tag->get<std::string>(), .zipball_url = zipball->get<std::string>()};
  // The address is checked before the release is handed back, so a caller never receives one
  // outside the expected path.
  BRENK_TRY(check_zipball_url(info.zipball_url, api_base));
  return info;
}

asio::awaitable<Result<EiReleaseInfo>> fetch_latest_ei_release(app::App& app) {
  const std::string& base = app::services(app).base(ServiceAddresses::kGithub);
  auto request = with_desktop_user_agent(
      http::Request{.url = base + ei_repository_path() + "/releases/latest", .max_body_bytes = kMaxReleaseBody});
  auto response = co_await app::http(app).fetch(std::move(request));
  if (!response) co_return fail("GitHub API request failed: {}", response.error().message);
  // The status is tested before the body error, so a refused request whose body also broke off is
  // reported by its status.
  if (!response->ok()) co_return fail("GitHub API returned status: {}", response->status_text());
  if (response->body_error) co_return fail("GitHub API request failed: {}", response->body_error->message);
  co_return parse_ei_release(response->body, base);
}

}  // namespace brenk::ei_process
