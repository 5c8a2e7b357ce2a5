// tests/local_logs/log_filter_test.cpp
// Reading and writing the filter parameters, the WHERE clause with its
// values, filter dates in a few time zones, and the placeholder check.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "local_logs/local_logs.h"

namespace brenk::local_logs {
namespace {

using nlohmann::json;

// Both spellings of a key fill the same field, a null counts as not given, and an unknown key is
// skipped whatever it holds. Values are taken as they stand: the repeated boss stays twice, and
// limit -1 is not clamped.
TEST(QueryParams, ReadsCamelCaseAliasesAndNulls) {
  auto params = deserialize_local_logs_query_params(json::parse(R"({
    "query": "a", "tag": "t", "profession_id": 4, "patchId": 2, "date_from": "2024-01-01", "dateTo": null,
    "dates": ["2024-01-02"], "modes": ["cm"], "result": ["fail"], "status": "parsed", "bosses": [1, 1],
    "groups": [], "sort_by": "dps", "sort_desc": true, "limit": -1, "offset": 9223372036854775807,
    "unknownKey": {"anything": 1}})"));
  ASSERT_TRUE(params.has_value()) << params.error().message;
  EXPECT_EQ(params->query, "a");
  EXPECT_EQ(params->profession_id, 4);
  EXPECT_EQ(params->date_from, "2024-01-01");
  EXPECT_FALSE(params->date_to.has_value());
  EXPECT_EQ(params->bosses, (std::vector<std::int64_t>{1, 1}));
  // An empty list stays a present value, distinct from a list that was not given.
  EXPECT_EQ(params->groups, std::vector<std::int64_t>{});
  EXPECT_EQ(params->sort_by, "dps");
  EXPECT_EQ(params->sort_desc, true);
  EXPECT_EQ(params->limit, -1);
  // This is the largest offset that reads. One more, 9223372036854775808, is refused in the next
  // test.
  EXPECT_EQ(params->offset, INT64_MAX);

  // An empty object is valid input and gives the defaults, so callers may send no filter at all.
  auto empty = deserialize_local_logs_query_params(json::object());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, default_query_params());
}

// Messages are compared in full, so their wording is part of the contract. A duplicate is reported
// under the camelCase name even when one of the two keys was snake_case, since both stand for one
// field.
TEST(QueryParams, RefusesWrongTypesDuplicatesAndFractions) {
  struct Case {
    const char* input;
    const char* message;
  };
  // The JSON parser keeps 9223372036854775808 as an unsigned number, so the reader has to check
  // the range itself; a plain cast to a signed value would turn it negative. In a list, one
  // element of the wrong type refuses the whole input.
  const Case cases[] = {
      {R"({"patchId": 1, "patch_id": 2})", "duplicate field `patchId`"},
      {R"({"sort_desc": true, "sortDesc": false})", "duplicate field `sortDesc`"},
      {R"({"limit": 2.5})", "invalid type: floating point `2.5`, expected i64"},
      {R"({"offset": 9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"bosses": [1, "2"]})", "invalid type: string \"2\", expected i64"},
      {R"({"sortDesc": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"tag": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"modes": "cm"})", "invalid type: string \"cm\", expected a sequence"},
      {R"("filters")", "invalid type: string \"filters\", expected struct LocalLogsQueryParams"},
      {R"(7)", "invalid type: integer `7`, expected struct LocalLogsQueryParams"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto params = deserialize_local_logs_query_params(json::parse(c.input));
    ASSERT_FALSE(params.has_value());
    EXPECT_EQ(params.error().message, c.message);
  }
}

// Fields without a value are written as null, not left out, and the keys come in field order. That
// order matters because the array form below identifies its values by position alone.
TEST(QueryParams, WritesAllSixteenKeysAndReadsThemBack) {
  LocalLogsQueryParams params;
  params.tag = "t1";
  params.limit = 10;
  params.sort_desc = false;
  const auto written = serialize_local_logs_query_params(params);
  EXPECT_EQ(written.dump(),
            R"({"query":null,"tag":"t1","professionId":null,"patchId":null,"dateFrom":null,"dateTo":null,)"
            R"("dates":null,"modes":null,"result":null,"status":null,"bosses":null,"groups":null,)"
            R"("sortBy":null,"sortDesc":false,"limit":10,"offset":null})");
  // A plain json object sorts its keys, so this conversion loses the written order; reading back
  // must go by name.
  auto back = deserialize_local_logs_query_params(json(written));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, params);

  // The array form takes the 16 values in field order.
  auto from_array = deserialize_local_logs_query_params(
      json::parse(R"([null,"t1",null,null,null,null,null,null,null,null,null,null,null,false,10,null])"));
  ASSERT_TRUE(from_array.has_value()) << from_array.error().message;
  EXPECT_EQ(*from_array, params);
}

// The number is the field's zero-based place in the written order: query is 0, professionId 2,
// dateTo 5 and sortDesc 13, the same place where the array above holds false. Names match by exact
// case, and the way back from number to name gives the camelCase form.
TEST(QueryParams, FieldNamesAndAliases) {
  EXPECT_EQ(local_logs_query_params_field("sortDesc"), 13);
  EXPECT_EQ(local_logs_query_params_field("sort_desc"), 13);
  EXPECT_EQ(local_logs_query_params_field("date_to"), 5);
  EXPECT_FALSE(local_logs_query_params_field("SortDesc").has_value());
  EXPECT_FALSE(local_logs_query_params_field("tag_id").has_value());
  EXPECT_EQ(local_logs_query_params_key(2), "professionId");
}

// The outer list holds the alternatives between '|', each inner list the terms that '&' joins.
// Empty terms are dropped, then alternatives left without terms: "A&&B|" becomes one alternative
// with a and b. '%' and '_' pass through unescaped.
TEST(SplitFilterTerms, SplitsTrimsAndLowerCases) {
  using Terms = std::vector<std::vector<std::string>>;
  struct Case {
    const char* query;
    Terms terms;
  };
  const Case cases[] = {
      {"ranger & wipe | guild", {{"ranger", "wipe"}, {"guild"}}},
      {" &|& | ", {}},
      {"A&&B|", {{"a", "b"}}},
      {"\xC2\xA0Ärger\xE2\x80\x83", {{"\xC3\xA4rger"}}},               // NBSP and em space trimmed, Ä lowered
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {{"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"}}},  // ΟΔΟΣ: final sigma
      {"\xC4\xB0" "stanbul", {{"i\xCC\x87stanbul"}}},                   // İ becomes i + combining dot
      {"50%_x", {{"50%_x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(split_filter_terms(c.query), c.terms);
  }
}

// Sets TZ for one test and restores it after.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    // The old value is copied before setenv, which may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library's time functions may keep using the zone they read earlier, so tzset must
    // follow each change of TZ.
    tzset();
  }
  ~ScopedTimeZone() {
    // A TZ that was not set is removed again rather than set to empty text, because the two can
    // mean different zones.
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// A date gives a time only if its local midnight exists exactly once. Impossible days are refused
// instead of rolling into the next month. Berlin shows the offset is that of the day itself: 31
// March 2024 starts at 23:00 UTC the day before, 1 July at 22:00 UTC.
TEST(ParseFilterDate, LocalMidnightOrNone) {
  struct Case {
    const char* zone;
    const char* text;
    std::optional<std::int64_t> expected;
  };
  const Case cases[] = {
      {"UTC", "2024-03-10", 1710028800},
      {"UTC", "2024-02-29", 1709164800},
      {"UTC", "2023-02-29", std::nullopt},
      {"UTC", "2024-02-30", std::nullopt},
      {"UTC", "2024-13-01", std::nullopt},
      {"UTC", "2024-03-10T00:00", std::nullopt},
      {"UTC", "10.03.2024", std::nullopt},
      {"UTC", "", std::nullopt},
      {"Europe/Berlin", "2024-03-31", 1711839600},  // the clock change is at 02:00, midnight is fine
      {"Europe/Berlin", "2024-07-01", 1719784800},
      {"America/Sao_Paulo", "2018-11-04", std::nullopt},  // midnight skipped (00:00 -> 01:00)
      {"America/Sao_Paulo", "2018-11-05", 1541383200},
      {"America/Havana", "2023-11-05", std::nullopt},     // 01:00 -> 00:00, midnight repeated
      {"Asia/Tokyo", "2024-01-01", 1704034800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.text);
    // Built before the parse and destroyed at the end of each round, so no case sees the zone of
    // the one before.
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(parse_filter_date(c.text), c.expected);
  }
}

// std::get throws when the value holds another type, so a number bound in place of text fails the
// test.
std::string text_of(const SqlParam& p) { return std::get<std::string>(p); }

// The result is empty text, without even the word WHERE. Entries that cannot be used are dropped,
// and a list with none left filters nothing rather than matching no log. Mode names are not
// trimmed, and "Nm" is not accepted although "CM" and "cm" both are. Sorting and paging leave the
// clause untouched.
TEST(BuildLogFilterClause, NothingSetGivesNoClause) {
  const char* inputs[] = {
      R"({})",
      R"({"query": "  \t "})",
      R"({"query": "& | &"})",
      R"({"dates": []})",
      R"({"dates": ["", "2024-02-30", " "]})",
      R"({"modes": ["Nm", "x", "nmm", " cm"]})",
      R"({"result": ["Success", "kill"]})",
      R"({"tag": " ", "status": "", "dateFrom": "soon", "dateTo": " "})",
      R"({"bosses": [], "groups": [], "sortBy": "dps", "sortDesc": true, "limit": 5, "offset": 3})",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    auto params = deserialize_local_logs_query_params(json::parse(input));
    ASSERT_TRUE(params.has_value());
    std::vector<SqlParam> binds{std::int64_t{42}};
    EXPECT_EQ(build_log_filter_clause(*params, binds), "");
    EXPECT_EQ(binds.size(), 1u);  // the caller's values are kept, none added
  }
}

// '&' binds tighter than '|', so this query means (ranger and wipe) or guild. Each term fills four
// placeholders, giving 3 * 4 = 12 values, and since placeholders are positional, a term's four
// must stand together in query order.
TEST(BuildLogFilterClause, FreeTextBindsFourValuesPerTermInOrder) {
  LocalLogsQueryParams params;
  params.query = "Ranger & wipe | GUILD";
  std::vector<SqlParam> binds;
  const std::string where = build_log_filter_clause(params, binds);
  ASSERT_EQ(binds.size(), 12u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(text_of(binds[i]), "%ranger%");
    EXPECT_EQ(text_of(binds[4 + i]), "%wipe%");
    EXPECT_EQ(text_of(binds[8 + i]), "%guild%");
  }
  // Searching backwards from position 0 can only match at the start, so this is a prefix check.
  EXPECT_EQ(where.rfind("WHERE ((", 0), 0u) << where;
  EXPECT_EQ(std::count(where.begin(), where.end(), '?'), 12);
  EXPECT_NE(where.find(") AND ("), std::string::npos);
  EXPECT_NE(where.find(")) OR (("), std::string::npos);
  EXPECT_TRUE(check_placeholder_count(where, binds).has_value());
}

// Repeated entries are kept: "fail" appears twice among the results, and group 7 gets two
// placeholders. Profession 0 is a real value, not an unset one. Tag and status are bound with
// their spaces, although blank text there counts as not given.
TEST(BuildLogFilterClause, ConditionsInFixedOrderWithTheirValues) {
  auto params = deserialize_local_logs_query_params(json::parse(R"({
    "groups": [7, 7], "bosses": [15438], "status": " parsed ", "result": ["fail", "success", "fail"],
    "modes": ["CM", "cm", "Nm", "em"], "dates": ["2024-01-02", "bad"], "dateTo": "2024-01-03",
    "dateFrom": "2024-01-01", "patchId": 3, "professionId": 0, "tag": " t "})"));
  ASSERT_TRUE(params.has_value());
  // The dates are still text after reading and become times while the clause is built, so the zone
  // must be set before that call.
  ScopedTimeZone zone("UTC");
  std::vector<SqlParam> binds;
  const std::string where = build_log_filter_clause(*params, binds);
  const std::vector<std::string> pieces = {
      "WHERE EXISTS (SELECT 1 FROM evtc_tags et WHERE et.path = e.path AND et.tag_id = ?)",
      " AND e.recorder_profession_id = ?",
      " AND EXISTS (SELECT 1 FROM patches selected_patch WHERE selected_patch.patch_id = ?",
      " AND e.start_time_unix >= ?",
      " AND e.start_time_unix <= ?",
      " AND ((e.start_time_unix >= ? AND e.start_time_unix <= ?))",
      " AND (e.difficulty_id = 1 OR e.difficulty_id = 1 OR e.difficulty_id IN (3, 11, 12, 13, 14, 15))",
      " AND (e.success = FALSE OR e.success = TRUE OR e.success = FALSE)",
      " AND e.status = ?",
      " AND e.log_id IN (?)",
      " AND EXISTS (SELECT 1 FROM evtc_group_matches egm WHERE egm.path = e.path AND egm.group_id IN (?, ?))",
  };
  // Each search starts where the last piece ended, which proves the order. It also leaves room for
  // the rest of the patch condition, of which only the beginning is listed.
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    auto found = where.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\nin: " << where;
    at = found + piece.size();
  }
  // Nothing may follow the group condition.
  EXPECT_EQ(at, where.size());
  // Modes and results are written into the SQL and bind nothing. An end date covers its whole day:
  // 2024-01-03 gives 1704326399, its last second, and the single valid entry in dates spans
  // 1704153600 to 1704239999.
  const std::vector<SqlParam> expected = {
      std::string(" t "), std::int64_t{0}, std::int64_t{3}, std::int64_t{1704067200}, std::int64_t{1704326399},
      std::int64_t{1704153600}, std::int64_t{1704239999}, std::string(" parsed "), std::int64_t{15438},
      std::int64_t{7}, std::int64_t{7}};
  EXPECT_EQ(binds, expected);
  EXPECT_TRUE(check_placeholder_count(where, binds).has_value());
}

// The first number counts the placeholders, the second the values. No placeholders with no values
// is a match.
TEST(CheckPlaceholderCount, NamesBothCounts) {
  auto mismatch = check_placeholder_count("SELECT ? + ? + ?", {std::int64_t{1}, std::string("x")});
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().message, "SQL placeholder count (3) did not match parameter count (2)");
  EXPECT_TRUE(check_placeholder_count("SELECT 1", {}).has_value());
}

// An unknown key, a key in the wrong case or no key gives newest first, and the direction flag is
// then ignored. Logs without a value come first ascending and last descending, except for
// fightName, which turns this round. Where path breaks ties, it follows the direction of the main
// column.
TEST(LogOrderClause, KnownKeysExactlyElseTheDefault) {
  struct Case {
    std::optional<std::string> key;
    bool descending;
    const char* order;
  };
  const Case cases[] = {
      {"dps", false, "ORDER BY e.recorder_dps ASC NULLS FIRST"},
      {"dps", true, "ORDER BY e.recorder_dps DESC NULLS LAST"},
      {"characterName", false, "ORDER BY COALESCE(e.recorded_by, e.recorded_account_by, '') ASC NULLS FIRST"},
      {"startTimeUnix", false, "ORDER BY e.start_time_unix ASC NULLS FIRST, e.path ASC"},
      {"fightName", false, "ORDER BY e.log_id ASC NULLS LAST, e.path ASC"},
      {"fightName", true, "ORDER BY e.log_id DESC NULLS FIRST, e.path DESC"},
      {"commander", true, "ORDER BY e.recorder_is_commander DESC NULLS LAST"},
      {"players", false, "ORDER BY e.player_count ASC NULLS FIRST"},
      {"Dps", false, "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC"},
      {"nothing", true, "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC"},
      {std::nullopt, false, "ORDER BY e.start_time_unix DESC NULLS LAST, e.path DESC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key.value_or("(none)"));
    EXPECT_EQ(log_order_clause(c.key, c.descending), c.order);
  }
}

}  // namespace
}  // namespace brenk::local_logs
