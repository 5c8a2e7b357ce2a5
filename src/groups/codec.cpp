// src/groups/codec.cpp
// The export text: compact JSON of the export document in Base64, and the
// strict readers of both layers. The document reader reports faults with
// the JSON reader's wording and the line and column where it stopped, as
// the front end shows them to a user who pasted a damaged text.
#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/args.h"
#include "groups/detail/codec.h"
#include "support/utf8.h"

namespace brenk::groups::detail {
namespace {

// Two independent layers, Base64 over bytes and JSON over the payload; neither calls the other, so
// a caller runs write_export_payload then base64_encode, and base64_decode then
// read_export_payload on the way back. Reading goes through PayloadReader, one cursor that moves
// forward over the document. Its read methods consume a value and leave the cursor just behind it,
// and the first fault ends the whole read with the position derived from that cursor. Where the
// kind of a value is open, skip_value first finds its extent and checks its grammar, then the
// general JSON parser turns that slice into a value.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet: 'a' gives 26 and '0' gives 52. Everything else gives -1, including
// '=', blanks and line breaks, so padding has to be split off before symbols are decoded.
int symbol_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes becomes four symbols: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Each byte goes through unsigned char first; a negative char would otherwise be sign-extended
    // and set the bits of its neighbours.
    const uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    // "Man" is 0x4D616E, which splits into 19, 22, 5 and 46 and so becomes "TWFu".
    for (int shift : {18, 12, 6, 0}) out += kAlphabet[(n >> shift) & 63];
  }
  const size_t rest = bytes.size() - i;
  // One or two bytes are left. The missing bits stay zero and '=' fills the group: "M" becomes
  // "TQ==" and "Ma" becomes "TWE=".
  if (rest > 0) {
    uint32_t n = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Decodes padded Base64 and gives an empty string for an empty text. Symbols and padding are
// checked before any output is built, so the decoding loop can rely on symbol_value never being
// -1.
Result<std::string> base64_decode(std::string_view text) {
  // Symbols first, then at most two '=' that complete the last group.
  size_t symbols = 0;
  while (symbols < text.size() && text[symbols] != '=') {
    const auto c = static_cast<unsigned char>(text[symbols]);
    if (symbol_value(c) < 0) return fail("Invalid symbol {}, offset {}.", c, symbols);
    ++symbols;
  }
  for (size_t i = symbols; i < text.size(); ++i) {
    // The fault is reported at the first '=' wherever the offending byte is: "TQ=x" gives symbol
    // 61 at offset 2.
    if (text[i] != '=' || i - symbols >= 2) {
      return fail("Invalid symbol {}, offset {}.", static_cast<unsigned char>(text[symbols]), symbols);
    }
  }
  const size_t leftover = symbols % 4;
  // A lone symbol carries six bits, too few for a byte, so no padding could complete it.
  if (leftover == 1) return fail("Invalid input length: {}", symbols);
  const size_t padding = text.size() - symbols;
  // Two leftover symbols need two '=', three need one, and a full last group takes none. "TQ="
  // fails because 2 + 1 is not 4.
  if ((leftover == 0 && padding != 0) || (leftover != 0 && leftover + padding != 4)) return fail("Invalid padding");

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < symbols; ++i) {
    // acc is never cleared: old bits shift out at the top, and only the low `bits` bits still
    // count. There are at most 12 of them before a byte is taken out.
    acc = (acc << 6) | static_cast<uint32_t>(symbol_value(static_cast<unsigned char>(text[i])));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xff);
    }
  }
  // A canonical text leaves no set bit unused in its last symbol.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    // In "TR==" the R is 17, binary 010001, whose last four bits belong to no byte. Accepting it
    // would give the same byte as "TQ==", so two texts would stand for one payload.
    return fail("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[symbols - 1]), symbols - 1);
  }
  return out;
}

// All eight keys are written, in the order of the assignments below, which ordered_json keeps. An
// absent optional becomes null, which read_optional_string turns back into none.
std::string write_export_payload(const ExportGroupPayload& payload) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  auto optional = [](const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
  };
  doc["name"] = payload.name;
  doc["description"] = optional(payload.description);
  doc["color"] = optional(payload.color);
  doc["minPlayers"] = payload.min_players;
  doc["type"] = payload.type;
  doc["guildName"] = optional(payload.guild_name);
  doc["members"] = payload.members;
  doc["exclusions"] = payload.exclusions;
  // Indent -1 puts everything on one line. Bytes that are not valid UTF-8 become U+FFFD; the
  // default handler would throw instead.
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- the document reader ----

