// src/local_logs/debug/sorted_json.cpp
// The parser's stored output written back with sorted members, from its
// text: one pass checks the text and notes where every array and object
// ends; the writing pass then reads each object's members in place, sorts
// them and copies their values, so no value tree is ever built (a tree
// costs five times the text or more).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "ei_json/ei_json.h"
#include "local_logs/debug/debug.h"
#include "support/utf8.h"

namespace brenk::local_logs {
namespace {

constexpr int kMaxDepth = 128;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether an out-of-range number token is too small rather than too big.
bool is_tiny(std::string_view token) {
  const auto e = token.find_first_of("eE");
  return e != std::string_view::npos && token.substr(e + 1).starts_with('-');
}

// ------------------------------------------------------------ checking

struct SyntaxError {
  std::string message;
  std::size_t offset;
};

// Checks one JSON value and records every container's end, in the order
// the containers open.
template <class Container>
class Checker {
 public:
  Checker(std::string_view text, std::vector<Container>& containers) : text_(text), containers_(containers) {}

  std::optional<SyntaxError> run() {
    skip_ws();
    if (auto error = value(0)) return error;
    skip_ws();
    if (pos_ != text_.size()) return fail("trailing characters");
    return std::nullopt;
  }

 private:
  SyntaxError fail(std::string message) const { return {std::move(message), pos_}; }
  void skip_ws() {
    while (pos_ < text_.size() && is_ws(text_[pos_])) ++pos_;
  }
  bool at_end() const { return pos_ >= text_.size(); }

  std::optional<SyntaxError> value(int depth) {
    if (at_end()) return fail("EOF while parsing a value");
    const char c = text_[pos_];
    if (c == '{' || c == '[') return container(depth, c == '{');
    if (c == '"') return string();
    if (c == '-' || is_digit(c)) return number();
    for (std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(pos_, word.size()) == word) {
        pos_ += word.size();
        return std::nullopt;
      }
    }
    return fail("expected value");
  }

  std::optional<SyntaxError> container(int depth, bool object) {
    if (depth >= kMaxDepth) return fail("recursion limit exceeded");
    const std::size_t index = containers_.size();
    containers_.push_back({});
    const char close = object ? '}' : ']';
    ++pos_;
    skip_ws();
    if (!at_end() && text_[pos_] == close) return finish(index);
    for (;;) {
      if (object) {
        if (at_end()) return fail("EOF while parsing an object");
        if (text_[pos_] != '"') return fail("key must be a string");
        if (auto error = string()) return error;
        skip_ws();
        if (at_end()) return fail("EOF while parsing an object");
        if (text_[pos_] != ':') return fail("expected `:`");
        ++pos_;
        skip_ws();
      }
      if (auto error = value(depth + 1)) return error;
      skip_ws();
      if (at_end()) return fail(object ? "EOF while parsing an object" : "EOF while parsing a list");
      if (text_[pos_] == close) return finish(index);
      if (text_[pos_] != ',') return fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
      ++pos_;
      skip_ws();
      if (!at_end() && text_[pos_] == close) return fail("trailing comma");
    }
  }

  std::optional<SyntaxError> finish(std::size_t index) {
    ++pos_;
    containers_[index] = {static_cast<std::uint32_t>(pos_), static_cast<std::uint32_t>(containers_.size())};
    return std::nullopt;
  }

  std::optional<SyntaxError> string() {
    ++pos_;
    for (;;) {
      if (at_end()) return fail("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return std::nullopt;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++pos_;
        continue;
      }
      ++pos_;
      if (at_end()) return fail("EOF while parsing a string");
      const char e = text_[pos_];
      if (e != 'u') {
        if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) return fail("invalid escape");
        ++pos_;
        continue;
      }
      auto code = hex4(pos_ + 1);
      if (!code) return fail("invalid escape");
      pos_ += 5;
      if (*code >= 0xDC00 && *code <= 0xDFFF) return fail("lone trailing surrogate in hex escape");
      if (*code >= 0xD800 && *code <= 0xDBFF) {
        auto low = text_.substr(pos_, 2) == "\\u" ? hex4(pos_ + 2) : std::nullopt;
        if (!low || *low < 0xDC00 || *low > 0xDFFF) return fail("lone leading surrogate in hex escape");
        pos_ += 6;
      }
    }
  }

