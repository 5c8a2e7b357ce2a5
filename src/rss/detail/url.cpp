// src/rss/detail/url.cpp
// The URL standard's basic URL parser (https://url.spec.whatwg.org/), state
// by state, and its serialiser. Input is UTF-8; the machine walks bytes,
// which gives the same result as walking code points because every rule
// that looks at a character looks at an ASCII one, and non-ASCII bytes are
// always percent-encoded byte by byte.
#include "rss/detail/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "rss/detail/url_host.h"

namespace brenk::rss::detail {
namespace {

// Turns the text of a link, alone or against a base, into a Url and writes a Url back as text.
// parse_url cleans the input, then runs one loop over its bytes, in which the state says what the
// current byte may mean and a shared buffer gathers the piece being read. Finished pieces go into
// their fields, after percent-encoding, parse_host or the port check where one is due, and a
// failing rule ends the parse with no Url. href reads the same fields back, and there an absent
// host, query or fragment differs from an empty one.
constexpr std::string_view kSpecial[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool is_special_scheme(std::string_view scheme) {
  for (auto s : kSpecial) {
    if (s == scheme) return true;
  }
  return false;
}

// The Port state drops a port equal to this value, so h:80 under http serialises as plain h. The
// file scheme and all schemes that are not special give none, and their ports are kept as written.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells whether a byte must be percent-encoded in the given part of a URL. '%' is in none of the
// sets, so an escape already in the input passes through unchanged and is not encoded a second
// time.
bool in_set(unsigned char c, EncodeSet set) {
  // Controls, DEL and each byte of a non-ASCII character are encoded in every set; the cases below
  // only add printable ASCII.
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery: return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case EncodeSet::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
             c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|';
  }
  return false;
}

void encode_into(std::string& out, char ch, EncodeSet set) {
  // The unsigned copy matters: with a signed char, a byte such as 0xE9 would be negative and give
  // a wrong table index. Here it yields 14 and 9, so "%E9".
  const auto c = static_cast<unsigned char>(ch);
  if (!in_set(c, set)) {
    out.push_back(ch);
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// The Path state tests a segment after encoding it, and since '%' stays as it is, a dot written as
// an escape is still recognised here.
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool is_double_dot(std::string_view s) {
  // Two characters can only match as plain dots; the mixed and fully escaped forms have four or
  // six, and are compared in lower case so that %2E and %2e count alike.
  if (s.size() == 2) return s == "..";
  std::string low;
  for (char c : s) low.push_back(lower(c));
  return low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && s[1] == ':'; }
// The letter pair counts only when it is a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
         (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

// Removes the last segment, for ".." and for a relative reference that replaces the base's last
// segment. An empty path stays empty, so surplus ".." segments cannot climb above the root.
void shorten_path(Url& url) {
  // A drive letter standing alone is the root of a file path and is kept: ".." on /C:/ must not
  // lose the drive.
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Roughly in the order of a URL's parts: scheme, authority, path, query, fragment. The file scheme
// has its own branch because it may lack a host and may start with a drive letter, which would
// otherwise read as host and port.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash, FileHost,
  PathStart, Path, OpaquePath, Query, Fragment
};

}  // namespace

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out = scheme + ":";
  // A present but empty host still writes the two slashes, as file URLs need; only an absent host
  // leaves them out.
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port) out += ":" + std::to_string(*port);
  }
  if (opaque_path) {
    out += opaque;
  } else {
    // Without a host, a path whose first segment is empty would start with two slashes and be read
    // back as an authority. The "/." prevents that: the parser drops the single dot and gets the
    // same segments again.
    if (!host && path.size() > 1 && path[0].empty()) out += "/.";
    for (const auto& segment : path) out += "/" + segment;
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw, const Url* base) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go
  // wherever they are.
  std::size_t first = 0, last = raw.size();
  while (first < last && static_cast<unsigned char>(raw[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(raw[last - 1]) <= 0x20) --last;
  std::string input;
  input.reserve(last - first);
  for (std::size_t k = first; k < last; ++k) {
    if (raw[k] != '\t' && raw[k] != '\n' && raw[k] != '\r') input.push_back(raw[k]);
  }

  Url url;
  State state = State::SchemeStart;
  // Shared by the states, so each one must leave it empty for the next. The exception is a drive
  // letter found in FileHost, which Path takes over as the start of its first segment.
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::size_t n = input.size();
  constexpr char kEof = '\0';

  // A state that wants the next state to see the same byte steps p back, and the increment here
  // undoes it. At p 0 the step wraps to the largest size_t and the increment brings it back to 0,
  // which is well defined for unsigned values.
  for (std::size_t p = 0;; ++p) {
    const bool eof = p >= n;
    // A NUL byte inside the input looks the same as the end marker, so states where that matters
    // test eof as well as c.
    const char c = eof ? kEof : input[p];
    switch (state) {
      case State::SchemeStart:
        if (!eof && is_alpha(c)) {
          buffer.push_back(lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;
      case State::Scheme:
        if (!eof && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer.push_back(lower(c));
        } else if (!eof && c == ':') {
          url.scheme = buffer;
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (p + 1 < n && input[p + 1] == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme was none, as in "a/b": reading starts again at the first
          // byte, now as a relative reference.
          p = static_cast<std::size_t>(-1);
        }
        break;
      case State::NoScheme:
        // A relative reference needs a base, and a base with an opaque path has no segments to
        // resolve against, so it accepts nothing but a fragment. An empty reference fails there
        // too.
        if (!base || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.opaque = base->opaque;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;
      case State::SpecialRelativeOrAuthority:
        // With the same special scheme as the base, two slashes start a new authority; without
        // them the rest is relative to the base although a scheme was written.
        if (c == '/' && p + 1 < n && input[p + 1] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Relative:
        // base is not null here: NoScheme has refused a missing one, and
        // SpecialRelativeOrAuthority is entered only with one.
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (url.special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          // An empty reference ends here with the base's path and query but without its fragment,
          // which is not copied.
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (!eof) {
            // Any other byte starts a new path, so the query goes and the last segment is
            // replaced: "c" on the path /a/b gives /a/c.
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;
      case State::RelativeSlash:
        if (url.special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One slash keeps the base's authority but not its path or query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && p + 1 < n && input[p + 1] == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::Authority:
        if (!eof && c == '@') {
          // An earlier '@' turns out to belong to the credentials, so it is put back in escaped
          // form: in "a@b@h" the user name becomes a%40b and the host is h.
          if (at_sign_seen) buffer = "%40" + buffer;
          at_sign_seen = true;
          for (char b : buffer) {
            // Only the first ':' separates user name and password; later ones are encoded into the
            // password. The flag outlives this loop because a further '@' may add more text.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(password_token_seen ? url.password : url.username, b, EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // Credentials must be followed by a host.
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // The buffered text was the host, perhaps with a port, so p goes back to its first byte
          // and the Host state reads it again. This works because the buffer holds exactly the raw
          // bytes since the last '@' or the start of the authority.
          p -= buffer.size() + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Host:
      case State::FileHost:
        if (state == State::FileHost) {
          if (eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p;
            // A drive letter in the place of the host is really the first path segment. The buffer
            // is left filled for the Path state, and the host stays the empty string set in File.
            if (is_windows_drive_letter(buffer)) {
              state = State::Path;
            } else if (buffer.empty()) {
              url.host = "";
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer, false);
              if (!host) return std::nullopt;
              // For files, localhost means the same as no host name, so both spellings give one
              // href.
              url.host = *host == "localhost" ? std::string() : *host;
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer.push_back(c);
          }
          break;
        }
        // Inside brackets a colon belongs to an IPv6 address, so only one outside them ends the
        // host.
        if (!eof && c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::Port;
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          --p;
          // Special schemes need a host; for others an empty one is allowed and parse_host returns
          // it as an empty string.
          if (url.special() && buffer.empty()) return std::nullopt;
          auto host = parse_host(buffer, !url.special());
          if (!host) return std::nullopt;
          url.host = *host;
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;
      case State::Port:
        if (!eof && is_digit(c)) {
          buffer.push_back(c);
        } else if (eof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer.empty()) {
            std::uint32_t value = 0;
            for (char d : buffer) {
              value = value * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so value cannot overflow however many digits follow;
              // leading zeros do no harm.
              if (value > 65535) return std::nullopt;
            }
            const auto dflt = default_port(url.scheme);
            if (dflt && *dflt == value) url.port.reset();
            else url.port = static_cast<std::uint16_t>(value);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (!eof) {
            url.query.reset();
            // p is at most n here, so substr cannot throw. A reference with its own drive letter
            // replaces the whole base path rather than its last segment.
            if (!starts_with_drive_letter(std::string_view(input).substr(p))) shorten_path(url);
            else url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            // A path from the root stays on the base's drive: "/x" on /C:/a gives /C:/x, unless
            // the reference names a drive itself.
            if (!starts_with_drive_letter(std::string_view(input).substr(p)) && !base->path.empty() &&
                is_normalized_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --p;
        }
        break;
      case State::PathStart:
        if (url.special()) {
          // Path is entered even at the end of input, where it adds one empty segment; a special
          // URL therefore has at least the path "/". Other schemes may keep an empty path.
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!eof && c == '?') {
          url.query = "";
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (!eof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (eof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (url.special() && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A final ".." names a directory, and the empty segment gives it the closing slash:
            // /a/b/.. becomes /a/. When a slash follows, the next segment is still to come and
            // none is added.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The old spelling "C|" is stored as "C:", the form that shorten_path and the
            // FileSlash state look for.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (!eof && c == '?') {
            url.query = "";
            state = State::Query;
          }
          if (!eof && c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          encode_into(buffer, c, EncodeSet::Path);
        }
        break;
      case State::OpaquePath:
        if (!eof && c == '?') {
          url.query = "";
          state = State::Query;
        } else if (!eof && c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (!eof) {
          encode_into(url.opaque, c, EncodeSet::C0);
        }
        break;
      case State::Query:
        if (eof || c == '#') {
          // Special schemes also encode the apostrophe. The query field already holds a string,
          // because every change to this state sets it to an empty one first.
          const EncodeSet set = url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
          for (char b : buffer) encode_into(*url.query, b, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;
      case State::Fragment:
        if (!eof) encode_into(*url.fragment, c, EncodeSet::Fragment);
        break;
    }
    // A state that reprocesses the end (pointer moved back) goes on.
    if (eof && p >= n && p != static_cast<std::size_t>(-1)) break;
  }
  return url;
}

}  // namespace brenk::rss::detail
