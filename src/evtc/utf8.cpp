// src/evtc/utf8.cpp
#include "evtc/utf8.h"

#include <cstdint>
#include <cstring>

namespace brenk::evtc::detail {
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

}  // namespace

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

}  // namespace brenk::evtc::detail
