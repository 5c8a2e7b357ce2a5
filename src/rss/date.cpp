// src/rss/date.cpp
// Publication dates of feed items and the RFC 3339 form of instants.
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>
#include <fmt/format.h>

#include "rss/feed.h"
#include "support/unicode.h"

namespace brenk::rss {
namespace {

using date::day;
using date::month;
using date::year;

// Turns feed date text into UTC instants and instants back into text. parse_feed_date trims the
// text and tries the parsers in turn; each moves a Cursor over the text, fills a Fields and hands
// it to to_instant, which does the range checks and the move to UTC. A parser must use up the
// whole text to succeed, so a partial match falls through to the next one. format_rfc3339 goes the
// other way and relies on the same span of seconds.
constexpr std::int64_t kSecondsPerDay = 86400;

// Year 0000-01-01 and 9999-12-31T23:59:59, the span format_rfc3339 writes.
constexpr std::int64_t kMinSeconds = -62167219200;
constexpr std::int64_t kMaxSeconds = 253402300799;

// Local time as written, before the offset is applied. The defaults count: a parser that finds no
// seconds, fraction or weekday leaves them at 0 or empty.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::uint32_t nanos = 0;
  int offset_minutes = 0;
  std::optional<int> weekday;  // 0 = Sunday
};

std::optional<Instant> to_instant(const Fields& f) {
  // Tested before the casts below, which would turn a negative number into a huge unsigned one.
  if (f.year < 0 || f.year > 9999 || f.month < 1 || f.month > 12 || f.day < 1) return std::nullopt;
  const date::year_month_day ymd{year{f.year}, month{static_cast<unsigned>(f.month)}, day{static_cast<unsigned>(f.day)}};
  // Catches days the month does not have, such as 30 February or 29 February 2023.
  if (!ymd.ok()) return std::nullopt;
  if (f.hour > 23 || f.minute > 59 || f.second > 60) return std::nullopt;
  const date::sys_days days{ymd};
  // Compared with the local date, before the offset can move it to another day. "Tue, 01 Jan 2024"
  // is refused because that day was a Monday.
  if (f.weekday && static_cast<int>(date::weekday{days}.c_encoding()) != *f.weekday) return std::nullopt;
  // A leap second (:60) is the instant one second after :59.
  std::int64_t seconds = days.time_since_epoch().count() * kSecondsPerDay + f.hour * 3600 + f.minute * 60 + f.second;
  // Local time minus offset is UTC: 12:00 at +0200 is 120 minutes, so 7200 seconds come off and
  // 10:00 remains.
  seconds -= static_cast<std::int64_t>(f.offset_minutes) * 60;
  // The offset can push a valid local date out of the span: 9999-12-31 23:30 at -0100 lands in
  // year 10000 and is refused.
  if (seconds < kMinSeconds || seconds > kMaxSeconds) return std::nullopt;
  return Instant{seconds, f.nanos};
}

// A small cursor over ASCII date text.
struct Cursor {
  std::string_view s;
  std::size_t i = 0;

  bool done() const { return i >= s.size(); }
  // The '\0' at the end lets callers compare without a bounds check of their own.
  char peek() const { return done() ? '\0' : s[i]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++i;
    return true;
  }
  // Folding white space and parenthesised comments, as RFC 2822 allows
  // between tokens. Returns whether anything was skipped.
  bool skip_cfws() {
    const std::size_t start = i;
    for (;;) {
      while (!done() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) ++i;
      if (peek() != '(') break;
      int depth = 0;
      while (!done()) {
        // A backslash hides the next character, so an escaped parenthesis does not change the
        // depth.
        if (s[i] == '\\' && i + 1 < s.size()) { i += 2; continue; }
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) { ++i; break; }
        ++i;
      }
      // The comment was not closed before the text ended. Everything is consumed, and a parser
      // that still needs a token then fails.
      if (depth != 0) { i = s.size(); break; }
    }
    return i != start;
  }
  bool skip_spaces() {
    const std::size_t start = i;
    while (!done() && (s[i] == ' ' || s[i] == '\t')) ++i;
    return i != start;
  }
  // Between min and max decimal digits.
  std::optional<int> digits(std::size_t min, std::size_t max) {
    // Stops after max digits even if more follow; the rest is left for the caller's next check to
    // refuse. On failure the digits already read stay consumed.
    std::size_t n = 0;
    int value = 0;
    while (n < max && !done() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i, ++n;
    }
    if (n < min) return std::nullopt;
    return value;
  }
  std::size_t letters() {
    const std::size_t start = i;
    while (!done() && ((s[i] >= 'a' && s[i] <= 'z') || (s[i] >= 'A' && s[i] <= 'Z'))) ++i;
    return i - start;
  }
};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    // Setting bit 0x20 folds ASCII case. It would also equate some punctuation, such as '@' and
    // '`', so both sides must be letters, as the callers' words from letters() are.
    if ((a[k] | 0x20) != (b[k] | 0x20)) return false;
  }
  return true;
}

