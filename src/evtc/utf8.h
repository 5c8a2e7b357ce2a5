// src/evtc/utf8.h
// UTF-8 checks with the error positions the reader reports.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace brenk::evtc::detail {

//! Where UTF-8 text first goes wrong: the length of the valid prefix and
//! the length of the bad sequence that follows (none when the text ends in
//! the middle of a sequence).
struct Utf8Fault {
  std::size_t valid_up_to;
  std::optional<std::size_t> error_len;
};

//! The first fault in `bytes`, or none when all of it is valid UTF-8
//! (NUL included). A bad sequence is as long as its longest prefix that
//! could still start a valid character, at least 1 byte.
std::optional<Utf8Fault> find_utf8_fault(std::string_view bytes) noexcept;

}  // namespace brenk::evtc::detail
