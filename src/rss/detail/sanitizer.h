// src/rss/detail/sanitizer.h
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace brenk::rss::detail {

//! The allow-lists of the feed sanitiser.
struct SanitizerConfig {
  std::set<std::string, std::less<>> tags;
  std::set<std::string, std::less<>> clean_content_tags;  // dropped with their content
  std::set<std::string, std::less<>> generic_attributes;  // on every allowed tag
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> tag_attributes;
  std::set<std::string, std::less<>> url_schemes;
  std::string link_rel;
};

//! The standard defaults plus the feed's additions: 79 tags, lang, title
//! and class everywhere, the per-tag lists, 25 schemes, links marked
//! "noopener noreferrer nofollow".
SanitizerConfig build_feed_sanitizer();

//! build_feed_sanitizer's configuration, built once for the process and
//! only read afterwards: it is the same for every item, and building it
//! cost more than cleaning a short item.
const SanitizerConfig& feed_sanitizer();

//! Deepest nesting an item may reach; past it the item gets no HTML.
inline constexpr std::size_t kMaxNesting = 512;

//! A linear upper estimate of how deep the HTML parser would nest `html`
//! (as a fragment in a div): true when it could pass `limit`. It follows
//! the tokenizer (comments, raw text, script escapes, CDATA in foreign
//! content) and the tree builder's rules that close elements (end tags in
//! scope, paragraphs, list items, cells, formatting reconstruction) closely
//! enough to count well-formed and typical feed HTML exactly, and errs
//! upward everywhere else.
bool may_nest_deeper_than(std::string_view html, std::size_t limit);

//! Parses `html` as a fragment in a div and writes back only what the
//! configuration allows. The output holds only HTML elements of the allowed
//! tags, allowed attributes with double-quoted escaped values, URL
//! attributes whose scheme is allowed (judged as a browser reads the URL),
//! and escaped text; comments are gone. Items that could nest past
//! kMaxNesting give none.
std::optional<std::string> sanitize_html(std::string_view html, const SanitizerConfig& config);

}  // namespace brenk::rss::detail