// Sunday comes first so that an index equals the c_encoding() that to_instant compares it with.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                                        "Thursday", "Friday", "Saturday"};
// Indexes start at 0, so the parsers add 1 to get the month number.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",
                                                      "May",     "June",     "July",      "August",
                                                      "September", "October", "November", "December"};

// Index of an English name given as its three-letter abbreviation or, when
// `full` is allowed, in full; any case.
template <std::size_t N>
std::optional<int> name_index(const std::array<std::string_view, N>& names, std::string_view word, bool full) {
  for (std::size_t k = 0; k < N; ++k) {
    if (iequals(word, names[k].substr(0, 3)) || (full && iequals(word, names[k]))) return static_cast<int>(k);
  }
  return std::nullopt;
}

// +hhmm / -hhmm, or with a colon when `colon` is set.
std::optional<int> numeric_offset(Cursor& c, bool colon) {
  const char sign = c.peek();
  if (sign != '+' && sign != '-') return std::nullopt;
  ++c.i;
  auto hours = c.digits(2, 2);
  if (!hours) return std::nullopt;
  if (colon && !c.eat(':')) return std::nullopt;
  auto minutes = c.digits(2, 2);
  if (!minutes || *minutes > 59) return std::nullopt;
  // The sign applies to hours and minutes together: -0330 gives 3 * 60 + 30 = 210, returned as
  // -210.
  const int total = *hours * 60 + *minutes;
  return sign == '-' ? -total : total;
}

// RFC 2822 section 3.3 with the obsolete forms of section 4.3: optional
// day of week, two- and three-digit years, optional seconds, zone names.
// Military zones are unreliable in practice and read as -0000, as the RFC
// advises.
std::optional<Instant> parse_rfc2822(std::string_view text) {
  Cursor c{text};
  Fields f;
  c.skip_cfws();
  const std::size_t word_start = c.i;
  // Leading letters must be an abbreviated weekday with a comma; without letters the date starts
  // at the day. A full name fails here and is left to parse_pattern.
  if (const std::size_t n = c.letters(); n > 0) {
    auto weekday = name_index(kWeekdays, text.substr(word_start, n), false);
    if (!weekday) return std::nullopt;
    f.weekday = *weekday;
    c.skip_cfws();
    if (!c.eat(',')) return std::nullopt;
    c.skip_cfws();
  }
  auto d = c.digits(1, 2);
  if (!d) return std::nullopt;
  f.day = *d;
  if (!c.skip_cfws()) return std::nullopt;
  const std::size_t month_start = c.i;
  // The start is saved beforehand because letters() moves the cursor while it measures the word.
  auto m = name_index(kMonths, text.substr(month_start, c.letters()), false);
  if (!m) return std::nullopt;
  f.month = *m + 1;
  if (!c.skip_cfws()) return std::nullopt;
  const std::size_t year_start = c.i;
  auto y = c.digits(2, 4);
  if (!y) return std::nullopt;
  const std::size_t year_digits = c.i - year_start;
  // "49" becomes 2049, "50" becomes 1950, and the three-digit "103" becomes 2003.
  if (year_digits == 2) f.year = *y < 50 ? 2000 + *y : 1900 + *y;
  else if (year_digits == 3) f.year = 1900 + *y;
  else f.year = *y;
  if (!c.skip_cfws()) return std::nullopt;
  auto hh = c.digits(2, 2);
  c.skip_cfws();
  if (!hh || !c.eat(':')) return std::nullopt;
  c.skip_cfws();
  auto mm = c.digits(2, 2);
  if (!mm) return std::nullopt;
  f.hour = *hh, f.minute = *mm;
  c.skip_cfws();
  if (c.eat(':')) {
    c.skip_cfws();
    auto ss = c.digits(2, 2);
    if (!ss) return std::nullopt;
    f.second = *ss;
  }
  c.skip_cfws();
  if (c.peek() == '+' || c.peek() == '-') {
    auto offset = numeric_offset(c, false);
    if (!offset) return std::nullopt;
    f.offset_minutes = *offset;
  } else {
    const std::size_t zone_start = c.i;
    const std::string_view zone = text.substr(zone_start, c.letters());
    struct Zone { std::string_view name; int minutes; };
    static constexpr Zone kZones[] = {{"UT", 0},          {"GMT", 0},        {"EST", -5 * 60}, {"EDT", -4 * 60},
                                      {"CST", -6 * 60},   {"CDT", -5 * 60},  {"MST", -7 * 60}, {"MDT", -6 * 60},
                                      {"PST", -8 * 60},   {"PDT", -7 * 60}};
    bool known = false;
    for (const auto& z : kZones) {
      if (iequals(zone, z.name)) { f.offset_minutes = z.minutes; known = true; }
    }
    // A single letter other than J passes with the offset left at 0. A missing zone has size 0 and
    // is refused.
    const bool military = zone.size() == 1 && (zone[0] | 0x20) != 'j';
    if (!known && !military) return std::nullopt;
  }
  // Allows a trailing comment such as "(UTC)" after the zone.
  c.skip_cfws();
  if (!c.done()) return std::nullopt;
  return to_instant(f);
}

