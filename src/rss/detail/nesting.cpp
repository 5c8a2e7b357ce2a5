// src/rss/detail/nesting.cpp
// A linear estimate of how deep the HTML tree builder nests a fragment.
// The parser spends time proportional to the depth on every tag (its scope
// checks walk the stack of open elements), so a megabyte of unclosed tags
// costs it minutes; this pass decides before parsing. Wherever the real
// rules are too involved to follow (the adoption agency, markers, forms,
// select and ruby contents), it keeps more elements open than the parser
// would, never fewer.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "rss/detail/sanitizer.h"

namespace brenk::rss::detail {
namespace {

// Jumps from one '<' to the next, keeping a stack of open elements, and stops at the first tag
// that lifts the estimate over the limit. Names become small ids with flags; start tags push and
// pop by these flags, end tags pop. Lists of stack positions, per name and per element group,
// change together with the stack, so a scope question is mostly answered from the end of a list
// instead of by a walk. Formatting elements are also counted apart from the stack, because they
// can outlive their entry there.
enum Flag : std::uint32_t {
  kSpecial = 1u << 0,     // the HTML standard's "special" category
  kBoundary = 1u << 1,    // ends a default (and button) scope
  kVoid = 1u << 2,
  kFormatting = 1u << 3,  // kept in the list of active formatting elements
  kImplied = 1u << 4,     // closed implicitly by table-part end tags
  kLiExempt = 1u << 5,    // address, div, p: do not stop the list-item walk
  kClosesP = 1u << 6,     // start tag closes an open p in button scope
  kRawText = 1u << 7,     // content up to the end tag is text (HTML context)
  kScript = 1u << 8,
  kPlaintext = 1u << 9,
  kBreakout = 1u << 10,   // leaves foreign content
  kForeignRoot = 1u << 11,
  kIntegration = 1u << 12,  // children are HTML again (in foreign content)
  kHeading = 1u << 13,
  kList = 1u << 14,       // ol, ul: end a list-item scope
  kIgnored = 1u << 15,    // never opened in a div fragment (html, body, head, frameset, frame)
};

struct NameInfo {
  std::string_view name;
  std::uint32_t flags;
};

constexpr std::uint32_t kBlock = kSpecial | kClosesP;

// A name that is not listed, such as span, has no flags from this table and is handled as an
// ordinary element that its end tag closes.
constexpr NameInfo kNames[] = {
    {"a", kFormatting}, {"address", kBlock | kLiExempt}, {"applet", kSpecial | kBoundary},
    {"area", kSpecial | kVoid}, {"article", kBlock}, {"aside", kBlock}, {"b", kFormatting},
    {"base", kSpecial | kVoid}, {"basefont", kSpecial | kVoid}, {"bgsound", kSpecial | kVoid}, {"big", kFormatting},
    {"blockquote", kBlock}, {"body", kSpecial | kIgnored}, {"br", kSpecial | kVoid}, {"button", kSpecial | kBoundary},
    {"caption", kSpecial | kBoundary | kImplied}, {"center", kBlock}, {"code", kFormatting},
    {"col", kSpecial | kVoid}, {"colgroup", kSpecial | kImplied}, {"dd", kSpecial | kImplied},
    {"details", kBlock}, {"dialog", kBlock}, {"dir", kBlock}, {"div", kBlock | kLiExempt}, {"dl", kBlock},
    {"dt", kSpecial | kImplied}, {"em", kFormatting}, {"embed", kSpecial | kVoid}, {"fieldset", kBlock},
    {"figcaption", kBlock}, {"figure", kBlock}, {"font", kFormatting}, {"footer", kBlock}, {"form", kBlock},
    {"frame", kSpecial | kVoid | kIgnored}, {"frameset", kSpecial | kIgnored}, {"h1", kBlock | kHeading},
    {"h2", kBlock | kHeading}, {"h3", kBlock | kHeading}, {"h4", kBlock | kHeading}, {"h5", kBlock | kHeading},
    {"h6", kBlock | kHeading}, {"head", kSpecial | kIgnored}, {"header", kBlock}, {"hgroup", kBlock},
    {"hr", kSpecial | kVoid}, {"html", kSpecial | kBoundary | kIgnored}, {"i", kFormatting},
    {"iframe", kSpecial | kRawText}, {"image", kSpecial | kVoid}, {"img", kSpecial | kVoid},
    {"input", kSpecial | kVoid}, {"keygen", kSpecial | kVoid}, {"li", kSpecial | kImplied},
    {"link", kSpecial | kVoid}, {"listing", kBlock}, {"main", kBlock}, {"marquee", kSpecial | kBoundary},
    {"math", kForeignRoot}, {"menu", kBlock}, {"meta", kSpecial | kVoid}, {"nav", kBlock}, {"nobr", kFormatting},
    {"noembed", kSpecial | kRawText}, {"noframes", kSpecial | kRawText}, {"noscript", kSpecial},
    {"object", kSpecial | kBoundary}, {"ol", kBlock | kList}, {"option", kImplied}, {"p", kBlock | kLiExempt | kImplied},
    {"param", kSpecial | kVoid}, {"plaintext", kSpecial | kPlaintext}, {"pre", kBlock}, {"s", kFormatting},
    {"script", kSpecial | kScript}, {"search", kBlock}, {"section", kBlock}, {"select", kSpecial},
    {"small", kFormatting}, {"source", kSpecial | kVoid}, {"strike", kFormatting}, {"strong", kFormatting},
    {"style", kSpecial | kRawText}, {"summary", kBlock}, {"svg", kForeignRoot}, {"table", kSpecial | kBoundary},
    {"tbody", kSpecial | kImplied}, {"td", kSpecial | kBoundary | kImplied}, {"template", kSpecial | kBoundary},
    {"textarea", kSpecial | kRawText}, {"tfoot", kSpecial | kImplied}, {"th", kSpecial | kBoundary | kImplied},
    {"thead", kSpecial | kImplied}, {"title", kSpecial | kRawText}, {"tr", kSpecial | kImplied},
    {"track", kSpecial | kVoid}, {"tt", kFormatting}, {"u", kFormatting}, {"ul", kBlock | kList},
    {"wbr", kSpecial | kVoid}, {"xmp", kSpecial | kRawText},
};

// Names that only matter inside foreign content.
constexpr std::string_view kBreakoutNames[] = {
    "b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl", "dt", "em", "embed", "h1", "h2",
    "h3", "h4", "h5", "h6", "head", "hr", "i", "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre",
    "ruby", "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u", "ul", "var"};
// Written in lower case, even foreignobject, because read_tag lowers tag names before they are
// compared.
constexpr std::string_view kIntegrationNames[] = {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext"};

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Only the text is lowered, so prefix must already be in lower case.
bool istarts_with(std::string_view s, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > s.size()) return false;
  for (std::size_t k = 0; k < prefix.size(); ++k) {
    if (lower(s[at + k]) != prefix[k]) return false;
  }
  return true;
}

// Set end before calling read_tag, which uses it to find where the name starts. text points into
// the scanned input and is valid only as long as that is.
struct Tag {
  bool end = false;
  bool self_closing = false;
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::string_view text;  // the tag as written
};

class Scan {
 public:
  // Interning p first gives p_id_ a valid index before the first tag is read.
  Scan(std::string_view html, std::size_t limit) : s_(html), limit_(limit) { p_id_ = intern("p"); }