namespace {

// Borrows the document, which must outlive the reader. Error positions count consumed bytes: pos_
// when the fault shows after something already read, pos_ + 1 when the character under the cursor
// is itself the offender.
class PayloadReader {
 public:
  explicit PayloadReader(std::string_view doc) : doc_(doc) {}

  // Accepts the payload as an object with named members or as an array in kKeys order. The payload
  // is handed out only after the rest of the text proved blank.
  Result<ExportGroupPayload> read() {
    ExportGroupPayload p;
    skip_blank();
    if (at_end()) return error("EOF while parsing a value", pos_);
    if (peek() == '{') {
      BRENK_TRY(read_object(p));
    } else if (peek() == '[') {
      BRENK_TRY(read_array(p));
    } else {
      // Neither form: the value is still read to its end, so a malformed one reports its own
      // syntax fault and a sound one is named in the type error.
      auto value = read_any();
      if (!value) return std::move(value).error();
      return error(app::invalid_type(*value, "struct ExportGroupPayload"), pos_);
    }
    skip_blank();
    if (!at_end()) return error("trailing characters", pos_ + 1);
    return p;
  }

 private:
  // The order is a contract: the index picks the member in read_member, gives the position in the
  // array form, and marks the required members in read_object. The size 8 is repeated in `seen`
  // and in the length messages.
  static constexpr std::array<std::string_view, 8> kKeys = {"name", "description", "color",   "minPlayers",
                                                           "type", "guildName",   "members", "exclusions"};

  // The default branch is index 7, so callers must pass an index below kKeys.size().
  Status read_member(size_t index, ExportGroupPayload& p) {
    switch (index) {
      case 0: return read_string(p.name);
      case 1: return read_optional_string(p.description);
      case 2: return read_optional_string(p.color);
      case 3: return read_i64(p.min_players);
      case 4: return read_string(p.type);
      case 5: return read_optional_string(p.guild_name);
      case 6: return read_list(p.members, [this](std::string& s) { return read_string(s); });
      default: return read_list(p.exclusions, [this](int64_t& v) { return read_i64(v); });
    }
  }

  // Members may come in any order. Known keys may appear once; unknown ones are skipped and may
  // repeat.
  Status read_object(ExportGroupPayload& p) {
    ++pos_;  // '{'
    std::array<bool, 8> seen{};
    bool first = true;
    while (true) {
      skip_blank();
      if (at_end()) return error("EOF while parsing an object", pos_);
      if (peek() == '}') {
        for (size_t i = 0; i < kKeys.size(); ++i) {
          // Optional members default to none or an empty list.
          if (!seen[i] && (i == 0 || i == 3 || i == 4)) return error(fmt::format("missing field `{}`", kKeys[i]), pos_);
        }
        ++pos_;
        return {};
      }
      if (!first) {
        if (peek() != ',') return error("expected `,` or `}`", pos_ + 1);
        ++pos_;
        skip_blank();
        if (at_end()) return error("EOF while parsing a value", pos_);
        if (peek() == '}') return error("trailing comma", pos_ + 1);
      }
      first = false;
      if (peek() != '"') return error("key must be a string", pos_ + 1);
      std::string key;
      BRENK_TRY(read_string_token(key));
      size_t index = kKeys.size();
      for (size_t i = 0; i < kKeys.size(); ++i) {
        if (kKeys[i] == key) index = i;
      }
      // The key is compared after unescaping, so a spelling with escapes counts as the same key.
      if (index < kKeys.size() && seen[index]) return error(fmt::format("duplicate field `{}`", key), pos_);
      skip_blank();
      if (at_end()) return error("EOF while parsing an object", pos_);
      if (peek() != ':') return error("expected `:`", pos_ + 1);
      ++pos_;
      // The value of an unknown key is dropped but must still be well-formed.
      if (index == kKeys.size()) {
        BRENK_TRY(skip_value());
        continue;
      }
      seen[index] = true;
      BRENK_TRY(read_member(index, p));
    }
  }

  // Here all eight elements must be present; an absent optional string has to be written as null.
  Status read_array(ExportGroupPayload& p) {
    ++pos_;  // '['
    for (size_t i = 0; i < kKeys.size(); ++i) {
      skip_blank();
      if (at_end()) return error("EOF while parsing a list", pos_);
      if (i > 0) {
        // i elements have been read by now: ["a",null] fails with length 2.
        if (peek() == ']') return error(fmt::format("invalid length {}, expected struct ExportGroupPayload with 8 elements", i), pos_);
        if (peek() != ',') return error("expected `,` or `]`", pos_ + 1);
        ++pos_;
        skip_blank();
      } else if (peek() == ']') {
        return error("invalid length 0, expected struct ExportGroupPayload with 8 elements", pos_);
      }
      BRENK_TRY(read_member(i, p));
    }
    skip_blank();
    if (at_end()) return error("EOF while parsing a list", pos_);
    // A ninth element ends up here as well, since its comma is not the closing bracket.
    if (peek() != ']') return error("trailing characters", pos_ + 1);
    ++pos_;
    return {};
  }