// "%a, %d %b %Y %H:%M:%S %:z" and the same with "%z": weekday and month
// names abbreviated or in full, day of one or two digits, offset with or
// without its colon as the pattern asks.
std::optional<Instant> parse_pattern(std::string_view text, bool colon) {
  Cursor c{text};
  Fields f;
  const std::size_t word_start = c.i;
  // The weekday is required here: an empty word matches no name.
  auto weekday = name_index(kWeekdays, text.substr(word_start, c.letters()), true);
  if (!weekday || !c.eat(',')) return std::nullopt;
  f.weekday = *weekday;
  c.skip_spaces();
  auto d = c.digits(1, 2);
  if (!d || !c.skip_spaces()) return std::nullopt;
  f.day = *d;
  const std::size_t month_start = c.i;
  auto m = name_index(kMonths, text.substr(month_start, c.letters()), true);
  if (!m || !c.skip_spaces()) return std::nullopt;
  f.month = *m + 1;
  auto y = c.digits(4, 4);
  if (!y || !c.skip_spaces()) return std::nullopt;
  f.year = *y;
  auto hh = c.digits(2, 2);
  if (!hh || !c.eat(':')) return std::nullopt;
  auto mm = c.digits(2, 2);
  if (!mm || !c.eat(':')) return std::nullopt;
  auto ss = c.digits(2, 2);
  if (!ss) return std::nullopt;
  f.hour = *hh, f.minute = *mm, f.second = *ss;
  c.skip_spaces();
  // With colon set, +0200 is refused; without it, +02:00 is. Hence the two calls in
  // parse_feed_date.
  auto offset = numeric_offset(c, colon);
  if (!offset || !c.done()) return std::nullopt;
  f.offset_minutes = *offset;
  return to_instant(f);
}

// RFC 3339 section 5.6: date, 'T' (or 't', or a blank as the RFC's note
// allows), time with an optional fraction, 'Z' or a numeric offset.
std::optional<Instant> parse_rfc3339(std::string_view text) {
  Cursor c{text};
  Fields f;
  auto y = c.digits(4, 4);
  if (!y || !c.eat('-')) return std::nullopt;
  auto mo = c.digits(2, 2);
  if (!mo || !c.eat('-')) return std::nullopt;
  auto d = c.digits(2, 2);
  if (!d) return std::nullopt;
  if (!(c.eat('T') || c.eat('t') || c.eat(' '))) return std::nullopt;
  auto hh = c.digits(2, 2);
  if (!hh || !c.eat(':')) return std::nullopt;
  auto mm = c.digits(2, 2);
  if (!mm || !c.eat(':')) return std::nullopt;
  auto ss = c.digits(2, 2);
  if (!ss) return std::nullopt;
  f.year = *y, f.month = *mo, f.day = *d, f.hour = *hh, f.minute = *mm, f.second = *ss;
  if (c.eat('.')) {
    std::size_t n = 0;
    std::uint32_t nanos = 0;
    while (!c.done() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits after the ninth are dropped, not rounded, which also keeps nanos below one billion.
      // n still counts them, so the padding below adds nothing.
      if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(c.peek() - '0');
      ++n, ++c.i;
    }
    if (n == 0) return std::nullopt;
    // Pads to nine digits: ".5" gives 5 with n = 1, and eight steps make it 500000000.
    for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    f.nanos = nanos;
  }
  if (c.eat('Z') || c.eat('z')) {
    f.offset_minutes = 0;
  } else {
    auto offset = numeric_offset(c, true);
    if (!offset) return std::nullopt;
    f.offset_minutes = *offset;
  }
  if (!c.done()) return std::nullopt;
  return to_instant(f);
}

}  // namespace

bool instant_in_range(std::int64_t seconds) { return seconds >= kMinSeconds && seconds <= kMaxSeconds; }

std::string format_rfc3339(Instant instant) {
  std::int64_t days = instant.seconds / kSecondsPerDay;
  std::int64_t rest = instant.seconds % kSecondsPerDay;
  // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and rest
  // -1, corrected to day -1 and 86399, or 1969-12-31T23:59:59.
  if (rest < 0) rest += kSecondsPerDay, --days;
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), rest / 3600,
                                rest / 60 % 60, rest % 60);
  if (instant.nanos != 0) {
    // Uses the shortest of three, six or nine digits that loses nothing: 500000000 is written
    // ".500" and 250000 is written ".000250".
    if (instant.nanos % 1000000 == 0) out += fmt::format(".{:03}", instant.nanos / 1000000);
    else if (instant.nanos % 1000 == 0) out += fmt::format(".{:06}", instant.nanos / 1000);
    else out += fmt::format(".{:09}", instant.nanos);
  }
  out += "+00:00";
  return out;
}

std::optional<Instant> parse_feed_date(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode(*text);
  if (trimmed.empty()) return std::nullopt;
  // The first success wins. "Mon, 01 Jan 2024 10:00:00 +00:00" fails here on the colon in its
  // offset and is taken by the next line.
  if (auto instant = parse_rfc2822(trimmed)) return instant;
  if (auto instant = parse_pattern(trimmed, true)) return instant;
  if (auto instant = parse_pattern(trimmed, false)) return instant;
  return parse_rfc3339(trimmed);
}

}  // namespace brenk::rss
