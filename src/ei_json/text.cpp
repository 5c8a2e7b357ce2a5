// src/ei_json/text.cpp
#include "ei_json/detail/text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

#include "support/utf8.h"

namespace brenk::ei_json::detail {

Position position_of(std::string_view doc, size_t consumed) {
  if (consumed > doc.size()) consumed = doc.size();
  Position position{1, 0};
  size_t line_start = 0;
  const char* data = doc.data();
  for (const char* p = data; (p = static_cast<const char*>(std::memchr(p, '\n', consumed - (p - data)))) != nullptr; ++p) {
    ++position.line;
    line_start = static_cast<size_t>(p - data) + 1;
  }
  position.column = consumed - line_start;
  return position;
}

std::string describe_float(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(end - buffer));
  std::string out;
  if (text.front() == '-') {
    out.push_back('-');
    text.remove_prefix(1);
  }
  // text is d[.ddd]e±XX: collect the significant digits and the exponent.
  size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  // from_chars rejects a leading plus, so it is skipped.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+'), text.data() + text.size(), exponent);
  auto length = static_cast<int>(digits.size());
  int k = exponent - (length - 1);  // value = digits * 10^k
  int kk = length + k;              // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // For 1234.5 the digits are 12345 with exponent 3, so k is -1 and kk is 4: the point goes
    // after 1234.
    out += digits.substr(0, static_cast<size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    // For 0.00012, kk is -3, which puts three zeros before 12.
    out.append(static_cast<size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits.substr(0, 1);
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe_string(std::string_view value) { return quote_text(value); }

}  // namespace brenk::ei_json::detail