  std::optional<int> hex4(std::size_t at) const {
    if (at + 4 > text_.size()) return std::nullopt;
    int code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const int digit = hex_value(text_[at + i]);
      if (digit < 0) return std::nullopt;
      code = code * 16 + digit;
    }
    return code;
  }

  std::optional<SyntaxError> number() {
    const std::size_t start = pos_;
    if (auto error = number_syntax()) return error;
    // A number too big for a double has no value to write: refused, as the
    // system's JSON reader refuses it. Integers within 64 bits stay exact.
    const std::string_view token = text_.substr(start, pos_ - start);
    // Without an exponent only a number of hundreds of digits can pass the
    // range of a double.
    if (token.size() < 300 && token.find_first_of("eE") == std::string_view::npos) return std::nullopt;
    const char* first = token.data();
    const char* last = first + token.size();
    if (token.find_first_of(".eE") == std::string_view::npos) {
      std::int64_t signed_value = 0;
      std::uint64_t unsigned_value = 0;
      if (std::from_chars(first, last, signed_value).ec == std::errc() ||
          std::from_chars(first, last, unsigned_value).ec == std::errc()) {
        return std::nullopt;
      }
    }
    double value = 0;
    if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range && !is_tiny(token)) {
      return fail("number out of range");
    }
    return std::nullopt;
  }

  std::optional<SyntaxError> number_syntax() {
    if (text_[pos_] == '-') ++pos_;
    if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
    if (text_[pos_] == '0') {
      ++pos_;
    } else {
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && text_[pos_] == '.') {
      ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    if (!at_end() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (!at_end() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
      if (at_end() || !is_digit(text_[pos_])) return fail("invalid number");
      while (!at_end() && is_digit(text_[pos_])) ++pos_;
    }
    return std::nullopt;
  }

  std::string_view text_;
  std::vector<Container>& containers_;
  std::size_t pos_ = 0;
};

std::string describe(const SyntaxError& error, std::string_view text) {
  std::size_t line = 1;
  std::size_t column = 0;
  const std::size_t end = std::min(error.offset + 1, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", error.message, line, column);
}

// ------------------------------------------------------------- writing

// Buffers output and hands it to the sink in pieces of about 64 KiB.
class Output {
 public:
  explicit Output(const TextSink& sink) : sink_(sink) { buffer_.reserve(kChunk + 256); }
  ~Output() = default;
  void put(char c) {
    buffer_.push_back(c);
    if (buffer_.size() >= kChunk) flush();
  }
  void put(std::string_view text) {
    buffer_ += text;
    maybe_flush();
  }
  void flush() {
    if (!buffer_.empty()) sink_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kChunk = 64 * 1024;
  void maybe_flush() {
    if (buffer_.size() >= kChunk) flush();
  }
  const TextSink& sink_;
  std::string buffer_;
};

// A string's text between its quotes decoded (escapes resolved).
std::string decode_string(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\') {
      out += raw[i];
      continue;
    }
    const char e = raw[++i];
    switch (e) {
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        auto hex4 = [&](std::size_t at) {
          int code = 0;
          for (std::size_t k = 0; k < 4; ++k) code = code * 16 + hex_value(raw[at + k]);
          return code;
        };
        std::uint32_t code = static_cast<std::uint32_t>(hex4(i + 1));
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {  // checked: a low surrogate follows
          code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<std::uint32_t>(hex4(i + 3)) - 0xDC00);
          i += 6;
        }
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      default: out += e; break;  // '"', '\\', '/'
    }
  }
  return out;
}

// A decoded text as a JSON string: quote, backslash and control characters
// escaped, everything else as it is.
void write_escaped(Output& out, std::string_view text) {
  out.put('"');
  for (char c : text) {
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out.put(fmt::format("\\u{:04x}", static_cast<unsigned>(c)));
        } else {
          out.put(c);
        }
    }
  }
  out.put('"');
}

