// src/rss/detail/sanitizer.cpp
// The allow-list sanitiser of feed HTML. Its output is inserted as markup
// into the application's own page, next to the command bridge, so every
// choice here errs toward dropping: only HTML-namespace elements of the
// list survive, every text is escaped whatever its parsed parent was, and
// attribute values are always double-quoted and escaped.
#include "rss/detail/sanitizer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gumbo.h>
#include <sys/mman.h>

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
  std::size_t done = 0;  // text before this is written
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    std::size_t width = 1;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"':
        if (!attribute) continue;
        entity = "&quot;";
        break;
      case '\xC2':
        if (i + 1 >= text.size() || text[i + 1] != '\xA0') continue;
        entity = "&nbsp;";
        width = 2;
        break;
      default: continue;
    }
    out.append(text.substr(done, i - done));
    out.append(entity);
    i += width - 1;
    done = i + 1;
  }
  out.append(text.substr(done));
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

using NameSet = std::set<std::string, std::less<>>;

// What happens to an element of one tag, worked out once per call.
struct TagRule {
  enum Kind : std::uint8_t { Unwrap, Keep, Drop } kind = Unwrap;
  bool is_void = false;
  std::string_view name;               // as written back
  const NameSet* attributes = nullptr;  // besides the generic ones
};

TagRule rule_for(std::string_view name, const SanitizerConfig& config) {
  TagRule rule;
  if (config.clean_content_tags.contains(name)) {
    rule.kind = TagRule::Drop;
    return rule;
  }
  const auto allowed = config.tags.find(name);
  if (allowed == config.tags.end()) return rule;
  rule.kind = TagRule::Keep;
  rule.name = *allowed;
  rule.is_void = is_void(name);
  const auto per_tag = config.tag_attributes.find(name);
  if (per_tag != config.tag_attributes.end()) rule.attributes = &per_tag->second;
  return rule;
}

