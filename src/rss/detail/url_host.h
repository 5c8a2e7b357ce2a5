// src/rss/detail/url_host.h
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenk::rss::detail {

//! The URL standard's host parser: an IPv6 literal in brackets, an opaque
//! host (for schemes that are not special), an IPv4 address in any of its
//! number forms, or a domain (lower case; non-ASCII labels as Punycode).
//! Returns the serialised host, or none on failure.
std::optional<std::string> parse_host(std::string_view input, bool opaque);

}  // namespace brenk::rss::detail
