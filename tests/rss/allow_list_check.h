// tests/rss/allow_list_check.h
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace brenk::rss::detail {

//! Parses `html` as the page would (an HTML fragment in a div) and lists
//! everything the feed sanitiser's allow-lists forbid: foreign or unlisted
//! elements, unlisted attributes, URL attributes of other schemes, links
//! without the configured rel, comments. Empty for a clean text.
std::vector<std::string> allow_list_violations(const std::string& html);

//! The deepest element nesting the HTML parser builds for `html` as a
//! fragment in a div.
std::size_t parsed_depth(const std::string& html);

}  // namespace brenk::rss::detail