  bool too_deep() {
    while (pos_ < s_.size()) {
      const std::size_t lt = s_.find('<', pos_);
      if (lt == std::string_view::npos) break;
      pos_ = lt;
      // False means the input ran out inside a construct, so no further tag can follow.
      if (!markup()) break;
      // Tested after each piece of markup, so the stack cannot grow far past the limit on hostile
      // lengths of input.
      if (depth() > limit_) return true;
    }
    return false;
  }

 private:
  // Flags are kept per entry because they depend on the context: title is raw text in HTML but an
  // integration point inside svg, while both share one id.
  struct Entry {
    int id;
    std::uint32_t flags;
    bool foreign;
  };

  // A formatting element counts once on the stack and once as reopenable, so a single open b gives
  // 1 + 1 + 1 = 3.
  std::size_t depth() const { return stack_.size() + formatting_ + 1; }

  int intern(const std::string& name) {
    // The new id is the current size of flags_. flags_ and positions_ must therefore grow
    // together, as both are indexed by id.
    auto [it, inserted] = ids_.try_emplace(name, static_cast<int>(flags_.size()));
    if (inserted) {
      std::uint32_t flags = 0;
      for (const auto& info : kNames) {
        if (info.name == name) flags = info.flags;
      }
      for (auto b : kBreakoutNames) {
        if (b == name) flags |= kBreakout;
      }
      flags_.push_back(flags);
      positions_.emplace_back();
    }
    return it->second;
  }
  int id_of(std::string_view name) {
    auto it = ids_.find(std::string(name));
    // Unlike intern, this adds nothing; -1 means the name has not been seen, and nearest() accepts
    // it.
    return it == ids_.end() ? -1 : it->second;
  }

