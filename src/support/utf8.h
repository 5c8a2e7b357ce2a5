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

//! `bytes` made safe to show on one line, by one rule used for every text
//! from outside in a log line or a debug notation: line feed, carriage
//! return, tab and NUL become `\n`, `\r`, `\t`,
//! `\0`; every other C0 control, DEL, C1 control (U+0080..U+009F) and the
//! invisible characters that reorder or break a line (U+200B..U+200F,
//! U+2028..U+202E, U+2060..U+2069, U+FEFF) become `\u{hex}` (ESC is
//! `\u{1b}`); each byte of an ill-formed UTF-8 sequence becomes `\xHH`.
//! Everything else, the backslash included, is kept as it is, so that text
//! a caller escaped already reads the same. Any thread.
std::string escape_text(std::string_view bytes);

//! `bytes` in double quotes, escaped as escape_text() does, and `"` and the
//! backslash as `\"` and `\\` (the debug notation: "a\"b\\c\n"). Any
//! thread.
std::string quote_text(std::string_view bytes);

}  // namespace brenk
