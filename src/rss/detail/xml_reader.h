// src/rss/detail/xml_reader.h
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace brenk::rss::detail {

enum class XmlEvent { Start, End, Empty, Text, CData, Comment, Decl, PI, DocType, Eof };

//! One piece of markup or text. `begin` and `end` are byte offsets of the
//! whole piece in the document, so the text between two tokens is a slice.
struct XmlToken {
  XmlEvent kind = XmlEvent::Eof;
  std::string_view name;  // Start, End, Empty: the qualified name as written
  std::size_t begin = 0;
  std::size_t end = 0;
};

//! A pull tokenizer for feed documents. It never resolves a reference (no
//! entity of a DOCTYPE is ever expanded, so neither entity bombs nor
//! external entities reach anything), reports empty-element tags as such,
//! checks every end tag against the open start tag, and keeps text exactly
//! as written. At the end of the document open elements are not an error:
//! a cut-off feed still yields what it completed. One document per reader;
//! any thread.
class XmlPullReader {
 public:
  explicit XmlPullReader(std::string_view doc) : doc_(doc) {}

  //! The next token; after an error the reader must not be used again. The
  //! error text is the reader's description of the fault, with its byte
  //! offset.
  Result<XmlToken> next();

 private:
  Result<XmlToken> markup();
  Result<XmlToken> start_tag(std::size_t begin);
  Result<XmlToken> end_tag(std::size_t begin);
  Result<XmlToken> until(std::size_t begin, std::size_t body, std::string_view terminator, XmlEvent kind,
                         std::string_view what);
  Result<XmlToken> doctype(std::size_t begin);

  std::string_view doc_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
};

}  // namespace brenk::rss::detail
