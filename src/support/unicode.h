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

//! `bytes` as UTF-8 with every invalid sequence replaced by U+FFFD, the
//! way a lossy decoder shows a child's output. Any thread.
std::string utf8_lossy(std::string_view bytes);

//! True when `bytes` is entirely valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace brenk
