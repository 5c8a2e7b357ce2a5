// src/support/unicode.cpp
#include "support/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <cstdint>

namespace brenk {
namespace {

// Decodes one UTF-8 sequence at `pos`; returns its length, 0 when invalid.
size_t decode(std::string_view text, size_t pos, char32_t& out) {
  // Bytes are compared as unsigned: where plain char is signed, 0xc3 would come out negative and
  // pass for ASCII in the test below.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The top bits of the lead byte give the length. A continuation byte (0x80 to 0xbf) matches no
  // pattern and yields 0, as does a sequence that runs past the end of the text.
  size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || pos + length > text.size()) return 0;
  char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
  for (size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xc0) != 0x80) return 0;
    // Each continuation byte adds six bits. For C3 A9 the lead leaves 3, and 3 << 6 | 0x29 gives
    // U+00E9.
    value = (value << 6) | (byte(pos + i) & 0x3f);
  }
  // Smallest value that needs each length, indexed by length. It rejects overlong forms: C0 80
  // decodes to 0, below the 0x80 that two bytes require.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMin[length] || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return 0;
  out = value;
  return length;
}

void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// glibc's C.UTF-8 locale carries the Unicode case tables whatever locale
// the process runs in.
locale_t utf8_locale() {
  // Created once, on first use, and kept for the life of the process. A null result is kept too,
  // and to_lower_unicode() checks for it.
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

// The result points into `text`, so it is valid only as long as those bytes are.
std::string_view trim_unicode(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    char32_t c = 0;
    size_t n = decode(text, begin, c);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80 && end - start < 4) --start;
    char32_t c = 0;
    size_t n = decode(text, start, c);
    // The decoded character must end exactly at `end`. With the bytes 20 80 the step back lands on
    // the space, but its length of 1 stops short of `end`, so the stray 80 is kept and trimming
    // stops.
    if (n == 0 || start + n != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string to_lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  for (size_t pos = 0; pos < text.size();) {
    char32_t c = 0;
    size_t n = decode(text, pos, c);
    if (n == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    } else if (locale != static_cast<locale_t>(nullptr)) {
      // The mapped character may need fewer or more bytes than the original, so it is encoded
      // anew: U+212A (3 bytes) becomes k (1 byte).
      encode(static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale)), out);
    } else {
      // Without the locale only ASCII letters are lowered, and other characters are copied
      // unchanged.
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

}  // namespace brenk
