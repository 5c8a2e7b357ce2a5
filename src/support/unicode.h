// src/support/unicode.h
#pragma once

#include <string>
#include <string_view>

namespace brenk {

//! `text` without the Unicode White_Space characters at both ends (UTF-8;
//! invalid bytes count as non-space). Any thread.
std::string_view trim_unicode(std::string_view text);

//! Unicode lower case of UTF-8 text, code point by code point (the simple
//! case mapping); invalid bytes are kept as they are. Any thread.
std::string to_lower_unicode(std::string_view text);

}  // namespace brenk
