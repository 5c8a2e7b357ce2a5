// src/ei_json/detail/text.h
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Texts of the reader's error messages, in the wording users of the parser's
// output already know from other tools: "invalid type: null, expected a
// boolean at line 1 column 12".
namespace brenk::ei_json::detail {

struct Position {
  size_t line;
  size_t column;
};

//! Line (from 1) and column of the last of the first `consumed` bytes; the
//! column is the count of bytes of that line consumed so far, so it is 0
//! right after a line feed or before any byte.
Position position_of(std::string_view doc, size_t consumed);

//! A float the way the error texts show it: shortest form that reads back
//! exactly, always with a fraction or exponent ("1.0", "-0.0", "1e30").
std::string describe_float(double value);

//! A string value as the error texts quote it: in double quotes, with
//! quotes, backslashes and control characters escaped.
std::string describe_string(std::string_view value);

}  // namespace brenk::ei_json::detail
