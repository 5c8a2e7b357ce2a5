// src/report_store/ei_time.cpp
#include "report_store/ei_time.h"

#include <date/date.h>

#include "support/unicode.h"

namespace brenk::report_store {
namespace {

// Turns a date and time text into Unix seconds by trying up to three layouts in turn. A Cursor
// walks the text, and the read helpers take fields from it and answer false at the first mismatch,
// without putting the position back. Each attempt therefore starts with a Cursor of its own. Date
// and time fields are collected as plain numbers; to_unix checks their ranges and removes the
// offset.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  // The '\0' at the end matches no digit, sign or separator, so take and digits fail there without
  // a bounds check of their own.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  bool take_any(std::string_view set) {
    if (at_end() || set.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }
  //! Exactly `count` ASCII digits.
  bool digits(int count, int& value) {
    // On failure the digits read so far stay consumed and value holds a partial number; a caller
    // that wants to go on must use mark and reset.
    value = 0;
    for (int i = 0; i < count; ++i) {
      char c = peek();
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
      ++pos_;
    }
    return true;
  }
  bool is_digit() const { return peek() >= '0' && peek() <= '9'; }
  void skip_digits() {
    while (is_digit()) ++pos_;
  }
  void skip_white_space() {
    while (take_any(" \t\n\v\f\r")) {
    }
  }
  size_t mark() const { return pos_; }
  void reset(size_t mark) { pos_ = mark; }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct Civil {
  int year, month, day, hour, minute, second;
};

bool read_date(Cursor& in, Civil& out) {
  return in.digits(4, out.year) && in.take('-') && in.digits(2, out.month) && in.take('-') &&
         in.digits(2, out.day);
}

// Seconds may read 60: a leap second counts as the last second of its minute.
bool read_time(Cursor& in, Civil& out) {
  return in.digits(2, out.hour) && in.take(':') && in.digits(2, out.minute) && in.take(':') &&
         in.digits(2, out.second);
}

bool read_fraction(Cursor& in) {
  if (!in.take('.')) return false;
  if (!in.is_digit()) return false;
  in.skip_digits();
  return true;
}

// "+HH:MM" (RFC 3339) when `strict`; else optional white space, sign, HH and
// optional MM with or without a colon.
bool read_offset(Cursor& in, bool strict, int& seconds) {
  if (!strict) in.skip_white_space();
  int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
  if (sign == 0) return false;
  int hours = 0;
  int minutes = 0;
  if (!in.digits(2, hours)) return false;
  if (strict) {
    if (!in.take(':') || !in.digits(2, minutes)) return false;
  } else {
    size_t before = in.mark();
    bool colon = in.take(':');
    if (!in.digits(2, minutes)) {
      // A colon without minutes is not an offset.
      if (colon) return false;
      // Gives back a lone digit: in "+053" the 3 is unread again, so the caller's at_end check
      // rejects the text instead of reading it as +05.
      in.reset(before);
      minutes = 0;
    }
  }
  if (hours > 23 || minutes > 59) return false;
  // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800; to_unix subtracts it, so 12:00 local becomes
  // 17:30 UTC.
  seconds = sign * (hours * 3600 + minutes * 60);
  return true;
}

std::optional<std::int64_t> to_unix(const Civil& c, int offset_seconds) {
  if (c.month < 1 || c.month > 12 || c.hour > 23 || c.minute > 59 || c.second > 60) return std::nullopt;
  date::year_month_day ymd{date::year{c.year}, date::month{static_cast<unsigned>(c.month)},
                           date::day{static_cast<unsigned>(c.day)}};
  // Catches days the month lacks, such as 30 February, before the day count is taken.
  if (!ymd.ok()) return std::nullopt;
  std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  int second = c.second == 60 ? 59 : c.second;
  return days * 86400 + c.hour * 3600 + c.minute * 60 + second - offset_seconds;
}

std::optional<std::int64_t> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  Civil c{};
  if (!read_date(in, c) || !in.take_any("Tt ") || !read_time(in, c)) return std::nullopt;
  // The fraction is optional, but a dot without a digit after it fails.
  if (in.peek() == '.' && !read_fraction(in)) return std::nullopt;
  int offset = 0;
  if (!in.take_any("Zz") && !read_offset(in, true, offset)) return std::nullopt;
  if (!in.at_end()) return std::nullopt;
  return to_unix(c, offset);
}

// The fraction is either required or not accepted: without with_fraction a dot is left for
// read_offset, which fails on it.
std::optional<std::int64_t> parse_with_blank(std::string_view text, bool with_fraction) {
  Cursor in(text);
  Civil c{};
  if (!read_date(in, c) || !in.take(' ') || !read_time(in, c)) return std::nullopt;
  if (with_fraction && !read_fraction(in)) return std::nullopt;
  int offset = 0;
  if (!read_offset(in, false, offset) || !in.at_end()) return std::nullopt;
  return to_unix(c, offset);
}

}  // namespace

std::optional<std::int64_t> parse_ei_time(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return std::nullopt;
  if (auto value = parse_rfc3339(trimmed)) return value;
  if (auto value = parse_with_blank(trimmed, false)) return value;
  return parse_with_blank(trimmed, true);
}

}  // namespace brenk::report_store