// A double as the system writes floats: the shortest digits that read back
// as the same value, laid out as "100.0", "0.001", "1e-05" or "1.5e+300".
void write_double(Output& out, double value) {
  if (!std::isfinite(value)) return out.put("null");
  if (value == 0) return out.put(std::signbit(value) ? "-0.0" : "0.0");
  char sci[40];
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific).ptr;
  const char* p = sci;
  char result[64];
  char* r = result;
  if (*p == '-') *r++ = *p++;
  char digits[24];
  int k = 0;
  for (; p < sci_end && *p != 'e'; ++p) {
    if (*p != '.') digits[k++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), sci_end, exponent);
  const int n = exponent + 1;  // position of the decimal point
  constexpr int kMinExp = -4;
  constexpr int kMaxExp = std::numeric_limits<double>::digits10;
  auto copy = [&r](const char* from, int count) {
    std::memcpy(r, from, static_cast<std::size_t>(count));
    r += count;
  };
  if (k <= n && n <= kMaxExp) {
    copy(digits, k);
    r = std::fill_n(r, n - k, '0');
    copy(".0", 2);
  } else if (0 < n && n <= kMaxExp) {
    copy(digits, n);
    *r++ = '.';
    copy(digits + n, k - n);
  } else if (kMinExp < n && n <= 0) {
    copy("0.", 2);
    r = std::fill_n(r, -n, '0');
    copy(digits, k);
  } else {
    *r++ = digits[0];
    if (k > 1) {
      *r++ = '.';
      copy(digits + 1, k - 1);
    }
    const int e = n - 1;
    *r++ = 'e';
    *r++ = e < 0 ? '-' : '+';
    const int magnitude = e < 0 ? -e : e;
    if (magnitude < 10) *r++ = '0';
    r = std::to_chars(r, result + sizeof result, magnitude).ptr;
  }
  out.put(std::string_view(result, static_cast<std::size_t>(r - result)));
}

// Whether a number token with a fraction and no exponent is already
// written as write_double would write its value: at most 15 significant
// digits (so the digits are the shortest that read back), no trailing
// zero but a lone one, and at most three zeros after "0.".
bool is_written_form(std::string_view token) {
  if (token.front() == '-') token.remove_prefix(1);
  const std::size_t dot = token.find('.');
  if (dot == std::string_view::npos || token.find_first_of("eE") != std::string_view::npos) return false;
  const std::string_view whole = token.substr(0, dot);
  const std::string_view fraction = token.substr(dot + 1);
  if (fraction.size() > 1 && fraction.back() == '0') return false;
  if (whole != "0") return whole.size() + (fraction == "0" ? 0 : fraction.size()) <= 15;
  if (fraction == "0") return true;
  const std::size_t zeros = fraction.find_first_not_of('0');
  return zeros <= 3 && fraction.size() - zeros <= 15;
}

// A checked number token in its written form: integers that fit 64 bits
// as integers ("-0" as 0), everything else as a double.
void write_number(Output& out, std::string_view token) {
  const bool is_integer = token.find_first_of(".eE") == std::string_view::npos;
  if (is_integer && token.size() <= 18 && token != "-0") return out.put(token);
  if (!is_integer && is_written_form(token)) return out.put(token);
  const char* first = token.data();
  const char* last = token.data() + token.size();
  if (is_integer) {
    if (token.front() == '-') {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) {
        char buf[24];
        return out.put(std::string_view(buf, static_cast<std::size_t>(std::to_chars(buf, buf + 24, value).ptr - buf)));
      }
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return out.put(token);
    }
  }
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc::result_out_of_range) {
    // Only a number too small is left here (the check refused the others):
    // it reads as zero, as strtod gives it.
    value = token.front() == '-' ? -0.0 : 0.0;
  }
  write_double(out, value);
}

struct Member {
  std::string_view raw_key;  // between the quotes, as written
  std::string decoded_key;   // filled when the key holds escapes
  std::uint32_t value;       // offset of the value
  std::uint32_t container;   // its container index, or kNone
  // Every escape decodes to at least one byte, so an escaped key never
  // decodes to the empty text.
  std::string_view key() const { return decoded_key.empty() ? raw_key : std::string_view(decoded_key); }
};
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

template <class Container>
class SortedWriter {
 public:
  SortedWriter(std::string_view text, const std::vector<Container>& containers, Output& out)
      : text_(text), containers_(containers), out_(out), members_(kMaxDepth + 2) {}

  void value(std::uint32_t pos, std::uint32_t container, int depth) {
    const char c = text_[pos];
    if (c == '{') return object(pos, container, depth);
    if (c == '[') return array(pos, container, depth);
    if (c == '"') {
      const std::uint32_t end = string_end(pos);
      const std::string_view raw = text_.substr(pos + 1, end - pos - 2);
      if (raw.find('\\') == std::string_view::npos) return out_.put(text_.substr(pos, end - pos));
      return write_escaped(out_, decode_string(raw));
    }
    const std::uint32_t end = scalar_end(pos);
    const std::string_view token = text_.substr(pos, end - pos);
    if (c == 't' || c == 'f' || c == 'n') return out_.put(token);
    write_number(out_, token);
  }

