// tests/rss/allow_list_check.cpp
#include "rss/allow_list_check.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "rss/detail/sanitizer.h"

namespace brenk::rss::detail {
namespace {

// Parses HTML with Gumbo as a fragment inside a div and walks the resulting tree, either to list
// what the feed sanitiser's configuration does not permit or to measure how deep the tree goes.
// Working on the parsed tree means the checks see the elements a parser builds, not the text as
// written. Both walks keep their own stack of nodes instead of recursing, so deep nesting does not
// use up the call stack. The tree belongs to the Gumbo output, which is destroyed once the walk is
// over.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The scheme a browser would see, or "" for a relative reference.
std::string scheme_of(std::string value) {
  // Tabs and line breaks are dropped anywhere in the value, as browsers do, so "java\nscript:x" is
  // seen as the scheme javascript.
  std::string stripped;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
  }
  // Leading control characters and spaces are skipped. The literal holds 29 characters, and the
  // length of 30 takes in its closing zero byte, so a leading NUL is skipped too.
  const auto first = stripped.find_first_not_of(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f"
                                                            "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c"
                                                            "\x1d\x1e\x1f ", 30));
  if (first == std::string::npos) return "";
  stripped = stripped.substr(first);
  const auto colon = stripped.find(':');
  // A scheme must start with a letter and end at the first colon, so "page.html", ":x" and "1a:b"
  // count as relative.
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(stripped[0]))) return "";
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = stripped[i];
    // Another character before the colon means the colon belongs to a path or query: "a/b:c" is
    // relative.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  }
  return lower(stripped.substr(0, colon));
}

}  // namespace

// Walks the tree and adds one entry per finding, so one node can give several and repeats are
// kept. Siblings come off the stack last first, so the entries are not in document order.
std::vector<std::string> allow_list_violations(const std::string& html) {
  const auto config = build_feed_sanitizer();
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::vector<std::string> found;
  std::vector<const GumboNode*> stack{output->root};
  // The first node is the root element that Gumbo adds around a fragment. It does not come from
  // the text, so it is not checked, but its children are.
  bool root = true;
  while (!stack.empty()) {
    const GumboNode* node = stack.back();
    stack.pop_back();
    if (node->type == GUMBO_NODE_COMMENT) found.push_back("comment");
    // Text has nothing to check and no children. Template nodes keep their data in the same
    // element field as ordinary ones, so their contents are walked too.
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    const GumboElement& el = node->v.element;
    if (!root) {
      std::string name = el.tag == GUMBO_TAG_UNKNOWN ? "unknown" : gumbo_normalized_tagname(el.tag);
      if (el.tag_namespace != GUMBO_NAMESPACE_HTML) found.push_back("foreign element " + name);
      // An SVG element that is not on the list gives two entries, one as foreign and one as
      // unlisted.
      if (!config.tags.contains(name)) found.push_back("element " + name);
      const auto per_tag = config.tag_attributes.find(name);
      bool has_rel = false;
      for (unsigned i = 0; i < el.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
        const std::string attr_name = attr->name;
        if (name == "a" && attr_name == "rel") {
          has_rel = true;
          // On a link, rel must equal the configured text exactly, including order and spacing. It
          // then skips the attribute lists, so it need not appear in them.
          if (std::string(attr->value) != config.link_rel) found.push_back("rel " + std::string(attr->value));
          continue;
        }
        const bool allowed = config.generic_attributes.contains(attr_name) ||
                             (per_tag != config.tag_attributes.end() && per_tag->second.contains(attr_name));
        if (!allowed) found.push_back("attribute " + name + " " + attr_name);
        // The scheme is tested even if the attribute itself was already reported. A relative
        // reference has no scheme and passes.
        if (attr_name == "href" || attr_name == "src" || attr_name == "poster" || attr_name == "cite") {
          const auto scheme = scheme_of(attr->value);
          if (!scheme.empty() && !config.url_schemes.contains(scheme)) found.push_back("scheme " + scheme);
        }
      }
      if (name == "a" && !has_rel) found.push_back("a without rel");
    }
    root = false;
    for (unsigned i = 0; i < el.children.length; ++i) {
      stack.push_back(static_cast<const GumboNode*>(el.children.data[i]));
    }
  }
  gumbo_destroy_output(&options, output);
  return found;
}

// The root has depth 0, and text nodes count as a level as well: "<p>hi</p>" gives 2, one for the
// p and one for its text.
std::size_t parsed_depth(const std::string& html) {
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::size_t deepest = 0;
  std::vector<std::pair<const GumboNode*, std::size_t>> stack{{output->root, 0}};
  while (!stack.empty()) {
    // The pair is copied, not referenced, because pop_back destroys the stack's own entry.
    auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    for (unsigned i = 0; i < node->v.element.children.length; ++i) {
      stack.emplace_back(static_cast<const GumboNode*>(node->v.element.children.data[i]), depth + 1);
    }
  }
  gumbo_destroy_output(&options, output);
  return deepest;
}

}  // namespace brenk::rss::detail
