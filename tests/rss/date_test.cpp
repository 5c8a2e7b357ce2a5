// tests/rss/date_test.cpp
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rss/feed.h"

namespace brenk::rss {
namespace {

// Checks reading and writing of feed dates with tables of input and expected text. Dates are
// parsed to an Instant, seconds and nanoseconds since 1970 in UTC, and compared after being
// written back as RFC 3339, so the parsing table leans on the formatter, which has its own test
// below.
std::optional<std::string> parsed(const char* text) {
  auto instant = parse_feed_date(std::string_view(text));
  if (!instant) return std::nullopt;
  return format_rfc3339(*instant);
}

TEST(ParseFeedDateTest, ReadsTheFourFormsAsUtc) {
  struct Case {
    const char* input;
    const char* expected;  // nullptr: none
  };
  // Two-digit years split by century: 25 is 2025 and 99 is 1999. Zone names count as offsets: EST
  // is five hours behind, so 08:00 becomes 13:00. An offset may also move the date, as 23:30 at
  // -0100 on 31 December lands in the next year. A tenth fraction digit is cut off, not refused.
  const Case cases[] = {
      // RFC 2822, with its obsolete forms.
      {"Tue, 10 Jun 2025 15:30:00 +0200", "2025-06-10T13:30:00+00:00"},
      {"  Tue, 10 Jun 2025 15:30:00 +0200\n", "2025-06-10T13:30:00+00:00"},
      {"10 Jun 2025 15:30:00 GMT", "2025-06-10T15:30:00+00:00"},
      {"Tue, 10 Jun 2025 15:30 -0500", "2025-06-10T20:30:00+00:00"},
      {"Tue, 3 Jun 2025 08:00:00 EST", "2025-06-03T13:00:00+00:00"},
      {"tue, 10 JUN 2025 15:30:00 pdt", "2025-06-10T22:30:00+00:00"},
      {"Tue, 10 Jun 25 15:30:00 +0000", "2025-06-10T15:30:00+00:00"},
      {"Thu, 10 Jun 99 15:30:00 +0000", "1999-06-10T15:30:00+00:00"},
      {"Tue, 10 Jun 2025 15:30:00 Z", "2025-06-10T15:30:00+00:00"},
      {"Tue, 10 Jun 2025 15:30:00 (comment) +0100", "2025-06-10T14:30:00+00:00"},
      {"Wed, 31 Dec 2025 23:30:00 -0100", "2026-01-01T00:30:00+00:00"},
      // The strftime patterns: offset with a colon, full names.
      {"Tue, 10 Jun 2025 15:30:00 +02:00", "2025-06-10T13:30:00+00:00"},
      {"Tuesday, 10 June 2025 15:30:00 +0200", "2025-06-10T13:30:00+00:00"},
      // RFC 3339, as dc:date writes it.
      {"2025-06-10T15:30:00Z", "2025-06-10T15:30:00+00:00"},
      {"2025-06-10T15:30:00.250+02:00", "2025-06-10T13:30:00.250+00:00"},
      {"2025-06-10t15:30:00.000001z", "2025-06-10T15:30:00.000001+00:00"},
      {"2025-06-10 15:30:00.123456789-01:30", "2025-06-10T17:00:00.123456789+00:00"},
      {"2025-06-10T15:30:00.1234567891Z", "2025-06-10T15:30:00.123456789+00:00"},
      // None of the forms.
      {"Mon, 10 Jun 2025 15:30:00 +0200", nullptr},  // 10 June 2025 is a Tuesday
      {"31 Feb 2025 10:00:00 GMT", nullptr},
      {"2025-06-10", nullptr},
      {"2025-06-10T25:00:00Z", nullptr},
      {"10 Jun 2025 15:30:00 XYZ", nullptr},
      {"yesterday", nullptr},
      {"   ", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto result = parsed(c.input);
    if (c.expected == nullptr) {
      EXPECT_EQ(result, std::nullopt);
    } else {
      EXPECT_EQ(result, std::optional<std::string>(c.expected));
    }
  }
  // A feed item with no date at all is handled like an unreadable one.
  EXPECT_EQ(parse_feed_date(std::nullopt), std::nullopt);
}

TEST(FormatRfc3339Test, WritesTheFewestFractionDigitsOfThreeSixOrNine) {
  struct Case {
    Instant instant;
    const char* expected;
  };
  // The fraction is in nanoseconds: 1000 of them are one microsecond and need six digits, a single
  // one needs nine, and zero writes no fraction. Seconds before 1970 are negative, so -1 is the
  // last second of 1969.
  const Case cases[] = {
      {{1714564800, 0}, "2024-05-01T12:00:00+00:00"},
      {{1714564800, 250000000}, "2024-05-01T12:00:00.250+00:00"},
      {{1714564800, 1000}, "2024-05-01T12:00:00.000001+00:00"},
      {{1714564800, 1}, "2024-05-01T12:00:00.000000001+00:00"},
      {{0, 0}, "1970-01-01T00:00:00+00:00"},
      {{-1, 0}, "1969-12-31T23:59:59+00:00"},
      {{253402300799, 0}, "9999-12-31T23:59:59+00:00"},
      {{-62167219200, 0}, "0000-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_rfc3339(c.instant), c.expected);
  }
  // Both ends belong to the range: the last second of year 9999 is in and the next is out, as is
  // the second before year 0000. Beyond them a four-digit year cannot hold the date.
  EXPECT_TRUE(instant_in_range(253402300799));
  EXPECT_FALSE(instant_in_range(253402300800));
  EXPECT_FALSE(instant_in_range(-62167219201));
}

}  // namespace
}  // namespace brenk::rss
