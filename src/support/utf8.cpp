// src/support/utf8.cpp
#include "support/utf8.h"

#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace brenk {
namespace {

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the character starting at `first`, 0 when no character can start
// with that byte (continuation bytes, overlong C0/C1, F5 and above).
std::size_t char_width(std::uint8_t first) {
  if (first < 0x80) return 1;
  if (first >= 0xC2 && first <= 0xDF) return 2;
  if (first >= 0xE0 && first <= 0xEF) return 3;
  if (first >= 0xF0 && first <= 0xF4) return 4;
  return 0;
}

// Whether `second` may follow `first` in a valid 3- or 4-byte character;
// this is where overlong forms, surrogates and values past U+10FFFF are cut.
bool second_byte_ok(std::uint8_t first, std::uint8_t second) {
  switch (first) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

// Length of the well-formed sequence that starts at `i`, or 0 when the bytes
// there are ill-formed; `bad` is then the length of the maximal ill-formed
// subpart (at least 1), the unit that one U+FFFD replaces.
size_t sequence_length(std::string_view s, size_t i, size_t& bad) noexcept {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  bad = 1;
  const size_t width = char_width(lead);
  for (size_t k = 1; k < width; ++k) {
    if (i + k >= s.size()) return 0;
    const bool ok = k == 1 ? second_byte_ok(lead, byte(i + k)) : is_continuation(byte(i + k));
    if (!ok) return 0;
    bad = k + 1;
  }
  return width;
}

// The code point of the well-formed sequence of `n` bytes at `i`.
char32_t decode(std::string_view s, size_t i, size_t n) noexcept {
  const auto byte = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(s[i + k])); };
  switch (n) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

// Characters that are shown as an escape: controls, and the invisible ones
// that break a line or reorder how it reads (a file name could otherwise
// make a log line look like something else).
bool shown_escaped(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF;
}

void append_escaped(std::string& out, std::string_view bytes, bool quoted) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    const size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      for (size_t k = 0; k < bad; ++k) out += fmt::format("\\x{:02x}", static_cast<uint8_t>(bytes[i + k]));
      i += bad;
      continue;
    }
    const char32_t c = decode(bytes, i, n);
    switch (c) {
      case '\\':
        if (quoted) out += '\\';
        out += '\\';
        break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      case '"':
        if (quoted) out += '\\';
        out += '"';
        break;
      default:
        if (shown_escaped(c)) out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else out.append(bytes.substr(i, n));
    }
    i += n;
  }
}


}  // namespace

std::string escape_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_escaped(out, bytes, false);
  return out;
}

std::string quote_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + 2);
  out += '"';
  append_escaped(out, bytes, true);
  out += '"';
  return out;
}

std::string quote_optional_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + quote_text(*text) + ")";
}

std::optional<Utf8Fault> find_utf8_fault(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= size) break;
    const std::uint8_t first = bytes[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    const std::size_t width = char_width(first);
    if (width == 0) return Utf8Fault{i, 1};
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= size) return Utf8Fault{i, std::nullopt};
      const bool ok = k == 1 ? second_byte_ok(first, bytes[i + k]) : is_continuation(bytes[i + k]);
      if (!ok) return Utf8Fault{i, k};
    }
    i += width;
  }
  return std::nullopt;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto fault = find_utf8_fault(bytes);
    if (!fault) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, fault->valid_up_to));
    out += "\xEF\xBF\xBD";
    // A sequence cut short by the end of the text is one ill-formed subpart.
    bytes.remove_prefix(fault->error_len ? fault->valid_up_to + *fault->error_len : bytes.size());
  }
  return out;
}

}  // namespace brenk