  // Index of the nearest open element with this id, or -1.
  int nearest(int id) const {
    if (id < 0 || positions_[static_cast<std::size_t>(id)].empty()) return -1;
    return positions_[static_cast<std::size_t>(id)].back();
  }
  int nearest(std::initializer_list<std::string_view> names) {
    int best = -1;
    // A higher index is deeper in the stack, so the maximum is the innermost element of the group.
    for (auto name : names) best = std::max(best, nearest(id_of(name)));
    return best;
  }
  // Stack changes must go through push and pop_to, which keep positions_ and near_ in step with
  // it. A direct change to stack_ would leave indexes that point at the wrong element.
  void push(int id, std::uint32_t flags, bool foreign) {
    const int index = static_cast<int>(stack_.size());
    stack_.push_back(Entry{id, flags, foreign});
    positions_[static_cast<std::size_t>(id)].push_back(index);
    for (std::size_t k = 0; k < kTracked.size(); ++k) {
      if (matches(k, stack_.back())) near_[k].push_back(index);
    }
  }
  // Removes the element at index and everything above it, so index is the stack size afterwards.
  void pop_to(int index) {
    while (static_cast<int>(stack_.size()) > index && !stack_.empty()) {
      const Entry& e = stack_.back();
      positions_[static_cast<std::size_t>(e.id)].pop_back();
      for (std::size_t k = 0; k < kTracked.size(); ++k) {
        // Indexes in a list ascend, so if the top element belongs to this group, its index is the
        // last one.
        if (!near_[k].empty() && near_[k].back() == static_cast<int>(stack_.size()) - 1) near_[k].pop_back();
      }
      stack_.pop_back();
    }
  }

  // The element groups whose nearest open member is asked for.
  static constexpr std::array<std::uint32_t, 6> kTracked = {kSpecial, kBoundary, kBoundary | kList,
                                                           kSpecial | kLiExempt, kForeignRoot | kIntegration,
                                                           kImplied};
  // Decides which elements enter near_[k]; the accessors below use the same numbers. Cases 3 and 5
  // ask for a flag to be absent, which a plain mask test could not express. kTracked itself
  // supplies the number of groups.
  bool matches(std::size_t k, const Entry& e) const {
    switch (k) {
      case 0: return (e.flags & kSpecial) != 0;
      case 1: return (e.flags & kBoundary) != 0;
      case 2: return (e.flags & (kBoundary | kList)) != 0;
      case 3: return (e.flags & kSpecial) != 0 && (e.flags & kLiExempt) == 0;  // stops the list-item walk
      case 4: return (e.flags & (kForeignRoot | kIntegration)) != 0;
      case 5: return (e.flags & kImplied) == 0;  // not implied: blocks table-part end tags
    }
    return false;
  }
  int nearest_special() const { return near_[0].empty() ? -1 : near_[0].back(); }
  int nearest_boundary() const { return near_[1].empty() ? -1 : near_[1].back(); }
  int nearest_list_boundary() const { return near_[2].empty() ? -1 : near_[2].back(); }
  int nearest_li_stop() const { return near_[3].empty() ? -1 : near_[3].back(); }
  int nearest_not_implied() const { return near_[5].empty() ? -1 : near_[5].back(); }
  bool in_foreign() const {
    if (near_[4].empty()) return false;
    // The innermost root or integration point decides: inside svg content is foreign, inside a
    // foreignobject in that svg it is HTML again.
    return (stack_[static_cast<std::size_t>(near_[4].back())].flags & kForeignRoot) != 0;
  }
  int nearest_html() const {
    for (int k = static_cast<int>(stack_.size()) - 1; k >= 0; --k) {
      if (!stack_[static_cast<std::size_t>(k)].foreign) return k;
      // Foreign runs are short in practice; bound the walk all the same.
      if (static_cast<int>(stack_.size()) - k > static_cast<int>(limit_)) return k;
    }
    return -1;
  }