  // Replaces the content of `out`. read_item fills one element from the cursor and may rely on
  // nothing but blanks having been skipped.
  template <class T, class F>
  Status read_list(std::vector<T>& out, F read_item) {
    skip_blank();
    if (at_end()) return error("EOF while parsing a value", pos_);
    if (peek() != '[') return type_error("a sequence");
    ++pos_;
    out.clear();
    while (true) {
      skip_blank();
      if (at_end()) return error("EOF while parsing a list", pos_);
      if (peek() == ']') {
        ++pos_;
        return {};
      }
      // A non-empty `out` doubles as the sign that a comma is due. If the text ends after that
      // comma, read_item reports it.
      if (!out.empty()) {
        if (peek() != ',') return error("expected `,` or `]`", pos_ + 1);
        ++pos_;
        skip_blank();
        if (!at_end() && peek() == ']') return error("trailing comma", pos_ + 1);
      }
      T item{};
      BRENK_TRY(read_item(item));
      out.push_back(std::move(item));
    }
  }

  Status read_string(std::string& out) {
    skip_blank();
    if (at_end()) return error("EOF while parsing a value", pos_);
    if (peek() != '"') return type_error("a string");
    return read_string_token(out);
  }

  Status read_optional_string(std::optional<std::string>& out) {
    skip_blank();
    // Among JSON values only null starts with n. Everything else goes to read_string, which also
    // reports the end of the text.
    if (!at_end() && peek() == 'n') {
      auto value = read_any();
      if (!value) return std::move(value).error();
      if (value->is_null()) {
        out.reset();
        return {};
      }
      return error(app::invalid_type(*value, "a string"), pos_);
    }
    std::string text;
    BRENK_TRY(read_string(text));
    out = std::move(text);
    return {};
  }

  // Takes a value of whatever kind and leaves the judgement to the argument decoder; its message
  // only gains the position behind the value.
  Status read_i64(int64_t& out) {
    skip_blank();
    if (at_end()) return error("EOF while parsing a value", pos_);
    auto value = read_any();
    if (!value) return std::move(value).error();
    auto number = app::ArgDecoder<int64_t>::decode(*value);
    if (!number) return error(number.error().message, pos_);
    out = *number;
    return {};
  }

  // Any value, read with the general JSON reader over the value's extent.
  Result<nlohmann::json> read_any() {
    skip_blank();
    const size_t start = pos_;
    // skip_value runs first so that syntax faults carry this reader's wording and position rather
    // than the parser's.
    BRENK_TRY(skip_value());
    auto value = nlohmann::json::parse(doc_.substr(start, pos_ - start), nullptr, false);
    // 1e999 fits the grammar of skip_value but is too large for a double, so the parser discards
    // it and it is refused here.
    if (value.is_discarded()) return error("invalid number", pos_);
    return value;
  }

  // A value that does not have the wanted kind: the reader names what it
  // found, positioned after it.
  Status type_error(std::string_view expected) {
    // A malformed value returns its syntax fault; the type is only named once the value has been
    // read whole.
    auto value = read_any();
    if (!value) return std::move(value).error();
    return error(app::invalid_type(*value, expected), pos_);
  }

