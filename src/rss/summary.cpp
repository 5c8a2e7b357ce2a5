// src/rss/summary.cpp
// The plain-text summary of an item and the rewriting of lazy-loading media
// addresses, with the six patterns compiled once per process.
//
// RE2 runs in time linear in the text, so no item can make a pattern
// backtrack; it matches leftmost-first like the Perl-style syntax the
// patterns are written in. Its \s is ASCII only, so the patterns spell out
// the Unicode White_Space class instead.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "rss/detail/log.h"
#include "rss/detail/patterns.h"
#include "rss/detail/sanitizer.h"
#include "rss/feed.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace brenk::rss {
namespace detail {
namespace {

#define BRENK_WS "\\t\\n\\x0B\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}"
#define BRENK_S "[" BRENK_WS "]"
#define BRENK_NOT_S_GT "[^" BRENK_WS ">]"

const RE2& compile(const char* pattern, const char* what) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  // Room for the DFA on megabyte items; past it RE2 falls back to its
  // (still linear) NFA.
  options.set_max_mem(64 << 20);
  auto* re = new RE2(pattern, options);
  if (!re->ok()) {
    fprintf(stderr, "%s: %s\n", what, re->error().c_str());
    std::abort();
  }
  return *re;
}

}  // namespace

const RE2& html_break_regex() {
  static const RE2& re = compile("(?is)<" BRENK_S "*(br|/p|/div|/li|/h[1-6])" BRENK_S "*/?>", "valid html break regex");
  return re;
}
const RE2& html_tag_regex() {
  static const RE2& re = compile("(?is)<[^>]+>", "valid html tag regex");
  return re;
}
const RE2& whitespace_regex() {
  static const RE2& re = compile("[ \\t\\x0B\\f\\r]+|\\n{3,}", "valid whitespace regex");
  return re;
}
const RE2& iframe_embed_src_regex() {
  static const RE2& re = compile("(?i)(<iframe\\b[^>]*?)" BRENK_S "data-embed-src" BRENK_S "*=" BRENK_S
                                 "*(\".*?\"|'.*?'|" BRENK_NOT_S_GT "+)([^>]*>)",
                                 "valid iframe data-embed-src regex");
  return re;
}
const RE2& source_video_src_regex() {
  static const RE2& re = compile("(?i)(<source\\b[^>]*?)" BRENK_S "data-video-src" BRENK_S "*=" BRENK_S
                                 "*(\".*?\"|'.*?'|" BRENK_NOT_S_GT "+)([^>]*>)",
                                 "valid source data-video-src regex");
  return re;
}
const RE2& source_data_src_regex() {
  static const RE2& re = compile("(?i)(<source\\b[^>]*?)" BRENK_S "data-src" BRENK_S "*=" BRENK_S
                                 "*(\".*?\"|'.*?'|" BRENK_NOT_S_GT "+)([^>]*>)",
                                 "valid source data-src regex");
  return re;
}

std::string replace_all(const RE2& re, std::string_view text,
                        const std::function<void(std::string&, const re2::StringPiece*)>& replace) {
  const int groups = re.NumberOfCapturingGroups() + 1;
  re2::StringPiece match[4];
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  const re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, match, groups)) {
    const auto begin = static_cast<std::size_t>(match[0].data() - text.data());
    out.append(text.substr(pos, begin - pos));
    replace(out, match);
    // None of the patterns matches the empty text.
    pos = begin + match[0].size();
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

std::string replace_at_starts(const RE2& re, std::string_view text, bool (*can_start)(char), char must_follow,
                              const std::function<void(std::string&, std::string_view)>& replace) {
  // An attempt that scans to the end without its closing byte would make
  // the next one scan there again: no attempt is made past the last one.
  std::size_t end = text.size();
  if (must_follow != '\0') {
    const std::size_t last = text.rfind(must_follow);
    end = last == std::string_view::npos ? 0 : last;
  }
  std::string out;
  out.reserve(text.size());
  const re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  std::size_t pos = 0;  // start of what is not written yet
  for (std::size_t i = 0; i < end; ++i) {
    if (!can_start(text[i])) continue;
    if (!re.Match(input, i, text.size(), RE2::ANCHOR_START, &match, 1)) continue;
    out.append(text.substr(pos, i - pos));
    replace(out, std::string_view(match.data(), match.size()));
    pos = i + match.size();
    i = pos - 1;
  }
  out.append(text.substr(pos));
  return out;
}

std::string prepare_html(std::string_view html) { return decode_char_refs(trim_unicode(strip_cdata(html))); }

std::string summary_text_by_patterns(std::string_view prepared) {
  // Both tag patterns can only match from a '<', the white-space one only
  // from one of its characters: trying each such position anchored finds
  // the same leftmost matches as a search, without a search's per-match
  // cost (a reverse scan for the start), which dominates on tag-dense text.
  auto lt = [](char c) { return c == '<'; };
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\x0B' || c == '\f' || c == '\r' || c == '\n'; };
  std::string text = replace_at_starts(html_break_regex(), prepared, lt, '>',
                                       [](std::string& out, std::string_view) { out.push_back('\n'); });
  text = replace_at_starts(html_tag_regex(), text, lt, '>', [](std::string& out, std::string_view) { out.push_back(' '); });
  text = replace_at_starts(whitespace_regex(), trim_unicode(text), blank, '\0', [](std::string& out, std::string_view m) {
    out.append(m.find('\n') != std::string_view::npos ? "\n\n" : " ");
  });
  return std::string(trim_unicode(text));
}

std::string summary_text_of_prepared(std::string_view prepared) {
  if (!is_valid_utf8(prepared)) return summary_text_by_patterns(prepared);
  const std::string text = replace_tags(replace_breaks(prepared));
  return std::string(trim_unicode(collapse_white_space(trim_unicode(text))));
}

std::string summary_html_of_prepared(std::string_view prepared) {
  const std::string promoted = promote_lazy_src(prepared);
  auto clean = sanitize_html(promoted, feed_sanitizer());
  if (!clean) {
    // Parsing HTML nested this deep takes time quadratic in the depth.
    rss_log().debug("Item HTML of {} bytes may nest deeper than {} levels; rawSummary left empty", promoted.size(),
                    kMaxNesting);
    return {};
  }
  return std::move(*clean);
}

}  // namespace detail

std::string feed_summary_text(std::string_view html) {
  return detail::summary_text_of_prepared(detail::prepare_html(html));
}

std::string promote_lazy_src(std::string_view html) {
  using namespace detail;
  auto promote = [](std::string& out, const re2::StringPiece* m) {
    out.append(m[1].data(), m[1].size());
    out.append(" src=");
    out.append(m[2].data(), m[2].size());
    out.append(m[3].data(), m[3].size());
  };
  // A pass whose tag the text cannot hold would only copy it. The passes
  // keep every tag's start, so what the text may hold is asked once.
  std::string text(html);
  if (may_hold_tag(text, "iframe")) text = replace_all(iframe_embed_src_regex(), text, promote);
  if (may_hold_tag(text, "source")) {
    text = replace_all(source_video_src_regex(), text, promote);
    text = replace_all(source_data_src_regex(), text, promote);
  }
  return text;
}

std::string feed_summary_html(std::string_view html) {
  return detail::summary_html_of_prepared(detail::prepare_html(html));
}

}  // namespace brenk::rss