  // Closes an open p the way a block start tag does.
  void close_p_in_button_scope() {
    const int p = nearest(p_id_);
    // A boundary above the p shields it: with p at 0 and button at 1, a div leaves the p open.
    // Without the button, the p is popped.
    if (p >= 0 && nearest_boundary() < p) pop_to(p);
  }

  bool markup();
  bool read_tag(Tag& tag);
  void start_tag(Tag& tag);
  void end_tag(const Tag& tag);
  bool skip_raw_text(std::string_view name, bool script);
  bool skip_past(std::string_view terminator, std::size_t from) {
    const std::size_t at = s_.find(terminator, from);
    // pos_ stays put on failure; callers return false from markup(), which ends the scan.
    if (at == std::string_view::npos) return false;
    pos_ = at + terminator.size();
    return true;
  }

  std::string_view s_;
  std::size_t limit_;
  std::size_t pos_ = 0;
  std::vector<Entry> stack_;
  std::unordered_map<std::string, int> ids_;
  std::vector<std::uint32_t> flags_;
  // For each id, the stack indexes of its open elements in ascending order.
  std::vector<std::vector<int>> positions_;
  std::array<std::vector<int>, kTracked.size()> near_;
  // Formatting elements that may be reopened later (at most three alike).
  std::size_t formatting_ = 0;
  int p_id_ = -1;  // looked up for every block start tag
  // Keyed by the whole tag as written, so the same name with other attributes is counted
  // separately.
  std::unordered_map<std::string, int> formatting_alike_;
  // For each name, the keys of its start tags in order, so that an end tag can give back the
  // latest one.
  std::unordered_map<std::string, std::vector<std::string>> formatting_by_name_;
};

// Reads the tag at pos_ ('<' then a letter, or "</" then a letter) by the
// tokenizer's tag states. Returns false at the end of the input.
bool Scan::read_tag(Tag& tag) {
  const std::size_t begin = pos_;
  std::size_t i = pos_ + (tag.end ? 2 : 1);
  while (i < s_.size() && !is_ws(s_[i]) && s_[i] != '/' && s_[i] != '>') tag.name.push_back(lower(s_[i++]));
  for (;;) {
    while (i < s_.size() && (is_ws(s_[i]) || s_[i] == '/')) {
      // Only a slash directly before '>' marks the tag; other slashes are skipped like white
      // space.
      if (s_[i] == '/' && i + 1 < s_.size() && s_[i + 1] == '>') tag.self_closing = true;
      ++i;
    }
    if (i >= s_.size()) return false;
    if (s_[i] == '>') break;
    tag.self_closing = false;
    // The first character is taken whatever it is, even '=', so the loop moves forward on
    // malformed tags too.
    std::string name(1, lower(s_[i++]));
    while (i < s_.size() && !is_ws(s_[i]) && s_[i] != '/' && s_[i] != '>' && s_[i] != '=') name.push_back(lower(s_[i++]));
    while (i < s_.size() && is_ws(s_[i])) ++i;
    std::string value;
    if (i < s_.size() && s_[i] == '=') {
      ++i;
      while (i < s_.size() && is_ws(s_[i])) ++i;
      if (i < s_.size() && (s_[i] == '"' || s_[i] == '\'')) {
        // A quoted value may contain '>', so only the matching quote ends it. If that is missing,
        // the tag swallows the rest of the input.
        const std::size_t close = s_.find(s_[i], i + 1);
        if (close == std::string_view::npos) return false;
        value = std::string(s_.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        while (i < s_.size() && !is_ws(s_[i]) && s_[i] != '>') value.push_back(s_[i++]);
      }
    }
    tag.attributes.emplace_back(std::move(name), std::move(value));
  }
  // Moved only when the tag is complete.
  pos_ = i + 1;
  tag.text = s_.substr(begin, pos_ - begin);
  return true;
}

bool Scan::markup() {
  const std::size_t at = pos_;
  const char next = at + 1 < s_.size() ? s_[at + 1] : '\0';
  if (s_.substr(at).starts_with("<!--")) {
    // "<!-->" and "<!--->" end at once.
    if (s_.substr(at + 4).starts_with(">")) return pos_ = at + 5, true;
    if (s_.substr(at + 4).starts_with("->")) return pos_ = at + 6, true;
    for (std::size_t i = at + 4; i < s_.size(); ++i) {
      // The search starts right after the opening, and both endings that HTML accepts are
      // recognised.
      if (s_.substr(i).starts_with("-->")) return pos_ = i + 3, true;
      if (s_.substr(i).starts_with("--!>")) return pos_ = i + 4, true;
    }
    return false;
  }
  if (next == '!' || next == '?') {
    // CDATA sections exist only in foreign content; there a '>' inside one does not end it. In
    // HTML the same text ends at the first '>'.
    if (in_foreign() && s_.substr(at).starts_with("<![CDATA[")) return skip_past("]]>", at + 9);
    return skip_past(">", at + 2);
  }
  if (next == '/') {
    const char after = at + 2 < s_.size() ? s_[at + 2] : '\0';
    if (after == '>') return pos_ = at + 3, true;
    // "</" before a character that is not a letter is a bogus comment up to the next '>', not an
    // end tag.
    if (!is_alpha(after)) return at + 2 < s_.size() && skip_past(">", at + 2);
    Tag tag;
    tag.end = true;
    if (!read_tag(tag)) return false;
    end_tag(tag);
    return true;
  }
  if (!is_alpha(next)) {
    // A '<' that starts no markup is text. Stepping over it keeps too_deep from finding the same
    // one again.
    pos_ = at + 1;
    return true;
  }
  Tag tag;
  if (!read_tag(tag)) return false;
  start_tag(tag);
  return true;
}

void Scan::start_tag(Tag& tag) {
  const std::string_view name = tag.name;  // compared by length first
  int id = intern(tag.name);
  std::uint32_t flags = flags_[static_cast<std::size_t>(id)];
  // Foreign content has its own rules and comes first. A breakout tag pops foreign roots until
  // HTML is current and then continues below as an HTML tag; other tags are pushed here and
  // return.
  if (in_foreign()) {
    bool breakout = (flags & kBreakout) != 0;
    if (name == "font") {
      // font breaks out only with one of these three attributes; without them it stays a foreign
      // element.
      for (const auto& [attribute, value] : tag.attributes) {
        if (attribute == "color" || attribute == "face" || attribute == "size") breakout = true;
      }
    }
    if (!breakout) {
      // Replaces the HTML flags, so a name like style or br is an ordinary element here, neither
      // raw text nor void.
      std::uint32_t foreign_flags = 0;
      for (auto n : kIntegrationNames) {
        if (n == name) foreign_flags = kIntegration | kSpecial | kBoundary;
      }
      if (name == "annotation-xml") {
        foreign_flags = kSpecial | kBoundary;
        for (const auto& [attribute, value] : tag.attributes) {
          std::string v;
          for (char c : value) v.push_back(lower(c));
          // This element holds HTML only for these two encodings; otherwise its children stay
          // foreign.
          if (attribute == "encoding" && (v == "text/html" || v == "application/xhtml+xml")) foreign_flags |= kIntegration;
        }
      }
      if (name == "svg" || name == "math") foreign_flags = kForeignRoot;
      // The closing slash counts for foreign elements. For HTML elements it is ignored, and kVoid
      // decides.
      if (!tag.self_closing) push(id, foreign_flags, true);
      return;
    }
    while (in_foreign()) pop_to(near_[4].back());
  }
  if ((flags & kIgnored) != 0) return;
  if ((flags & kClosesP) != 0) close_p_in_button_scope();
  if (name == "li") {
    const int li = nearest(id);
    // An li is itself a stop, hence <=. With ul 0, li 1, div 2 the nearest stop is 1, as div is
    // exempt, and the li closes. With ul 0, li 1, ul 2 the stop is 2, and the outer li stays open.
    if (li >= 0 && nearest_li_stop() <= li) pop_to(li);
  } else if (name == "dd" || name == "dt") {
    // dd and dt close each other, so the nearer of the two is taken.
    const int item = nearest({"dd", "dt"});
    if (item >= 0 && nearest_li_stop() <= item) pop_to(item);
  } else if ((flags & kHeading) != 0) {
    // A heading closes another only when that one is the current element, not when something is
    // open inside it.
    if (!stack_.empty() && (stack_.back().flags & kHeading) != 0) pop_to(static_cast<int>(stack_.size()) - 1);
  } else if (name == "option" || name == "optgroup") {
    if (!stack_.empty() && stack_.back().id == id_of("option")) pop_to(static_cast<int>(stack_.size()) - 1);
  } else if (name == "td" || name == "th" || name == "tr" || name == "tbody" ||
             name == "thead" || name == "tfoot") {
    // A new cell, row or row group closes the open one of the same table.
    const int same = name == "td" || name == "th" ? nearest({"td", "th"})
                     : name == "tr"                   ? nearest({"tr"})
                                                          : nearest({"tbody", "thead", "tfoot"});
    const int table = nearest({"table", "template"});
    // Only a part of the innermost table may close. With table 0 and td 3, a new td pops to 3;
    // with a nested table at 4, same is 3 and the outer cell stays. A template nearer than the
    // table blocks it too.
    if (same > table && table >= 0 && stack_[static_cast<std::size_t>(table)].id == id_of("table")) pop_to(same);
  }
  if ((flags & kPlaintext) != 0) {
    // Nothing after this tag is markup, so the scan ends, but the element is still pushed and
    // counted in the depth test.
    pos_ = s_.size();
    push(id, flags, false);
    return;
  }
  if ((flags & (kRawText | kScript)) != 0) {
    // Without an end tag the rest of the input is text. Raw-text elements are not pushed, since
    // they hold no elements.
    if (!skip_raw_text(tag.name, (flags & kScript) != 0)) pos_ = s_.size();
    return;
  }
  if (name == "svg" || name == "math") {
    if (!tag.self_closing) push(id, flags, true);
    return;
  }
  if ((flags & kVoid) != 0) return;
  push(id, flags, false);
  if (name == "table") {
    // The row group and row that the parser inserts for the first cell.
    push(intern("#tbody"), kSpecial | kImplied, false);
    // Tag names start with a letter, so no tag in the input can match a '#' name. These entries
    // leave when an element below them is popped.
    push(intern("#tr"), kSpecial | kImplied, false);
  }
  if ((flags & kFormatting) != 0) {
    int& alike = formatting_alike_[std::string(tag.text)];
    // The first three identical tags raise the total; a fourth only raises alike to 4. end_tag
    // undoes this in the same way.
    if (alike++ < 3) ++formatting_;
    formatting_by_name_[tag.name].emplace_back(tag.text);
  }
}

void Scan::end_tag(const Tag& tag) {
  const std::string_view name = tag.name;
  const int id = id_of(tag.name);
  if (in_foreign()) {
    const int k = nearest(id);
    // The match must lie above the nearest HTML element, within the current foreign run. Otherwise
    // the HTML rules below apply.
    if (k >= 0 && k > nearest_html()) {
      pop_to(k);
      return;
    }
  }
  // Must come before flags_ is indexed. An end tag for a name not seen so far closes nothing.
  if (id < 0) return;
  const std::uint32_t flags = flags_[static_cast<std::size_t>(id)];
  const int k = nearest(id);
  // Done before the check for an open element, because closing a p pops a b inside it but leaves
  // that b reopenable; its late end tag still has to lower the count.
  if ((flags & kFormatting) != 0) {
    auto& keys = formatting_by_name_[tag.name];
    if (!keys.empty()) {
      int& alike = formatting_alike_[keys.back()];
      // Mirrors start_tag: going from 4 to 3 leaves the total alone, and from 3 to 2 lowers it.
      if (alike-- <= 3 && formatting_ > 0) --formatting_;
      keys.pop_back();
    }
  }
  if (k < 0) {
    if ((flags & kHeading) != 0) {
      int heading = -1;
      // The end tag of one heading level closes an open heading of another, so an h2 end tag can
      // close an h1.
      for (auto h : {"h1", "h2", "h3", "h4", "h5", "h6"}) heading = std::max(heading, nearest(id_of(h)));
      if (heading >= 0 && nearest_boundary() <= heading) pop_to(heading);
    }
    return;
  }
  // These end tags pop nothing; an open form stays counted.
  if (name == "form" || name == "body" || name == "html" || name == "br") return;
  if (name == "table") {
    // A template opened inside the table shields it from this end tag.
    if (nearest({"template"}) < k) pop_to(k);
  } else if (name == "td" || name == "th" || name == "tr" || name == "tbody" ||
             name == "thead" || name == "tfoot" || name == "caption" || name == "colgroup") {
    const int table = nearest({"table"});
    // Closes only if everything above the element is implied. With table 0 and td 3, a p at 4 is
    // closed along with the cell; a div at 4 keeps the td counted as open.
    if (table >= 0 && table < k && nearest_not_implied() < k) pop_to(k);
  } else if (name == "li") {
    // An inner ol or ul is a boundary, so an li end tag inside it does not reach the outer item.
    if (nearest_list_boundary() < k) pop_to(k);
  } else if ((flags & kHeading) != 0) {
    int heading = -1;
    for (auto h : {"h1", "h2", "h3", "h4", "h5", "h6"}) heading = std::max(heading, nearest(id_of(h)));
    // Pops to the nearest heading of whatever level, which may lie above the one named.
    if (nearest_boundary() <= heading) pop_to(heading);
  } else if ((flags & kClosesP) != 0 || name == "dd" || name == "dt" || name == "applet" ||
             name == "marquee" || name == "object" || name == "template") {
    // Closed when in scope, whatever is open above them.
    if (nearest_boundary() <= k) pop_to(k);
  } else {
    // Any other end tag: closes the element when nothing special is open
    // above it (for formatting elements the adoption agency may do less;
    // counted as open).
    if (nearest_special() < k) pop_to(k);
  }
}

// Moves past the content of a raw-text element and its end tag. Script
// content follows the tokenizer's escape states, where "<!--" and a nested
// "<script" hide the first "</script>".
bool Scan::skip_raw_text(std::string_view name, bool script) {
  auto end_tag_at = [&](std::size_t i) {
    if (!(s_[i] == '<' && i + 1 < s_.size() && s_[i + 1] == '/' && istarts_with(s_, i + 2, name))) return false;
    const std::size_t after = i + 2 + name.size();
    // The name must end here, so a longer name that merely begins with it does not close the
    // element.
    return after < s_.size() && (is_ws(s_[after]) || s_[after] == '/' || s_[after] == '>');
  };
  auto script_start_at = [&](std::size_t i) {
    if (!(s_[i] == '<' && istarts_with(s_, i + 1, "script"))) return false;
    // One for the '<' and six for the letters of "script".
    const std::size_t after = i + 7;
    return after < s_.size() && (is_ws(s_[after]) || s_[after] == '/' || s_[after] == '>');
  };
  enum { Data, Escaped, DoubleEscaped } state = Data;
  for (std::size_t i = pos_; i < s_.size(); ++i) {
    // The sequences looked for below start with one of these two characters.
    if (s_[i] != '<' && s_[i] != '-') continue;
    if (!script) {
      if (end_tag_at(i)) {
        // read_tag starts at pos_, so it is moved to the end tag first; reading it whole also
        // passes over attributes on it.
        pos_ = i;
        Tag tag;
        tag.end = true;
        if (!read_tag(tag)) return false;
        return true;
      }
      continue;
    }
    if (state == Data) {
      if (s_.substr(i).starts_with("<!--")) {
        state = Escaped;
        // With the loop's own step, the next position is the first dash, so the "-->" within
        // "<!-->" is seen.
        i += 1;  // the dashes may also close it ("<!-->")
      } else if (end_tag_at(i)) {
        pos_ = i;
        Tag tag;
        tag.end = true;
        return read_tag(tag);
      }
    } else if (s_.substr(i).starts_with("-->")) {
      state = Data;
      // With the loop's own step, this passes the three characters of "-->".
      i += 2;
    } else if (end_tag_at(i)) {
      if (state == Escaped) {
        pos_ = i;
        Tag tag;
        tag.end = true;
        return read_tag(tag);
      }
      // In the double-escaped state the end tag belongs to the nested script, so it only leads
      // back one level and the scan goes on.
      state = Escaped;
    } else if (state == Escaped && script_start_at(i)) {
      state = DoubleEscaped;
    }
  }
  return false;
}

}  // namespace

// Input without a tag gives false even for limit 0, because the depth is tested only after markup.
bool may_nest_deeper_than(std::string_view html, std::size_t limit) { return Scan(html, limit).too_deep(); }

}  // namespace brenk::rss::detail
