// src/ei_json/syntax_errors.cpp
// Turns RapidJSON's syntax errors into this reader's messages and positions.
// RapidJSON reports a code and the offset where it stopped; the message
// depends also on what the reader was doing there (reading a typed value or
// skipping an unknown member's value, inside an object or an array), which
// the reader's own state still tells.
#include <cctype>

#include <rapidjson/error/error.h>

#include "ei_json/detail/reader.h"
#include "ei_json/detail/text.h"

namespace brenk::ei_json::detail {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The last non-blank byte before `offset`, or 0.
char previous_token(std::string_view doc, size_t offset) {
  while (offset > 0) {
    char c = doc[--offset];
    if (!blank(c)) return c;
  }
  return 0;
}

// A digit right after a number that ended in 0 means a leading zero ("01"):
// any other number would have taken the digit in.
bool leading_zero(std::string_view doc, size_t offset) {
  return offset > 0 && offset < doc.size() && digit(doc[offset]) && doc[offset - 1] == '0';
}

}  // namespace

Error Reader::syntax_error(rapidjson::ParseErrorCode code, size_t offset) const {
  const size_t size = doc_.size();
  const bool eof = offset >= size;
  // Messages either point at the byte at `offset` (peek) or count only
  // what was consumed.
  auto at_byte = [&](std::string_view message) { return positioned(message, eof ? size : offset + 1); };
  auto at_end = [&](std::string_view message) { return positioned(message, size); };

  const bool skipping = !skip_.empty();
  const bool skipping_object = skipping && skip_.back() == '{';
  const bool skipping_array = skipping && skip_.back() == '[';
  const Frame* top = frames_.empty() ? nullptr : &frames_.back();
  const bool record_array_full = !skipping && top != nullptr && top->type == FrameType::RecordArray &&
                                 static_cast<uint32_t>(top->field) >= top->desc->positional_count;
  // A string that is an unknown member's value is skipped, not read.
  const bool skipped_string =
      skipping || (top != nullptr && top->type == FrameType::RecordObject && expect_value_ && top->field < 0);

  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
      return at_end("EOF while parsing a value");

    case rapidjson::kParseErrorDocumentRootNotSingular:
      return at_byte(leading_zero(doc_, offset) ? "invalid number" : "trailing characters");

    case rapidjson::kParseErrorObjectMissName: {
      bool after_comma = previous_token(doc_, offset) == ',';
      if (eof) return at_end(after_comma && !skipping_object ? "EOF while parsing a value" : "EOF while parsing an object");
      if (after_comma && !skipping_object && doc_[offset] == '}') return at_byte("trailing comma");
      return at_byte("key must be a string");
    }

    case rapidjson::kParseErrorObjectMissColon:
      if (eof) return at_end("EOF while parsing an object");
      return at_byte("expected `:`");

    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
      if (eof) return at_end("EOF while parsing an object");
      return at_byte(leading_zero(doc_, offset) ? "invalid number" : "expected `,` or `}`");

    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      if (eof) return at_end("EOF while parsing a list");
      if (leading_zero(doc_, offset)) return at_byte("invalid number");
      return at_byte(record_array_full ? "trailing characters" : "expected `,` or `]`");

    case rapidjson::kParseErrorValueInvalid: {
      size_t start = value_start();
      char first = start < size ? doc_[start] : 0;
      if (start < offset && (first == 't' || first == 'f' || first == 'n')) {
        return eof ? at_end("EOF while parsing a value") : at_byte("expected ident");
      }
      if (first == '-' && offset == start + 1) {
        return eof ? at_end("EOF while parsing a value") : at_byte("invalid number");
      }
      if (record_array_full) {
        if (!eof && doc_[offset] == ']') return at_byte("trailing comma");
        return at_byte("trailing characters");
      }
      if (eof) return at_end("EOF while parsing a value");
      if (doc_[offset] == ']' && previous_token(doc_, offset) == ',' && !skipping_array) return at_byte("trailing comma");
      return at_byte("expected value");
    }

    case rapidjson::kParseErrorStringMissQuotationMark:
      return at_end("EOF while parsing a string");

    case rapidjson::kParseErrorStringEscapeInvalid:
      if (!eof && doc_[offset] == '\\') {
        if (offset + 1 >= size) return at_end("EOF while parsing a string");
        return positioned("invalid escape", offset + 2);
      }
      // An unescaped control character: a string being read reports it
      // after taking it, a skipped one before.
      return positioned("control character (\\u0000-\\u001F) found while parsing a string",
                        skipped_string ? offset : offset + 1);

    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: {
      // `offset` is the backslash of the escape, or of the first half of a
      // surrogate pair when the second half is the bad one.
      size_t escape = offset;
      if (escape + 6 <= size && doc_[escape + 1] == 'u' && std::isxdigit(static_cast<unsigned char>(doc_[escape + 2])) &&
          std::isxdigit(static_cast<unsigned char>(doc_[escape + 3])) && std::isxdigit(static_cast<unsigned char>(doc_[escape + 4])) &&
          std::isxdigit(static_cast<unsigned char>(doc_[escape + 5])))
        escape += 6;
      if (escape + 6 > size) return at_end("EOF while parsing a string");
      return positioned("invalid escape", escape + 6);
    }

    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid: {
      size_t after = offset + 6;  // past the leading surrogate's escape
      if (after >= size) return at_end("EOF while parsing a string");
      if (doc_[after] != '\\') return positioned("unexpected end of hex escape", after + 1);
      if (after + 1 >= size) return at_end("EOF while parsing a string");
      if (doc_[after + 1] != 'u') return positioned("unexpected end of hex escape", after + 2);
      if (after + 6 > size) return at_end("EOF while parsing a string");
      return positioned("lone leading surrogate in hex escape", after + 6);
    }

    case rapidjson::kParseErrorNumberTooBig: {
      size_t end = offset;
      while (end < size && (digit(doc_[end]) || doc_[end] == '-' || doc_[end] == '+' || doc_[end] == '.' ||
                            doc_[end] == 'e' || doc_[end] == 'E'))
        ++end;
      return positioned("number out of range", end);
    }

    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent:
      if (eof) return at_end("EOF while parsing a value");
      return at_byte("invalid number");

    default:
      return at_byte("expected value");
  }
}

}  // namespace brenk::ei_json::detail
