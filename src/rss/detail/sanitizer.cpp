// src/rss/detail/sanitizer.cpp
// The allow-list sanitiser of feed HTML. Its output is inserted as markup
// into the application's own page, next to the command bridge, so every
// choice here errs toward dropping: only HTML-namespace elements of the
// list survive, every text is escaped whatever its parsed parent was, and
// attribute values are always double-quoted and escaped.
#include "rss/detail/sanitizer.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>

namespace brenk::rss::detail {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string element_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  GumboStringPiece original = el.original_tag;
  gumbo_tag_from_original_text(&original);
  return lower_ascii(std::string_view(original.data, original.length));
}

void escape_into(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) out += "&quot;";
        else out.push_back(c);
        break;
      case '\xC2':
        if (i + 1 < text.size() && text[i + 1] == '\xA0') {
          out += "&nbsp;";
          ++i;
        } else {
          out.push_back(c);
        }
        break;
      default: out.push_back(c);
    }
  }
}

bool is_url_attribute(std::string_view name) {
  return name == "href" || name == "src" || name == "poster" || name == "cite";
}

// Whether a URL attribute may stay: relative, or of an allowed scheme. The
// scheme is found the way a browser's URL parser finds it: leading and
// trailing C0 controls and spaces removed, tabs and newlines removed
// anywhere, then ASCII letters, digits, '+', '-' and '.' up to a colon.
bool url_allowed(std::string_view value, const SanitizerConfig& config) {
  std::size_t first = 0, last = value.size();
  while (first < last && static_cast<unsigned char>(value[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(value[last - 1]) <= 0x20) --last;
  std::string scheme;
  for (std::size_t i = first; i < last; ++i) {
    const char c = value[i];
    if (c == '\t' || c == '\n' || c == '\r') continue;
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (c == ':') return scheme.empty() || config.url_schemes.contains(scheme);
    if (alpha || (!scheme.empty() && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      scheme.push_back(static_cast<char>(alpha ? (c | 0x20) : c));
      continue;
    }
    return true;  // no scheme: a relative reference
  }
  return true;
}

bool is_void(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base", "basefont", "bgsound", "br",    "col",
                                               "embed", "frame", "hr",     "img",     "input", "keygen",
                                               "link", "meta",  "param",  "source",  "track", "wbr"};
  for (auto v : kVoid) {
    if (v == name) return true;
  }
  return false;
}

void write_start_tag(std::string& out, const std::string& name, const GumboElement& el,
                     const SanitizerConfig& config) {
  out += '<';
  out += name;
  const auto per_tag = config.tag_attributes.find(name);
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string_view attr_name = attr->name;
    const bool allowed = config.generic_attributes.contains(attr_name) ||
                         (per_tag != config.tag_attributes.end() && per_tag->second.contains(attr_name));
    if (!allowed || (name == "a" && attr_name == "rel")) continue;
    if (is_url_attribute(attr_name) && !url_allowed(attr->value, config)) continue;
    out += ' ';
    out += attr_name;
    out += "=\"";
    escape_into(out, attr->value, true);
    out += '"';
  }
  if (name == "a") {
    out += " rel=\"";
    escape_into(out, config.link_rel, true);
    out += '"';
  }
  out += '>';
}

struct Frame {
  const GumboVector* children;
  unsigned next = 0;
  std::string close;        // end tag to write when done, empty for unwrapped elements
  bool drop_text = false;   // children of an iframe: never written
};

// Writes the fragment's nodes without recursion (nesting is bounded by the
// caller, but the walk keeps no native stack frame per level anyway).
// Returns false when the tree is deeper than kMaxNesting.
bool serialise(const GumboNode& root, const SanitizerConfig& config, std::string& out) {
  std::vector<Frame> stack;
  stack.push_back(Frame{&root.v.element.children, 0, {}, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children->length) {
      out += top.close;
      stack.pop_back();
      continue;
    }
    const auto* node = static_cast<const GumboNode*>(top.children->data[top.next++]);
    switch (node->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        if (!top.drop_text) escape_into(out, node->v.text.text, false);
        break;
      case GUMBO_NODE_COMMENT:
      case GUMBO_NODE_DOCUMENT:
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        if (stack.size() > kMaxNesting) return false;
        const GumboElement& el = node->v.element;
        const std::string name = element_name(el);
        if (config.clean_content_tags.contains(name)) break;
        Frame frame{&el.children, 0, {}, false};
        if (el.tag_namespace == GUMBO_NAMESPACE_HTML && config.tags.contains(name)) {
          write_start_tag(out, name, el, config);
          if (is_void(name)) break;
          frame.close = "</" + name + ">";
          frame.drop_text = name == "iframe";
          // The parser drops one newline right after <pre>; write one more
          // so that a leading newline of the content survives a re-parse.
          if (name == "pre" && el.children.length > 0) {
            const auto* first = static_cast<const GumboNode*>(el.children.data[0]);
            if ((first->type == GUMBO_NODE_TEXT || first->type == GUMBO_NODE_WHITESPACE) &&
                first->v.text.text[0] == '\n') {
              out += '\n';
            }
          }
        }
        stack.push_back(std::move(frame));
        break;
      }
    }
  }
  return true;
}

}  // namespace