 private:
  std::uint32_t skip_ws(std::uint32_t pos) const {
    while (is_ws(text_[pos])) ++pos;
    return pos;
  }
  std::uint32_t string_end(std::uint32_t pos) const {
    ++pos;
    for (;;) {
      const char c = text_[pos];
      if (c == '"') return pos + 1;
      pos += c == '\\' ? 2 : 1;
    }
  }
  std::uint32_t scalar_end(std::uint32_t pos) const {
    while (pos < text_.size() && !is_ws(text_[pos]) && text_[pos] != ',' && text_[pos] != '}' && text_[pos] != ']') ++pos;
    return pos;
  }
  // The end of the value at `pos`; advances `next` past a container.
  std::uint32_t value_end(std::uint32_t pos, std::uint32_t& next, std::uint32_t& container) const {
    const char c = text_[pos];
    if (c == '{' || c == '[') {
      container = next;
      next = containers_[container].next_index;
      return containers_[container].end;
    }
    container = kNone;
    return c == '"' ? string_end(pos) : scalar_end(pos);
  }

  void array(std::uint32_t pos, std::uint32_t container, int depth) {
    out_.put('[');
    std::uint32_t next = container + 1;
    pos = skip_ws(pos + 1);
    bool first = true;
    while (text_[pos] != ']') {
      if (!first) out_.put(',');
      first = false;
      std::uint32_t child = kNone;
      const std::uint32_t end = value_end(pos, next, child);
      value(pos, child, depth + 1);
      pos = skip_ws(end);
      if (text_[pos] == ',') pos = skip_ws(pos + 1);
    }
    out_.put(']');
  }

  void object(std::uint32_t pos, std::uint32_t container, int depth) {
    std::vector<Member>& members = members_[static_cast<std::size_t>(depth)];
    members.clear();
    std::uint32_t next = container + 1;
    pos = skip_ws(pos + 1);
    while (text_[pos] != '}') {
      const std::uint32_t key_end = string_end(pos);
      Member member;
      member.raw_key = text_.substr(pos + 1, key_end - pos - 2);
      if (member.raw_key.find('\\') != std::string_view::npos) member.decoded_key = decode_string(member.raw_key);
      pos = skip_ws(skip_ws(key_end) + 1);  // past the colon
      member.value = pos;
      const std::uint32_t end = value_end(pos, next, member.container);
      members.push_back(std::move(member));
      pos = skip_ws(end);
      if (text_[pos] == ',') pos = skip_ws(pos + 1);
    }
    // Byte order of the keys; of a repeated key the last value counts.
    std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key() < b.key(); });
    out_.put('{');
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i + 1 < members.size() && members[i + 1].key() == members[i].key()) continue;
      if (!first) out_.put(',');
      first = false;
      if (members[i].decoded_key.empty()) {
        out_.put('"');
        out_.put(members[i].raw_key);
        out_.put('"');
      } else {
        write_escaped(out_, members[i].decoded_key);
      }
      out_.put(':');
      // Deeper objects use the member lists of their own depths (sized
      // once, for the deepest nesting), so this list stays put meanwhile.
      value(members[i].value, members[i].container, depth + 1);
    }
    out_.put('}');
  }

  std::string_view text_;
  const std::vector<Container>& containers_;
  Output& out_;
  std::vector<std::vector<Member>> members_;
};

}  // namespace

Result<SortedEiJson> SortedEiJson::read(const std::string& path) {
  auto text = ei_json::read_ei_json_cache_text(path);
  if (!text) return std::move(text).error();
  auto parsed = parse(std::move(text).value());
  if (!parsed) return make_error("Failed to parse EI JSON cache '{}': {}", path, parsed.error().message);
  return parsed;
}

Result<SortedEiJson> SortedEiJson::parse(std::string text) {
  SortedEiJson json;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return make_error("larger than 4 GiB");
  if (!is_valid_utf8(text)) return make_error("invalid unicode code point");
  Checker<Container> checker(text, json.containers_);
  if (auto error = checker.run()) return Error(describe(*error, text));
  std::size_t root = 0;
  while (is_ws(text[root])) ++root;
  json.root_ = static_cast<std::uint32_t>(root);
  json.text_ = std::move(text);
  json.containers_.shrink_to_fit();
  return json;
}

void SortedEiJson::write(const TextSink& sink) const {
  Output out(sink);
  SortedWriter<Container> writer(text_, containers_, out);
  writer.value(root_, 0, 0);
  out.flush();
}

std::string SortedEiJson::text() const {
  std::string result;
  write([&result](std::string_view piece) { result += piece; });
  return result;
}

}  // namespace brenk::local_logs