void write_start_tag(std::string& out, const TagRule& rule, const GumboElement& el, const SanitizerConfig& config) {
  const std::string_view name = rule.name;
  out += '<';
  out += name;
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    const auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
    const std::string_view attr_name = attr->name;
    const bool allowed = config.generic_attributes.contains(attr_name) ||
                         (rule.attributes != nullptr && rule.attributes->contains(attr_name));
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

// Gumbo's allocations for one parse: small blocks by size class with a
// free list each (the parser allocates and frees them by the thousand),
// carved from large chunks; bigger ones from malloc. Everything goes when
// the parse is done, so the tree needs no (recursive) walk to free it.
class ParseHeap {
 public:
  ParseHeap() = default;
  ParseHeap(const ParseHeap&) = delete;
  ParseHeap& operator=(const ParseHeap&) = delete;
  ~ParseHeap() {
    for (void* big : big_) std::free(big);
    for (void* mapped : mapped_) ::munmap(mapped, kMappedChunk);
  }

  static void* allocate(void* self, std::size_t size) { return static_cast<ParseHeap*>(self)->take(size); }
  static void release(void* self, void* ptr) {
    if (ptr != nullptr) static_cast<ParseHeap*>(self)->give(ptr);
  }

 private:
  // Blocks are 8-byte aligned, the most any of the parser's types needs;
  // on element-dense items a 16-byte header and classes would take a fifth
  // more memory, and fresh memory is what such a parse spends most on.
  static constexpr std::size_t kHeader = 8;
  static constexpr int kClasses = 70;
  // Below malloc's mmap threshold, so that chunks are reused from one parse
  // to the next instead of mapped and faulted in afresh.
  static constexpr std::size_t kChunk = 64 << 10;
  // An element-dense item needs a hundred times its size (some 400 bytes
  // per element). Past a few chunks, memory comes in mappings filled in
  // one call: page by page, the faults cost a third of such a parse.
  static constexpr std::size_t kSmallChunks = 16;
  static constexpr std::size_t kMappedChunk = 4 << 20;

  struct Free {
    Free* next;
  };

  // Classes 0..63 hold 8..512 bytes in steps of 8 (parser nodes and small
  // strings), 64..69 the powers of two up to 32 KiB.
  static int size_class(std::size_t bytes) {
    if (bytes <= 512) return static_cast<int>((bytes + 7) / 8) - 1;
    int cls = 64;
    while ((std::size_t{1024} << (cls - 64)) < bytes) ++cls;
    return cls;
  }
  static std::size_t class_bytes(int cls) {
    return cls < 64 ? static_cast<std::size_t>(cls + 1) * 8 : std::size_t{1024} << (cls - 64);
  }

  void* take(std::size_t size) {
    const std::size_t bytes = size + kHeader;
    const int cls = bytes > (std::size_t{32} << 10) ? kClasses : size_class(bytes);
    if (cls == kClasses) {
      auto* block = static_cast<unsigned char*>(std::malloc(bytes));
      if (block == nullptr) std::abort();
      big_.push_back(block);
      *reinterpret_cast<std::uint32_t*>(block) = kClasses;
      return block + kHeader;
    }
    unsigned char* block;
    if (free_[cls] != nullptr) {
      block = reinterpret_cast<unsigned char*>(free_[cls]);
      free_[cls] = free_[cls]->next;
    } else {
      const std::size_t need = class_bytes(cls);
      if (need > left_) new_chunk();
      block = next_;
      next_ += need;
      left_ -= need;
    }
    *reinterpret_cast<std::uint32_t*>(block) = static_cast<std::uint32_t>(cls);
    return block + kHeader;
  }

  void new_chunk() {
    if (chunks_.size() >= kSmallChunks) {
      void* mapped = ::mmap(nullptr, kMappedChunk, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE,
                            -1, 0);
      if (mapped != MAP_FAILED) {
        mapped_.push_back(mapped);
        next_ = static_cast<unsigned char*>(mapped);
        left_ = kMappedChunk;
        return;
      }
    }
    chunks_.push_back(std::unique_ptr<std::max_align_t[]>(new std::max_align_t[kChunk / sizeof(std::max_align_t)]));
    next_ = reinterpret_cast<unsigned char*>(chunks_.back().get());
    left_ = kChunk;
  }

  void give(void* ptr) {
    unsigned char* block = static_cast<unsigned char*>(ptr) - kHeader;
    const auto cls = *reinterpret_cast<std::uint32_t*>(block);
    if (cls >= kClasses) return;  // freed with the heap
    auto* node = reinterpret_cast<Free*>(block);
    node->next = free_[cls];
    free_[cls] = node;
  }

  std::vector<std::unique_ptr<std::max_align_t[]>> chunks_;
  std::vector<void*> big_;
  std::vector<void*> mapped_;
  std::array<Free*, kClasses> free_{};
  unsigned char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct Frame {
  const GumboVector* children;
  unsigned next = 0;
  std::string_view close;  // name of the end tag to write when done; empty for unwrapped elements
  bool drop_text = false;  // children of an iframe: never written
};

// Writes the fragment's nodes without recursion (nesting is bounded by the
// caller, but the walk keeps no native stack frame per level anyway).
// Returns false when the tree is deeper than kMaxNesting.
bool serialise(const GumboNode& root, const SanitizerConfig& config, std::string& out) {
  // The rule of each known tag, looked up the first time the tag is met.
  std::array<TagRule, GUMBO_TAG_LAST> rules;
  std::array<bool, GUMBO_TAG_LAST> looked_up{};
  auto known_rule = [&](GumboTag tag) -> const TagRule& {
    const auto k = static_cast<std::size_t>(tag);
    if (!looked_up[k]) {
      rules[k] = rule_for(gumbo_normalized_tagname(tag), config);
      looked_up[k] = true;
    }
    return rules[k];
  };
  std::vector<Frame> stack;
  stack.push_back(Frame{&root.v.element.children, 0, {}, false});
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next >= top.children->length) {
      if (!top.close.empty()) {
        out += "</";
        out += top.close;
        out += '>';
      }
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
        const TagRule rule =
            el.tag < GUMBO_TAG_UNKNOWN ? known_rule(el.tag) : rule_for(element_name(el), config);
        if (rule.kind == TagRule::Drop) break;
        Frame frame{&el.children, 0, {}, false};
        if (el.tag_namespace == GUMBO_NAMESPACE_HTML && rule.kind == TagRule::Keep) {
          const std::string_view name = rule.name;
          write_start_tag(out, rule, el, config);
          if (rule.is_void) break;
          frame.close = name;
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

const SanitizerConfig& feed_sanitizer() {
  static const SanitizerConfig config = build_feed_sanitizer();
  return config;
}

std::optional<std::string> sanitize_html(std::string_view html, const SanitizerConfig& config) {
  if (may_nest_deeper_than(html, kMaxNesting)) return std::nullopt;
  ParseHeap heap;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = &ParseHeap::allocate;
  options.deallocator = &ParseHeap::release;
  options.userdata = &heap;
  options.fragment_context = GUMBO_TAG_DIV;
  options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  std::string out;
  out.reserve(html.size());
  const bool fits = serialise(*output->root, config, out);
  // The heap frees the tree and everything else the parse allocated.
  if (!fits) return std::nullopt;
  return out;
}

}  // namespace brenk::rss::detail