SanitizerConfig build_feed_sanitizer() {
  SanitizerConfig config;
  config.tags = {"a",      "abbr",   "acronym", "area",    "article", "aside",      "b",      "bdi",
                 "bdo",    "blockquote", "br",  "caption", "center",  "cite",       "code",   "col",
                 "colgroup", "data", "dd",      "del",     "details", "dfn",        "div",    "dl",
                 "dt",     "em",     "figcaption", "figure", "footer", "h1",        "h2",     "h3",
                 "h4",     "h5",     "h6",      "header",  "hgroup",  "hr",         "i",      "img",
                 "ins",    "kbd",    "li",      "map",     "mark",    "nav",        "ol",     "p",
                 "pre",    "q",      "rp",      "rt",      "rtc",     "ruby",       "s",      "samp",
                 "small",  "span",   "strike",  "strong",  "sub",     "summary",    "sup",    "table",
                 "tbody",  "td",     "th",      "thead",   "time",    "tr",         "tt",     "u",
                 "ul",     "var",    "wbr"};
  config.clean_content_tags = {"script", "style"};
  config.generic_attributes = {"lang", "title"};
  config.tag_attributes = {
      {"a", {"href", "hreflang"}},
      {"bdo", {"dir"}},
      {"blockquote", {"cite"}},
      {"col", {"align", "char", "charoff", "span"}},
      {"colgroup", {"align", "char", "charoff", "span"}},
      {"del", {"cite", "datetime"}},
      {"hr", {"align", "size", "width"}},
      {"img", {"align", "alt", "height", "src", "width"}},
      {"ins", {"cite", "datetime"}},
      {"ol", {"start"}},
      {"q", {"cite"}},
      {"table", {"align", "char", "charoff", "summary"}},
      {"tbody", {"align", "char", "charoff"}},
      {"td", {"align", "char", "charoff", "colspan", "headers", "rowspan"}},
      {"tfoot", {"align", "char", "charoff"}},
      {"th", {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"}},
      {"thead", {"align", "char", "charoff"}},
      {"tr", {"align", "char", "charoff"}},
  };
  config.url_schemes = {"bitcoin", "ftp",  "ftps", "geo",  "http",        "https", "im",     "irc", "ircs",
                        "magnet",  "mailto", "mms", "mx",  "news",        "nntp",  "openpgp4fpr", "sip", "sms",
                        "smsto",   "ssh",  "tel",  "url",  "webcal",      "wtai",  "xmpp"};
  config.link_rel = "noopener noreferrer";

  // The feed's additions.
  for (const char* tag : {"iframe", "video", "source", "div", "span", "blockquote", "pre", "code", "hr", "table",
                          "thead", "tbody", "tfoot", "tr", "th", "td"}) {
    config.tags.insert(tag);
  }
  auto add = [&config](const char* tag, std::initializer_list<const char*> attributes) {
    for (const char* attribute : attributes) config.tag_attributes[tag].insert(attribute);
  };
  add("iframe", {"src", "allowfullscreen", "loading", "title", "frameborder", "allow"});
  add("video", {"controls", "src", "muted", "playsinline", "poster"});
  add("source", {"src", "type"});
  add("img", {"src", "alt", "loading", "width", "height"});
  add("a", {"href", "target"});
  for (const char* tag : {"div", "span", "p", "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6"}) {
    add(tag, {"class"});
  }
  for (const char* attribute : {"lang", "title", "class"}) config.generic_attributes.insert(attribute);
  config.link_rel = "noopener noreferrer nofollow";
  return config;
}

std::optional<std::string> sanitize_html(std::string_view html, const SanitizerConfig& config) {
  if (may_nest_deeper_than(html, kMaxNesting)) return std::nullopt;
  GumboOptions options = kGumboDefaultOptions;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string out;
  out.reserve(html.size());
  const bool fits = serialise(*output->root, config, out);
  gumbo_destroy_output(&options, output);
  if (!fits) return std::nullopt;
  return out;
}

}  // namespace brenk::rss::detail
