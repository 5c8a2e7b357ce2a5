// fuzz/rss/summary_html_fuzz.cpp
// The sanitiser on arbitrary HTML: the output, parsed again as the page
// parses it, holds only allowed elements, attributes and schemes; and the
// nesting guard never lets through what the parser nests past its limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rss/allow_list_check.h"
#include "rss/detail/sanitizer.h"
#include "rss/feed.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brenk::rss;
  const std::string html(reinterpret_cast<const char*>(data), size);
  const std::string out = feed_summary_html(html);
  if (!detail::allow_list_violations(out).empty()) std::abort();
  constexpr std::size_t kSmallLimit = 24;
  if (!detail::may_nest_deeper_than(html, kSmallLimit) && detail::parsed_depth(html) > kSmallLimit + 1) std::abort();
  return 0;
}
