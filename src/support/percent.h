// src/support/percent.h
#pragma once

#include <string>
#include <string_view>

namespace brenk {

//! The value of one hexadecimal digit (either case), or -1. Any thread.
int hex_digit_value(char c) noexcept;

//! Decodes %XX escapes; malformed escapes stay as written. Any thread.
std::string percent_decode(std::string_view text);

}  // namespace brenk
