// src/ei_json/numbers.cpp
// The typed reader's number scanner, in place of RapidJSON's own.
//
// The parser's output is mostly numbers, nearly all of them short integers
// or decimals with one to three decimals. This scanner reads their digits
// once and hands the reader the integer, or the digits and the count of
// decimals, which a number series keeps as they stand. RapidJSON's scanner
// would copy each digit to its stack for its exact conversion, and the
// reader would then find the decimal form again from the double.
//
// Any other number (an exponent, more than 15 digits) is converted by
// std::from_chars, which gives the correctly rounded double of any decimal
// text. RapidJSON 1.1.0's exact conversion does not: it returns arbitrary
// values for long integers ("184467440737095516158809600288"), values
// near the float limits ("1.8e308", "2.4e-324") and zero significands
// ("0e83"), and it reads out of bounds on tiny exponents
// ("0.21279710043708590940E-330").
//
// Syntax errors are RapidJSON's codes at RapidJSON's offsets, so the
// reader turns them into the same messages; a number is out of range
// when it would round to infinity.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "ei_json/detail/reader.h"

namespace {

using brenk::ei_json::detail::Reader;

// Digits beyond this count may not be exact in a double: 10^15 < 2^53, so
// up to 15 digits and their power of ten are both exact.
constexpr size_t kDecimalDigits = 15;
// Up to 19 digits always fit an unsigned 64-bit integer.
constexpr size_t kIntegerDigits = 19;

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The value of eight digit characters, the first in the lowest byte.
inline uint64_t eight_digits(uint64_t chunk) {
  chunk -= 0x3030303030303030;
  chunk = chunk * 10 + (chunk >> 8);  // pairs of digits
  return (((chunk & 0x000000FF000000FF) * 0x000F424000000064) +
          (((chunk >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
}

constexpr uint64_t kTens[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// Takes the run of digits at p into `value` (value * 10^n + the run; it
// wraps past 19 digits, where no caller uses it) and returns its end.
// Eight bytes are looked at a time, so that the length of a run costs no
// branch per digit.
[[gnu::always_inline]] inline const char* take_digits(const char* p, const char* end, uint64_t& value) {
  while (end - p >= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    // Zero in the bytes that hold '0'..'9': their high nibble is 3 and
    // adding 6 keeps it 3. A carry out of a byte only changes the bytes
    // after it, and a byte that carries is no digit, so the run ends first.
    const uint64_t others = ((chunk & 0xF0F0F0F0F0F0F0F0) |
                             (((chunk + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) ^ 0x3333333333333333;
    if (others == 0) {
      value = value * kTens[8] + eight_digits(chunk);
      p += 8;
      continue;
    }
    const unsigned count = static_cast<unsigned>(__builtin_ctzll(others)) / 8;
    if (count != 0) {
      // The run moved to the top bytes, '0's shifted in below it.
      const unsigned shift = 64 - 8 * count;
      value = value * kTens[count] + eight_digits((chunk << shift) | (0x3030303030303030 >> (64 - shift)));
    }
    return p + count;
  }
  while (p != end && is_digit(*p)) value = value * 10 + static_cast<unsigned>(*p++ - '0');
  return p;
}

// The value of a number the fast paths do not take: [text, end) is a
// complete JSON number. False when it would round to infinity.
[[gnu::noinline]] bool convert(const char* text, const char* end, double& value) {
  auto [last, error] = std::from_chars(text, end, value);
  if (error != std::errc::result_out_of_range) return true;
  // Out of range is either side: beyond the largest double, or closer to
  // zero than the smallest one, which reads as zero. The magnitude is at
  // least 1 when the first significant digit stands at or above the units.
  const char* p = text;
  const bool minus = *p == '-';
  p += minus;
  int64_t magnitude = 0;  // power of ten just above the first significant digit
  if (*p != '0') {
    while (p != end && is_digit(*p)) ++p, ++magnitude;
  } else {
    ++p;
    if (p != end && *p == '.')
      for (++p; p != end && *p == '0'; ++p) --magnitude;
  }
  while (p != end && *p != 'e' && *p != 'E') ++p;
  if (p != end) {
    ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t exponent = 0;
    // Capped well beyond any document's digit count, so the sum below
    // keeps its sign.
    for (; p != end; ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), int64_t{1} << 40);
    magnitude += negative ? -exponent : exponent;
  }
  if (magnitude > 0) return false;
  value = minus ? -0.0 : 0.0;
  return true;
}

// An integer of more than 19 digits: RapidJSON's Uint64 up to 2^64 - 1,
// a double beyond.
[[gnu::noinline]] bool long_integer(const char* text, const char* end, bool minus, Reader& handler, bool& in_range) {
  uint64_t value = 0;
  bool fits = !minus;
  for (const char* p = text + minus; p != end && fits; ++p)
    fits = !__builtin_mul_overflow(value, 10, &value) && !__builtin_add_overflow(value, static_cast<unsigned>(*p - '0'), &value);
  in_range = true;
  if (fits) return handler.Uint64(value);
  double number;
  in_range = convert(text, end, number);
  return in_range && handler.Double(number);
}

}  // namespace

template <>
template <>
void rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, rapidjson::CrtAllocator>::ParseNumber<
    brenk::ei_json::detail::kParseFlags, brenk::ei_json::detail::DocStream, brenk::ei_json::detail::Reader>(
    brenk::ei_json::detail::DocStream& is, brenk::ei_json::detail::Reader& handler) {
  const char* const start = is.src_;
  const char* const end = is.end_;
  auto offset = [&is](const char* at) { return static_cast<size_t>(at - is.begin_); };
  const char* p = start;
  const bool minus = p != end && *p == '-';
  p += minus;

  // int = "0" / digit1-9 *digit. After a 0 the number ends; a digit that
  // follows ("01") is the reader's to report.
  if (p == end || !is_digit(*p)) RAPIDJSON_PARSE_ERROR(kParseErrorValueInvalid, offset(p));
  const char* const int_begin = p;
  uint64_t digits = 0;
  if (*p == '0') ++p;
  else p = take_digits(p, end, digits);  // wraps past 19 digits; see below
  const auto int_length = static_cast<size_t>(p - int_begin);
  const size_t significant = digits == 0 && int_length == 1 ? 0 : int_length;

  // frac = "." 1*digit
  size_t decimals = 0;
  const bool fraction = p != end && *p == '.';
  if (fraction) {
    ++p;
    if (p == end || !is_digit(*p)) RAPIDJSON_PARSE_ERROR(kParseErrorNumberMissFraction, offset(p));
    const char* const frac_begin = p;
    p = take_digits(p, end, digits);
    decimals = static_cast<size_t>(p - frac_begin);
  }

  // exp = ("e" / "E") ["-" / "+"] 1*digit
  const bool exponent = p != end && (*p == 'e' || *p == 'E');
  if (exponent) {
    ++p;
    if (p != end && (*p == '-' || *p == '+')) ++p;
    if (p == end || !is_digit(*p)) RAPIDJSON_PARSE_ERROR(kParseErrorNumberMissExponent, offset(p));
    while (p != end && is_digit(*p)) ++p;
  }

  // The stream stands after the number while the handler runs, as with
  // RapidJSON's scanner; the reader's positions depend on it.
  is.src_ = p;
  bool ok;
  bool in_range = true;
  if (!fraction && !exponent && int_length <= kIntegerDigits) {
    // RapidJSON's events for the same integer: Uint up to 2^32 - 1, then
    // Uint64; negative ones Int down to -2^31 (-0 too, as Int(0)), then
    // Int64 down to -2^63, then Double.
    if (!minus) ok = digits <= 0xFFFFFFFFu ? handler.Uint(static_cast<unsigned>(digits)) : handler.Uint64(digits);
    else if (digits <= 0x80000000u) ok = handler.Int(static_cast<int>(0u - static_cast<unsigned>(digits)));
    else if (digits <= uint64_t{1} << 63) ok = handler.Int64(static_cast<int64_t>(0 - digits));
    else ok = handler.Double(-static_cast<double>(digits));  // the exact integer, rounded once
  } else if (!fraction && !exponent) {
    ok = long_integer(start, p, minus, handler, in_range);
  } else if (!exponent && significant + decimals <= kDecimalDigits) {
    while (decimals > 0 && digits % 10 == 0) {
      digits /= 10;
      --decimals;
    }
    ok = handler.Decimal(digits, static_cast<unsigned>(decimals), minus);
  } else {
    double value;
    in_range = convert(start, p, value);
    ok = in_range && handler.Double(value);
  }
  if (!in_range) RAPIDJSON_PARSE_ERROR(kParseErrorNumberTooBig, offset(start));
  if (!ok) RAPIDJSON_PARSE_ERROR(kParseErrorTermination, offset(start));
}
