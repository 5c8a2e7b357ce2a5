// src/rss/detail/url.h
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brenk::rss::detail {

//! A URL parsed by the URL standard's basic parser (without IDNA mapping
//! beyond lower case and Punycode for non-ASCII host labels).
struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialised
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;             // when opaque_path
  std::vector<std::string> path;  // otherwise
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  //! The standard's serialisation (the href).
  std::string href() const;
};

//! Parses `input` alone (base null) or as a reference relative to `base`;
//! none on failure. Any thread.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

}  // namespace brenk::rss::detail
