// tests/report_store/ei_time_test.cpp
#include "report_store/ei_time.h"

#include <gtest/gtest.h>

namespace brenk::report_store {
namespace {

// Feeds parse_ei_time a table of texts and compares the UTC seconds, or the lack of a value for a
// refused text. Many accepted rows are one instant in different spellings: 20:15:30 at +02:00 and
// 13:15:30 at -05:00 are both 18:15:30 UTC.
TEST(ParseEiTime, Formats) {
  // 2024-06-12 18:15:30 UTC
  constexpr std::int64_t kT = 1718216130;
  struct Case {
    const char* text;
    std::optional<std::int64_t> expected;
  };
  // 18:15:59.999 gives kT + 29, as 59 - 30 = 29 and the fraction is cut, not rounded. A point
  // without digits is refused, as is text after the offset, while outer white space is ignored.
  const Case cases[] = {
      {"2024-06-12 20:15:30 +02:00", kT},  // the parser's own format
      {"  2024-06-12 20:15:30 +02:00\n", kT},
      {"2024-06-12 20:15:30 +0200", kT},
      {"2024-06-12 20:15:30 +02", kT},
      {"2024-06-12 20:15:30+02:00", kT},
      {"2024-06-12 13:15:30 -05:00", kT},
      {"2024-06-12 20:15:30.987 +02:00", kT},  // fraction dropped
      {"2024-06-12T18:15:30Z", kT},
      {"2024-06-12t18:15:30z", kT},
      {"2024-06-12T18:15:30.5Z", kT},
      {"2024-06-12T20:15:30+02:00", kT},
      {"2024-06-12 18:15:30Z", kT},
      {"2024-06-12T18:15:59.999Z", kT + 29},
      {"1970-01-01T00:00:00Z", 0},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"12.06.2024 20:15:30 +02:00", std::nullopt},  // day first with points
      {"2024-06-12 20:15:30", std::nullopt},          // no offset
      {"2024-06-12T18:15:30+0200", std::nullopt},     // RFC 3339 needs the colon
      {"2024-13-12 20:15:30 +02:00", std::nullopt},
      {"2024-02-30 20:15:30 +02:00", std::nullopt},
      {"2024-06-12 24:00:00 +02:00", std::nullopt},
      {"2024-06-12 20:15:30 +02: ", std::nullopt},
      {"2024-06-12 20:15:30. +02:00", std::nullopt},
      {"2024-06-12 20:15:30 +02:00 x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The optional keeps the epoch, a valid 0, apart from a refused text.
    EXPECT_EQ(parse_ei_time(c.text), c.expected);
  }
}

}  // namespace
}  // namespace brenk::report_store