  // Moves behind one value while checking its grammar, recursing into elements and members.
  // Nothing is kept.
  Status skip_value() {
    skip_blank();
    if (at_end()) return error("EOF while parsing a value", pos_);
    const char c = peek();
    if (c == '"') {
      std::string ignored;
      return read_string_token(ignored);
    }
    if (c == '{' || c == '[') {
      // Objects and lists share this loop; c keeps the opening bracket and picks the messages.
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      bool first = true;
      while (true) {
        skip_blank();
        if (at_end()) return error(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list", pos_);
        if (peek() == close) {
          ++pos_;
          return {};
        }
        if (!first) {
          if (peek() != ',') return error(c == '{' ? "expected `,` or `}`" : "expected `,` or `]`", pos_ + 1);
          // A closing bracket after this comma is refused further down, as a missing key in an
          // object or as "expected value" in a list.
          ++pos_;
          skip_blank();
        }
        first = false;
        if (c == '{') {
          if (at_end()) return error("EOF while parsing a value", pos_);
          if (peek() != '"') return error("key must be a string", pos_ + 1);
          std::string ignored;
          BRENK_TRY(read_string_token(ignored));
          skip_blank();
          if (at_end()) return error("EOF while parsing an object", pos_);
          if (peek() != ':') return error("expected `:`", pos_ + 1);
          ++pos_;
        }
        BRENK_TRY(skip_value());
      }
    }
    for (std::string_view word : {"true", "false", "null"}) {
      if (c != word[0]) continue;
      for (char w : word) {
        if (at_end()) return error("EOF while parsing a value", pos_);
        // "nulx" fails at the x, while "nullx" passes and leaves the x to the caller.
        if (peek() != w) return error("expected ident", pos_ + 1);
        ++pos_;
      }
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      if (c == '-') ++pos_;
      if (at_end()) return error("EOF while parsing a value", pos_);
      if (!digit(peek())) return error("invalid number", pos_ + 1);
      // A leading zero stands alone: 0 and 0.5 pass, 01 stops at the 1.
      if (peek() == '0') {
        ++pos_;
        if (!at_end() && digit(peek())) return error("invalid number", pos_ + 1);
      }
      while (!at_end() && digit(peek())) ++pos_;
      if (!at_end() && peek() == '.') {
        ++pos_;
        if (at_end()) return error("EOF while parsing a value", pos_);
        if (!digit(peek())) return error("invalid number", pos_ + 1);
        while (!at_end() && digit(peek())) ++pos_;
      }
      if (!at_end() && (peek() == 'e' || peek() == 'E')) {
        ++pos_;
        if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
        if (at_end()) return error("EOF while parsing a value", pos_);
        if (!digit(peek())) return error("invalid number", pos_ + 1);
        while (!at_end() && digit(peek())) ++pos_;
      }
      return {};
    }
    return error("expected value", pos_ + 1);
  }

  // A string token at pos_ (the opening quote), unescaped into `out`.
  Status read_string_token(std::string& out) {
    // The caller has checked that a quote is under the cursor. This scan only finds the closing
    // quote and checks the form of escapes; code points are judged afterwards.
    ++pos_;
    const size_t start = pos_;
    bool escaped = false;
    while (true) {
      if (at_end()) return error("EOF while parsing a string", pos_);
      const auto c = static_cast<unsigned char>(peek());
      if (c == '"') break;
      if (c < 0x20) return error("control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
      if (c == '\\') {
        escaped = true;
        ++pos_;
        if (at_end()) return error("EOF while parsing a string", pos_);
        const char e = peek();
        if (e == 'u') {
          for (int i = 0; i < 4; ++i) {
            ++pos_;
            if (at_end()) return error("EOF while parsing a string", pos_);
            if (!std::isxdigit(static_cast<unsigned char>(peek()))) return error("invalid escape", pos_ + 1);
          }
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          return error("invalid escape", pos_ + 1);
        }
      }
      // Behind an escape the cursor stands on its last character, so this step passes it and an
      // escaped quote does not end the string.
      ++pos_;
    }
    // Both quotes are included because the parser needs a complete token: for "ab" at offset 0,
    // start is 1, pos_ is 3 and the length is 4.
    const std::string_view raw = doc_.substr(start - 1, pos_ - start + 2);
    ++pos_;  // closing quote
    if (!escaped) {
      if (!is_valid_utf8(raw)) return error("invalid unicode code point", pos_);
      out.assign(raw.substr(1, raw.size() - 2));
      return {};
    }
    // The parser resolves the escapes and refuses what the scan let through, such as half of a
    // surrogate pair or bad UTF-8.
    auto value = nlohmann::json::parse(raw, nullptr, false);
    if (value.is_discarded() || !value.is_string()) return error("invalid unicode code point", pos_);
    out = value.get<std::string>();
    return {};
  }

  static bool digit(char c) { return c >= '0' && c <= '9'; }
  bool at_end() const { return pos_ >= doc_.size(); }
  // Must not be called at the end of the text; the index is not checked.
  char peek() const { return doc_[pos_]; }
  void skip_blank() {
    while (!at_end() && (peek() == ' ' || peek() == '\n' || peek() == '\r' || peek() == '\t')) ++pos_;
  }

  // "{message} at line {l} column {c}" after `consumed` bytes.
  Error error(std::string_view message, size_t consumed) const {
    consumed = std::min(consumed, doc_.size());
    size_t line = 1, column = 0;
    for (size_t i = 0; i < consumed; ++i) {
      if (doc_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return make_error("{} at line {} column {}", message, line, column);
  }

  std::string_view doc_;
  // The next unread byte; it only grows and never passes doc_.size().
  size_t pos_ = 0;
};

}  // namespace

// The result holds copies, so the document may go afterwards. Only the shape is checked: any text
// passes as type.
Result<ExportGroupPayload> read_export_payload(std::string_view document) {
  return PayloadReader(document).read();
}

}  // namespace brenk::groups::detail
