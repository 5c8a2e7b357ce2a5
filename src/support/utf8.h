// src/support/utf8.h
#pragma once

#include <string>
#include <string_view>

namespace brenk {

//! True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
//! nothing above U+10FFFF). Any thread.
bool is_valid_utf8(std::string_view bytes) noexcept;

//! `bytes` as UTF-8 text; every maximal ill-formed subsequence becomes one
//! U+FFFD. Meant for showing foreign names in log lines. Any thread.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace brenk
