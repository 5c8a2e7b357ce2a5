// src/rss/detail/summary_scan.cpp
// The three replacements of the plain-text summary done by hand-written
// matchers of its patterns. On tag-dense items one engine call per '<'
// cost more than the HTML parse itself; these scans cost a pass each. They
// take well-formed UTF-8 only (every text the reader hands over is), where
// they find exactly the matches of the compiled patterns (checked against
// them code point by code point in the tests); any other text goes through
// the compiled patterns.
#include <cstddef>
#include <string>
#include <string_view>

#include "rss/detail/patterns.h"

namespace brenk::rss::detail {
namespace {

// Length of the white-space character (the patterns' \s: Unicode
// White_Space) at text[i], 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return ((b >= 0x09 && b <= 0x0D) || b == ' ') ? 1 : 0;
  auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
  switch (b) {
    case 0xC2: return (at(1) == 0x85 || at(1) == 0xA0) ? 2 : 0;                        // U+0085, U+00A0
    case 0xE1: return (at(1) == 0x9A && at(2) == 0x80) ? 3 : 0;                        // U+1680
    case 0xE3: return (at(1) == 0x80 && at(2) == 0x80) ? 3 : 0;                        // U+3000
    case 0xE2:
      if (at(1) == 0x80) {
        const unsigned c = at(2);
        // U+2000..200A, U+2028, U+2029, U+202F
        return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      }
      return (at(1) == 0x81 && at(2) == 0x9F) ? 3 : 0;                                 // U+205F
    default: return 0;
  }
}

std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const std::size_t w = white_space_at(text, i);
    if (w == 0) break;
    i += w;
  }
  return i;
}

// Length of the match of html_break_regex at text[at] == '<', 0 for none:
// "(?is)<\s*(br|/p|/div|/li|/h[1-6])\s*/?>". None of the letters has a
// case partner outside ASCII, and the alternatives differ early, so there
// is nothing to go back over.
std::size_t break_at(std::string_view text, std::size_t at) {
  const std::size_t n = text.size();
  auto lower = [&](std::size_t k) { return k < n ? static_cast<char>(text[k] | 0x20) : '\0'; };
  std::size_t i = skip_white_space(text, at + 1);
  if (lower(i) == 'b' && lower(i + 1) == 'r') {
    i += 2;
  } else if (i < n && text[i] == '/') {
    const char c = lower(i + 1);
    if (c == 'p') i += 2;
    else if (c == 'd' && lower(i + 2) == 'i' && lower(i + 3) == 'v') i += 4;
    else if (c == 'l' && lower(i + 2) == 'i') i += 3;
    else if (c == 'h' && i + 2 < n && text[i + 2] >= '1' && text[i + 2] <= '6') i += 3;
    else return 0;
  } else {
    return 0;
  }
  i = skip_white_space(text, i);
  if (i < n && text[i] == '/') ++i;
  return i < n && text[i] == '>' ? i + 1 - at : 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\x0B' || c == '\f' || c == '\r'; }

}  // namespace

bool may_hold_tag(std::string_view text, std::string_view name) {
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    std::size_t k = 0;
    for (; k < name.size() && i < text.size(); ++k) {
      const auto b = static_cast<unsigned char>(text[i++]);
      if (b < 0x80) {
        if ((b | 0x20) != static_cast<unsigned char>(name[k])) break;
      } else {
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
      }
    }
    if (k == name.size()) return true;
  }
  return false;
}

std::string replace_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;  // start of what is not written yet
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const std::size_t length = break_at(text, lt);
    if (length == 0) continue;
    out.append(text.substr(pos, lt - pos));
    out.push_back('\n');
    pos = lt + length;
    lt = pos - 1;
  }
  out.append(text.substr(pos));
  return out;
}

// "(?is)<[^>]+>": from a '<' to the next '>', with at least one character
// between them. Every byte looked at up to that '>' is consumed, by the
// match or by the "<>" that is none, so the scan stays linear.
std::string replace_tags(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t lt = text.find('<'); lt != std::string_view::npos; lt = text.find('<', lt + 1)) {
    const std::size_t gt = text.find('>', lt + 1);
    if (gt == std::string_view::npos) break;  // no '>' is left for any later '<' either
    if (gt == lt + 1) continue;
    out.append(text.substr(pos, lt - pos));
    out.push_back(' ');
    pos = gt + 1;
    lt = gt;
  }
  out.append(text.substr(pos));
  return out;
}

// "[ \t\x0B\f\r]+|\n{3,}": a run of blanks becomes one space, a run of
// three line feeds or more exactly two.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = i;
    while (end < text.size() && !is_blank(text[end]) && text[end] != '\n') ++end;
    out.append(text.substr(i, end - i));
    if (end == text.size()) break;
    i = end++;
    if (text[i] == '\n') {
      while (end < text.size() && text[end] == '\n') ++end;
      if (end - i >= 3) out.append("\n\n");
      else out.append(end - i, '\n');
    } else {
      while (end < text.size() && is_blank(text[end])) ++end;
      out.push_back(' ');
    }
    i = end;
  }
  return out;
}

}  // namespace brenk::rss::detail
