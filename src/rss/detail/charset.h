// src/rss/detail/charset.h
#pragma once

#include <string>
#include <string_view>

namespace brenk::rss::detail {

//! A response body as UTF-8 text: a byte-order mark (UTF-8, UTF-16LE,
//! UTF-16BE) decides first and is dropped; otherwise the `charset` label
//! of Content-Type (WHATWG labels of windows-1252 included), UTF-8 when
//! none or an unknown one is named. Bytes that do not decode become
//! U+FFFD. Any thread.
std::string decode_body(std::string_view body, std::string_view charset);

}  // namespace brenk::rss::detail
