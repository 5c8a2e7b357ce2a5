// src/rss/detail/patterns.h
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace brenk::rss::detail {

// The six patterns of the summaries, each compiled on first use (thread-safe)
// and shared read-only afterwards. A pattern that fails to compile is a
// defect of the program: the process stops with the pattern's text.
const RE2& html_break_regex();
const RE2& html_tag_regex();
const RE2& whitespace_regex();
const RE2& iframe_embed_src_regex();
const RE2& source_video_src_regex();
const RE2& source_data_src_regex();

//! Every non-overlapping match, left to right, replaced by what `replace`
//! appends (it gets the match and its groups). The patterns never match the
//! empty text.
std::string replace_all(const RE2& re, std::string_view text,
                        const std::function<void(std::string&, const re2::StringPiece*)>& replace);

//! The same for a pattern whose matches can only begin at a byte for which
//! `can_start` holds and, unless it is '\0', must end with `must_follow`:
//! each such position before the last `must_follow` is tried anchored,
//! left to right. Linear as long as a failing attempt stops before the
//! next possible start or at `must_follow`.
std::string replace_at_starts(const RE2& re, std::string_view text, bool (*can_start)(char), char must_follow,
                              const std::function<void(std::string&, std::string_view)>& replace);

//! strip_cdata, trim, decode character references: the first step of both
//! summaries.
std::string prepare_html(std::string_view html);

//! The summaries of already prepared HTML (an item's HTML is prepared once
//! for both).
std::string summary_text_of_prepared(std::string_view prepared);
std::string summary_html_of_prepared(std::string_view prepared);

//! feed_summary_text's steps 2 to 6 through the compiled patterns: the
//! reference of the scans below, and the route for text that is not
//! well-formed UTF-8.
std::string summary_text_by_patterns(std::string_view prepared);

//! The replacements of html_break_regex (by a line feed), html_tag_regex
//! (by a space) and whitespace_regex (a blank run by a space, three line
//! feeds or more by two) done by hand-written matchers: the same matches
//! as the patterns on well-formed UTF-8, in one pass each.
std::string replace_breaks(std::string_view text);

//! Whether `text` has a '<' followed by `name` (lower-case ASCII letters) as
//! a case-blind pattern could read it: each letter in either case, or any
//! character outside ASCII (case folding pairs a few of those with ASCII
//! letters, the long s with 's'). When not, no match of
//! iframe_embed_src_regex ("iframe") or the source patterns ("source") can
//! start anywhere in it.
bool may_hold_tag(std::string_view text, std::string_view name);
std::string replace_tags(std::string_view text);
std::string collapse_white_space(std::string_view text);

}  // namespace brenk::rss::detail
