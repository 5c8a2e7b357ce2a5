// src/support/http_url.cpp
// The URL and redirect rules of the HTTP client, the status-text table and
// the answer's header readers. Pure functions; any thread.
#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <ctime>
#include <memory>

#include "support/http.h"

namespace brenk::http {

namespace {

// Lowercases byte by byte. The lambda takes unsigned char because std::tolower is undefined for
// negative values, which a plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The sizes are compared first because std::equal is given no end for b; with a longer a it would
// read past b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Returns a view into the caller's text, so that text must outlive the result. Line ends are
// stripped from the back only.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Expects the four address bytes in network order, as inet_pton writes them.
HostKind classify_v4(const unsigned char* a) {
  if (a[0] == 127) return HostKind::Loopback;
  if (a[0] == 10 || a[0] == 0) return HostKind::Private;
  // The mask keeps the top four bits, so the second byte may run from 16 to 31: 31 & 0xF0 is 16
  // and matches, 32 & 0xF0 is 32 and does not.
  if (a[0] == 172 && (a[1] & 0xF0) == 16) return HostKind::Private;
  if (a[0] == 192 && a[1] == 168) return HostKind::Private;
  if (a[0] == 169 && a[1] == 254) return HostKind::Private;
  // The top two bits must be 01, which covers second bytes 64 to 127; 128 & 0xC0 is 128 and falls
  // through to Public.
  if (a[0] == 100 && (a[1] & 0xC0) == 64) return HostKind::Private;  // carrier-grade NAT
  return HostKind::Public;
}

// Reads all 16 bytes. The exact matches for loopback and the unspecified address come first, then
// the IPv4-mapped form, then the prefix tests.
HostKind classify_v6(const unsigned char* a) {
  static constexpr std::array<unsigned char, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static constexpr std::array<unsigned char, 16> kAny{};
  if (std::equal(kLoopback.begin(), kLoopback.end(), a)) return HostKind::Loopback;
  if (std::equal(kAny.begin(), kAny.end(), a)) return HostKind::Private;
  // ::ffff:a.b.c.d reaches the IPv4 host a.b.c.d.
  static constexpr std::array<unsigned char, 12> kMapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::equal(kMapped.begin(), kMapped.end(), a)) return classify_v4(a + 12);
  if ((a[0] & 0xFE) == 0xFC) return HostKind::Private;                  // fc00::/7 unique local
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return HostKind::Private;  // fe80::/10 link local
  return HostKind::Public;
}

// Deleter that lets a unique_ptr own the CURLU handle, so every return path of parse_url frees it.
struct UrlHandle {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Copies the part out of the buffer libcurl allocated and frees that buffer with curl_free. A part
// the URL lacks gives nullopt, unless the flags make libcurl fill in a default.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

// Scans the table for the code: 404 gives "404 Not Found". A code not listed keeps its number, so
// 599 gives "599 <unknown status code>".
std::string status_text(long code) {
  struct Entry {
    long code;
    const char* reason;
  };
  static constexpr Entry kTable[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non-Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"},
      {302, "Found"}, {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"},
      {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"},
      {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"},
      {406, "Not Acceptable"}, {407, "Proxy Authentication Required"}, {408, "Request Timeout"},
      {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
      {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"},
      {425, "Too Early"}, {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  for (const auto& entry : kTable) {
    if (entry.code == code) return fmt::format("{} {}", code, entry.reason);
  }
  return fmt::format("{} <unknown status code>", code);
}

// Judges the text of the host alone and looks up no name: anything that is neither "localhost" nor
// an address literal counts as Public.
HostKind classify_host(std::string_view host) {
  // An IPv6 host comes out of a URL in brackets, which inet_pton does not accept.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (iequals(host, "localhost")) return HostKind::Loopback;
  std::string text(host);
  // Sized for IPv6; the IPv4 parse fills only the first four bytes.
  unsigned char bytes[16];
  if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return classify_v4(bytes);
  if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return classify_v6(bytes);
  return HostKind::Public;
}

// Splits a URL into scheme, host and port for the checks below. Scheme and host are lowercased so
// that callers can compare them with plain ==.
Result<UrlParts> parse_url(std::string_view url) {
  std::unique_ptr<CURLU, UrlHandle> handle(curl_url());
  if (!handle) return fail("invalid URL: out of memory");
  std::string text(url);
  // No scheme guessing: only absolute URLs are addresses here.
  if (auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); code != CURLUE_OK) {
    return fail("invalid URL: {}", curl_url_strerror(code));
  }
  auto scheme = url_part(handle.get(), CURLUPART_SCHEME);
  auto host = url_part(handle.get(), CURLUPART_HOST);
  // CURLU_DEFAULT_PORT fills in the scheme's port when the URL names none, so an https URL without
  // a port and one with :443 yield equal parts.
  auto port = url_part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return fail("invalid URL: no host");
  UrlParts parts{lower(*scheme), lower(*host), 0};
  if (parts.scheme != "http" && parts.scheme != "https") return fail("invalid URL: unsupported scheme {}", parts.scheme);
  std::from_chars(port->data(), port->data() + port->size(), parts.port);
  return parts;
}

// https passes for any host. Plain http passes if the caller allows it or the host is loopback,
// where the traffic stays on the machine.
Status check_url(std::string_view url, bool allow_plain_http) {
  auto parts = parse_url(url);
  if (!parts) return std::move(parts).error();
  if (parts->scheme == "https") return {};
  if (allow_plain_http || classify_host(parts->host) == HostKind::Loopback) return {};
  return fail("refusing plain http to {}: only https is allowed", parts->host);
}

// Checks one hop, from one URL to the next. Both URLs are parsed before the policy is looked at,
// so a malformed one is reported even when redirects are off.
Status check_redirect(std::string_view from, std::string_view to, Redirects policy, bool allow_plain_http) {
  auto source = parse_url(from);
  if (!source) return std::move(source).error();
  auto target = parse_url(to);
  // The parse error starts with "invalid URL", so the joined message reads "redirect to an invalid
  // URL: ...".
  if (!target) return make_error("redirect to an {}", target.error().message);
  if (policy == Redirects::None) return fail("redirects are not followed");
  BRENK_TRY(check_url(to, allow_plain_http));
  // Same host means equal scheme, host and port: a move from http to https, or from port 443 to
  // 8443, is refused under this policy.
  if (policy == Redirects::SameHost &&
      (source->scheme != target->scheme || source->host != target->host || source->port != target->port)) {
    return fail("refusing redirect to another host ({})", target->host);
  }
  // Keeps a public server from steering the client to the local machine or network. It is needed
  // after check_url, which lets plain http to loopback through. A source that is itself not public
  // may redirect to either kind.
  if (classify_host(source->host) == HostKind::Public && classify_host(target->host) != HostKind::Public) {
    return fail("refusing redirect from a public host to {}", target->host);
  }
  return {};
}

// Searches from the back, so the last of several headers with the same name wins. The view points
// into this Response and is valid only while its headers stay unchanged.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (iequals(it->name, name)) return std::string_view(it->value);
  }
  return std::nullopt;
}

std::string Response::status_text() const { return http::status_text(status); }

// Cuts the value at the first semicolon: "Text/HTML; charset=utf-8" gives "text/html". Without a
// semicolon find returns npos and substr keeps the whole value. A missing header gives an empty
// string.
std::string Response::media_type() const {
  auto type = header("Content-Type");
  if (!type) return {};
  return lower(trim(type->substr(0, type->find(';'))));
}

// Walks the parameters after the media type and returns the first one named charset, in lower
// case, or an empty string. For "text/html; a=b; Charset="UTF-8"" the first round skips a=b and
// the second returns utf-8.
std::string Response::charset() const {
  auto type = header("Content-Type");
  if (!type) return {};
  std::string_view rest = *type;
  while (true) {
    auto semicolon = rest.find(';');
    if (semicolon == std::string_view::npos) return {};
    // Dropping the text through this semicolon is what moves the loop forward; the next round
    // finds the semicolon that ends the current parameter.
    rest.remove_prefix(semicolon + 1);
    std::string_view param = trim(rest.substr(0, rest.find(';')));
    auto equals = param.find('=');
    if (equals != std::string_view::npos && iequals(trim(param.substr(0, equals)), "charset")) {
      std::string_view value = trim(param.substr(equals + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return lower(value);
    }
  }
}

// Accepts both forms of the header, a count of seconds or a date. A missing, blank, negative or
// unreadable value gives nullopt, which differs from a wait of zero.
std::optional<std::chrono::seconds> Response::retry_after() const {
  auto value = header("Retry-After");
  if (!value) return std::nullopt;
  std::string_view text = trim(*value);
  if (text.empty()) return std::nullopt;
  long long seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // The number must use up the whole text: "120" is a count, while text that merely starts with
  // digits goes on to the date parser.
  if (error == std::errc() && end == text.data() + text.size()) {
    if (seconds < 0) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // An HTTP date: the wait is the time until then (none once it passed).
  std::string date(text);
  // curl_getdate needs a terminated string, which a view does not promise, hence the copy. It
  // returns -1 for text it cannot read as a date.
  time_t at = curl_getdate(date.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::chrono::seconds(std::max<long long>(0, static_cast<long long>(at - std::time(nullptr))));
}

}  // namespace brenk::http
