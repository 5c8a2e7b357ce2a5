// src/rss/detail/xml_reader.cpp
#include "rss/detail/xml_reader.h"

namespace brenk::rss::detail {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_start(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || u >= 0x80;
}

bool ends_name(char c) { return is_space(c) || c == '/' || c == '>'; }

}  // namespace

Result<XmlToken> XmlPullReader::next() {
  if (pos_ >= doc_.size()) return XmlToken{XmlEvent::Eof, {}, pos_, pos_};
  if (doc_[pos_] == '<') return markup();
  const std::size_t begin = pos_;
  const std::size_t lt = doc_.find('<', pos_);
  pos_ = lt == std::string_view::npos ? doc_.size() : lt;
  return XmlToken{XmlEvent::Text, {}, begin, pos_};
}

Result<XmlToken> XmlPullReader::markup() {
  const std::size_t begin = pos_;
  const std::string_view rest = doc_.substr(pos_);
  if (rest.starts_with("<!--")) return until(begin, begin + 4, "-->", XmlEvent::Comment, "a comment");
  if (rest.starts_with("<![CDATA[")) return until(begin, begin + 9, "]]>", XmlEvent::CData, "a CDATA section");
  if (rest.starts_with("<!DOCTYPE")) return doctype(begin);
  if (rest.starts_with("<?")) {
    const bool decl = rest.starts_with("<?xml") && rest.size() > 5 && (is_space(rest[5]) || rest[5] == '?');
    return until(begin, begin + 2, "?>", decl ? XmlEvent::Decl : XmlEvent::PI, "a processing instruction");
  }
  if (rest.starts_with("<!")) return fail("unknown markup declaration at byte {}", begin);
  if (rest.starts_with("</")) return end_tag(begin);
  return start_tag(begin);
}

Result<XmlToken> XmlPullReader::until(std::size_t begin, std::size_t body, std::string_view terminator,
                                      XmlEvent kind, std::string_view what) {
  const std::size_t close = doc_.find(terminator, body);
  if (close == std::string_view::npos) {
    pos_ = doc_.size();
    return fail("unexpected end of document inside {} starting at byte {}", what, begin);
  }
  pos_ = close + terminator.size();
  return XmlToken{kind, {}, begin, pos_};
}

Result<XmlToken> XmlPullReader::start_tag(std::size_t begin) {
  std::size_t i = begin + 1;
  if (i >= doc_.size()) return fail("unexpected end of document inside a tag starting at byte {}", begin);
  if (!is_name_start(doc_[i])) return fail("invalid character after '<' at byte {}", i);
  const std::size_t name_begin = i;
  while (i < doc_.size() && !ends_name(doc_[i])) ++i;
  const std::string_view name = doc_.substr(name_begin, i - name_begin);
  // The tag ends at the first '>' outside a quoted attribute value.
  char quote = 0;
  for (; i < doc_.size(); ++i) {
    const char c = doc_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return fail("'<' inside the tag <{}> at byte {}", name, i);
    } else if (c == '>') {
      break;
    }
  }
  if (i >= doc_.size()) {
    pos_ = doc_.size();
    return fail("unexpected end of document inside the tag <{}> starting at byte {}", name, begin);
  }
  pos_ = i + 1;
  if (doc_[i - 1] == '/' && i - 1 >= name_begin + name.size()) {
    return XmlToken{XmlEvent::Empty, name, begin, pos_};
  }
  open_.push_back(name);
  return XmlToken{XmlEvent::Start, name, begin, pos_};
}

Result<XmlToken> XmlPullReader::end_tag(std::size_t begin) {
  std::size_t i = begin + 2;
  const std::size_t name_begin = i;
  while (i < doc_.size() && !ends_name(doc_[i]) && doc_[i] != '<') ++i;
  const std::string_view name = doc_.substr(name_begin, i - name_begin);
  while (i < doc_.size() && is_space(doc_[i])) ++i;
  if (i >= doc_.size()) {
    pos_ = doc_.size();
    return fail("unexpected end of document inside the end tag </{}> starting at byte {}", name, begin);
  }
  if (doc_[i] != '>' || name.empty()) return fail("malformed end tag at byte {}", begin);
  if (open_.empty()) return fail("end tag </{}> at byte {} has no open start tag", name, begin);
  if (open_.back() != name) {
    return fail("end tag </{}> at byte {} does not match the open start tag <{}>", name, begin, open_.back());
  }
  open_.pop_back();
  pos_ = i + 1;
  return XmlToken{XmlEvent::End, name, begin, pos_};
}

// The internal subset may hold '>' inside quoted literals, comments and
// declarations; the DOCTYPE ends at the first '>' outside all of them.
Result<XmlToken> XmlPullReader::doctype(std::size_t begin) {
  std::size_t i = begin + 9;
  int bracket = 0;
  char quote = 0;
  while (i < doc_.size()) {
    const char c = doc_[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (bracket > 0 && doc_.substr(i).starts_with("<!--")) {
      const std::size_t close = doc_.find("-->", i + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    } else if (c == '[') {
      ++bracket;
    } else if (c == ']') {
      if (bracket == 0) return fail("unexpected ']' in the document type at byte {}", i);
      --bracket;
    } else if (c == '>' && bracket == 0) {
      pos_ = i + 1;
      return XmlToken{XmlEvent::DocType, {}, begin, pos_};
    }
    ++i;
  }
  pos_ = doc_.size();
  return fail("unexpected end of document inside the document type starting at byte {}", begin);
}

}  // namespace brenk::rss::detail
