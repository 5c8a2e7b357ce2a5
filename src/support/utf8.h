// src/support/utf8.h
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brenk {

//! Where UTF-8 text first goes wrong: the length of the valid prefix and
//! the length of the bad sequence that follows (none when the text ends in
//! the middle of a sequence).
struct Utf8Fault {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

//! The first fault in `bytes`, or none when all of it is well-formed UTF-8
//! (NUL included; no overlong forms, no surrogates, nothing above
//! U+10FFFF). A bad sequence is as long as its longest prefix that could
//! still start a valid character, at least 1 byte: the maximal ill-formed
//! subpart. Any thread.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept;

//! True when `bytes` is well-formed UTF-8. Any thread.
inline bool is_valid_utf8(std::string_view bytes) noexcept { return !find_utf8_fault(bytes); }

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

//! An optional text in the debug notation: None, or Some("…") with the text
//! quoted as quote_text() does. Any thread.
std::string quote_optional_text(const std::optional<std::string>& text);

}  // namespace brenk
