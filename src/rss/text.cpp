// src/rss/text.cpp
// Cleaning of feed field text: CDATA wrappers and character references.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "rss/feed.h"
#include "support/unicode.h"

namespace brenk::rss {
namespace {

// A reference name without its '&' and ';', paired with the UTF-8 text that replaces it.
struct NamedRef {
  std::string_view name;
  std::string_view text;
};

constexpr NamedRef kNamedRefs[] = {
#include "rss/char_refs_table.inc"
};

// Runs at compile time over neighbouring pairs. The comparison is strict, so a repeated name fails
// the build just as a misplaced one does.
constexpr bool refs_sorted() {
  for (std::size_t i = 1; i < std::size(kNamedRefs); ++i) {
    if (!(kNamedRefs[i - 1].name < kNamedRefs[i].name)) return false;
  }
  return true;
}
static_assert(refs_sorted(), "the reference table must be sorted by name for the binary search");

// The longest name in the table is 31 bytes ("CounterClockwiseContourIntegral").
constexpr std::size_t kLongestName = 32;

// The binary search yields the first entry not less than the name, which may be a different, later
// name or the end of the table; hence the equality test before returning it. The match is
// case-sensitive. A null result means the name is unknown.
const NamedRef* find_named(std::string_view name) {
  const auto* end = std::end(kNamedRefs);
  const auto* it = std::lower_bound(std::begin(kNamedRefs), end, name,
                                    [](const NamedRef& ref, std::string_view key) { return ref.name < key; });
  return (it != end && it->name == name) ? it : nullptr;
}

// Picks the shortest form for the code point and puts six bits in each continuation byte. U+20AC
// takes the three-byte branch: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, giving E2 82 AC. It does no
// checking itself; numeric_ref_value has already replaced surrogates and values above 0x10FFFF.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The HTML standard's numeric reference rules: what cannot be a scalar value
// becomes U+FFFD, and C1 codes name the windows-1252 characters that old
// documents meant by them.
std::uint32_t numeric_ref_value(std::uint64_t value, bool overflow) {
  static constexpr std::uint16_t kC1[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (overflow || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0xFFFD;
  // The table is indexed from 0x80, so "&#128;" reads entry 0 and becomes U+20AC. Codes that the
  // table maps to themselves, such as 0x81, pass through unchanged.
  if (value >= 0x80 && value <= 0x9F) return kC1[value - 0x80];
  return static_cast<std::uint32_t>(value);
}

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the reference starting at text[i] == '&' into out; returns the
// index after it, or i when there is no complete reference there.
std::size_t decode_one(std::string_view text, std::size_t i, std::string& out) {
  std::size_t j = i + 1;
  if (j < text.size() && text[j] == '#') {
    ++j;
    const bool hex = j < text.size() && (text[j] == 'x' || text[j] == 'X');
    if (hex) ++j;
    const std::size_t digits_start = j;
    std::uint64_t value = 0;
    bool overflow = false;
    while (j < text.size()) {
      const int digit = hex ? hex_digit(text[j]) : (text[j] >= '0' && text[j] <= '9' ? text[j] - '0' : -1);
      if (digit < 0) break;
      value = value * (hex ? 16 : 10) + static_cast<unsigned>(digit);
      // Pinning the value just above the limit keeps a long run of digits from wrapping around 64
      // bits to a valid code point. The loop goes on, so the remaining digits are still consumed
      // as part of the reference.
      if (value > 0x10FFFF) overflow = true, value = 0x110000;
      ++j;
    }
    // "&#;", "&#x;" and "&#65" without its semicolon are not references. Nothing has been written
    // to out by this point, so the caller can keep the text as it was.
    if (j == digits_start || j >= text.size() || text[j] != ';') return i;
    append_utf8(out, numeric_ref_value(value, overflow));
    return j + 1;
  }
  while (j < text.size() && is_alnum(text[j]) && j - i <= kLongestName) ++j;
  // The scan above stops after 32 name bytes, so a long run of letters after '&' costs a bounded
  // amount of work and then fails here for want of a ';'.
  if (j == i + 1 || j >= text.size() || text[j] != ';') return i;
  const NamedRef* ref = find_named(text.substr(i + 1, j - i - 1));
  if (ref == nullptr) return i;
  out.append(ref->text);
  return j + 1;
}

}  // namespace

// Makes one pass and never rereads its own output, so "&#38;lt;" becomes "&lt;" and not "<". Text
// between references is copied in whole runs.
std::string decode_char_refs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t next = decode_one(text, amp, out);
    // An unchanged index means no reference was decoded. Only the '&' is consumed then, so one
    // that follows directly still gets its turn: "&&#65;" gives "&A".
    if (next == amp) {
      out.push_back('&');
      i = amp + 1;
    } else {
      i = next;
    }
  }
  return out;
}

// Removes nested wrappers one layer per round, and "<![CDATA[]]>" becomes empty. Both markers must
// sit at the very ends, so white space around the wrapper leaves it in place. The result is a view
// into the caller's text and must not outlive it.
std::string_view strip_cdata(std::string_view text) {
  constexpr std::string_view open = "<![CDATA[";
  constexpr std::string_view close = "]]>";
  while (text.size() >= open.size() + close.size() && text.starts_with(open) && text.ends_with(close)) {
    text = text.substr(open.size(), text.size() - open.size() - close.size());
  }
  return text;
}

// Trims a second time because decoding can bring new white space to the edges: "&#32;a" decodes to
// " a" and ends as "a".
std::string clean_feed_text(std::string_view text) {
  const std::string decoded = decode_char_refs(trim_unicode(strip_cdata(text)));
  return std::string(trim_unicode(decoded));
}

}  // namespace brenk::rss
