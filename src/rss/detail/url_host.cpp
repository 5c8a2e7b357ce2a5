// src/rss/detail/url_host.cpp
#include "rss/detail/url_host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/percent.h"
#include "support/unicode.h"

namespace brenk::rss::detail {
namespace {

// Turns the host part of a URL into its serialised form, or nothing if it is invalid. parse_host
// picks the route: text in brackets goes through parse_ipv6 and serialize_ipv6, an opaque host is
// only checked and escaped, and any other is percent-decoded, passed through domain_to_ascii and
// checked for forbidden characters. A domain whose last label is a number must then pass
// parse_ipv4. The functions share no state, and the order of the steps matters, since each check
// relies on the text the step before it produced.
bool forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}
// Stricter than the opaque check: this runs after percent-decoding, so a '%' still present is an
// error here, while an opaque host keeps its escapes.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c < 0x20 || c == '%' || c == 0x7F; }

// Gives at least one part, even for empty text, so callers may use back(). A final dot yields an
// empty last part: "a." gives "a" and "". The parts are views into s and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// An IPv4 part: decimal, 0x-hex or 0-octal; values past 2^32 stay "large".
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    // "0x" alone leaves no digits and counts as 0.
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const int digit = hex_digit_value(c);
    // A digit too large for the radix fails the part: "010" is 8, but "08" is no number.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // The cap keeps the next multiplication far from 64 bits, while 2^40 is still above every
    // limit in parse_ipv4, so an oversized part is refused there.
    if (value > (1ull << 40)) value = 1ull << 40;
  }
  return value;
}

// Decides whether the host must be an IPv4 address. The last label alone counts, after one final
// dot is dropped, so "a.1" is then refused by parse_ipv4 instead of passing as a domain.
bool ends_in_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto number = ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all bytes the others leave: with two numbers it may go up to 2^24 - 1.
  // "127.1" thus becomes 127 << 24 plus 1, written 127.0.0.1.
  if (numbers.back() >= (1ull << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255,
                     address & 255);
}

// Reads the address without its brackets. piece is the index of the next 16-bit group, and
// compress the index just after the "::", or -1 while none was seen.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t k) { return k < in.size() ? in[k] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" takes up one group, which stays zero, so it stands for at least one zero group.
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    std::uint32_t value = 0;
    int length = 0;
    while (length < 4 && hex_digit_value(at(p)) >= 0) {
      value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(at(p)));
      ++p, ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were read as hexadecimal; go back and read them again as the first decimal part
      // of an embedded IPv4 address. It needs two groups, hence the limit of 6 on piece.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int part = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) ++p;
          else return std::nullopt;
        }
        if (!(at(p) >= '0' && at(p) <= '9')) return std::nullopt;
        while (at(p) >= '0' && at(p) <= '9') {
          const int digit = at(p) - '0';
          if (part == -1) part = digit;
          else if (part == 0) return std::nullopt;
          else part = part * 10 + digit;
          if (part > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share a group: 1 and then 2 give 0x0102. piece moves on after the
        // second and fourth part.
        address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no group after it.
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the groups read after "::" to the end, last one first, and leaves zeros in the gap.
    // For "::1" the 1 sits at index 1 with compress 1, so one swap takes it to index 7.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)], address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece, --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    // Starting from a length of 1 leaves a lone zero group as it is, and the strict comparison
    // keeps the first of two equal runs.
    if (j - i > best_len) best = i, best_len = j - i;
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The group before has already written its colon, so one more completes the "::"; only a run
      // at the very start needs both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
    if (i != 7) out += ":";
  }
  return out + "]";
}

// RFC 3492 Punycode of one label's code points.
std::string punycode(const std::vector<char32_t>& cps) {
  constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700;
  std::string out;
  for (char32_t cp : cps) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
  }
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  // The ASCII characters come first, set off by a hyphen that is left out when there are none.
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  while (handled < cps.size()) {
    std::uint32_t m = 0x10FFFF;
    for (char32_t cp : cps) {
      if (cp >= n && cp < m) m = cp;
    }
    // delta counts the steps a decoder makes, through every insert position for each code point
    // value, before the next insertion. For "bücher" it grows by (0xFC - 0x80) * 6 = 744, and the
    // b before the ü makes it 745, written as "kva".
    delta += (m - n) * static_cast<std::uint32_t>(handled + 1);
    n = m;
    for (char32_t cp : cps) {
      if (cp < n) ++delta;
      if (cp == n) {
        // Writes delta as digits of variable weight, lowest first. A digit below its threshold t
        // ends the number, so no separator is needed.
        std::uint32_t q = delta;
        for (std::uint32_t k = base;; k += base) {
          const std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
          if (q < t) break;
          out.push_back(digit(t + (q - t) % (base - t)));
          q = (q - t) / (base - t);
        }
        out.push_back(digit(q));
        // Bias adaptation.
        std::uint32_t d = handled == basic ? delta / damp : delta / 2;
        d += d / static_cast<std::uint32_t>(handled + 1);
        std::uint32_t k = 0;
        while (d > ((base - tmin) * tmax) / 2) {
          d /= base - tmin;
          k += base;
        }
        bias = k + (base - tmin + 1) * d / (d + skew);
        delta = 0;
        ++handled;
      }
    }
    ++delta, ++n;
  }
  return "xn--" + out;
}

// On a bad lead byte, a cut-off sequence or a wrong continuation byte it sets ok to false and
// returns what was read so far, so ok must be tested before the result is used.
std::vector<char32_t> decode_utf8(std::string_view s, bool& ok) {
  std::vector<char32_t> cps;
  ok = true;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) { ok = false; return cps; }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cont >> 6) != 2) { ok = false; return cps; }
      cp = (cp << 6) | (cont & 0x3F);
    }
    cps.push_back(cp);
    i += static_cast<std::size_t>(len);
  }
  return cps;
}

// Lower case, the ideographic full stops read as dots, and Punycode for
// labels that are not ASCII: the parts of UTS #46 that feed links meet.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
  const std::string lowered = to_lower_unicode(domain);
  bool ok = true;
  const auto cps = decode_utf8(lowered, ok);
  if (!ok) return std::nullopt;
  std::string out;
  std::vector<char32_t> label;
  // Ends one label. The choice is made per label, so in "bücher.example" only the first is
  // encoded; an empty label writes nothing.
  auto flush = [&] {
    bool ascii = true;
    for (char32_t cp : label) ascii = ascii && cp < 0x80;
    if (ascii) {
      for (char32_t cp : label) out.push_back(static_cast<char>(cp));
    } else {
      out += punycode(label);
    }
    label.clear();
  };
  for (char32_t cp : cps) {
    if (cp == '.' || cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
      flush();
      out.push_back('.');
    } else if (cp == 0xAD || cp == 0x200B || cp == 0x2060 || cp == 0xFEFF) {
      // Mapped to nothing.
    } else {
      label.push_back(cp);
    }
  }
  // The last label has no dot after it to end it.
  flush();
  // Nothing is left when the input was empty or held only ignored characters.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::string_view input, bool opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    // Brackets with nothing between them fail in parse_ipv6, which then has no groups.
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (opaque) {
    std::string out;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : input) {
      const auto c = static_cast<unsigned char>(ch);
      if (forbidden_host(c)) return std::nullopt;
      if (c < 0x20 || c > 0x7E) {
        out.push_back('%');
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
      } else {
        out.push_back(ch);
      }
    }
    return out;
  }
  // Decoding comes before the check, so an escaped delimiter such as %2F is refused just like a
  // plain slash.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (char c : *ascii) {
    if (forbidden_domain(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace brenk::rss::detail
