// tests/ei_json/reading_rules_test.cpp
// The rules every record is read under: kinds, defaults, duplicates, the
// array form, nesting, trailing text, and the exact error texts.
#include <cmath>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "ei_json/ei_json.h"

namespace brenk::ei_json {
namespace {

// Feeds short documents to parse_json_log and checks either the typed result or the exact error
// text with its position. Failures at any depth are rows of ErrorCase in one table;
// root_error_cases copies it, fills in the one row that is computed, and hands the rows to the
// RootErrors suite. The ReadingRules tests below cover what is accepted: defaults, number ranges,
// special floats, skipped members, escapes and the array form, together with the nesting and size
// limits.
struct ErrorCase {
  const char* name;
  std::string json;
  std::string error;  // the whole message, position included
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ErrorCase. A case is then printed by its name instead of its contents.
void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class RootErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(RootErrors, FailWithExactText) {
  const ErrorCase& c = GetParam();
  auto log = parse_json_log(c.json);
  // A success has no error to compare, so the test stops here if the document was accepted. The
  // document is printed because the message alone may not tell which input was read.
  ASSERT_FALSE(log.has_value()) << c.json;
  EXPECT_EQ(log.error().message, c.error) << c.json;
}

// Columns count bytes from 1. A wrong scalar is reported at its last byte: in {"isCM": null} the
// null fills columns 10 to 13, so the error says 13. A wrong list or object is reported just
// before its opening bracket: in {"players": {}} the brace is at column 13 and the error says 12.
// A duplicate key is reported at the closing quote of its second occurrence.
const ErrorCase kRootErrors[] = {
    {"null_for_boolean", R"({"isCM": null})", "invalid type: null, expected a boolean at line 1 column 13"},
    {"number_for_boolean", R"({"isCM": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 10"},
    {"duplicate_key", R"({"name": "a", "name": "b"})", "duplicate field `name` at line 1 column 20"},
    {"float_for_integer", R"({"gW2Build": 1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 16"},
    {"exponent_for_integer", R"({"gW2Build": 1e3})", "invalid type: floating point `1000.0`, expected i64 at line 1 column 16"},
    {"negative_zero_for_integer", R"({"gW2Build": -0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 15"},
    {"integer_above_i64", R"({"gW2Build": 9223372036854775808})",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 32"},
    {"integer_above_u64", R"({"gW2Build": 18446744073709551616})",
     "invalid type: floating point `1.8446744073709552e19`, expected i64 at line 1 column 33"},
    {"integer_below_i64", R"({"gW2Build": -9223372036854775809})",
     "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 33"},
    {"text_for_integer", R"({"durationMS": "12"})", "invalid type: string \"12\", expected i64 at line 1 column 19"},
    {"number_for_text", R"({"duration": 5})", "invalid type: integer `5`, expected a string at line 1 column 14"},
    {"non_finite_text_for_integer", R"({"gW2Build": "NaN"})", "invalid type: string \"NaN\", expected i64 at line 1 column 18"},
    {"other_text_for_float", R"({"targets": [{"id": "nan"}]})", "invalid type: string \"nan\", expected f64 at line 1 column 25"},
    {"document_null", "null", "invalid type: null, expected struct JsonLog at line 1 column 4"},
    {"document_string", R"("x")", "invalid type: string \"x\", expected struct JsonLog at line 1 column 3"},
    {"document_number", "5", "invalid type: integer `5`, expected struct JsonLog at line 1 column 1"},
    {"document_empty", "", "EOF while parsing a value at line 1 column 0"},
    {"document_blank", "  \n ", "EOF while parsing a value at line 2 column 1"},
    {"trailing_text", "{} x", "trailing characters at line 1 column 4"},
    {"byte_order_mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
    {"broken_literal", R"({"isCM": tru})", "expected ident at line 1 column 13"},
    {"truncated_literal", R"({"isCM": tr)", "EOF while parsing a value at line 1 column 11"},
    {"sequence_for_map", R"({"skillMap": []})", "invalid type: sequence, expected a map at line 1 column 13"},
    {"map_for_sequence", R"({"players": {}})", "invalid type: map, expected a sequence at line 1 column 12"},
    {"null_for_sequence", R"({"players": null})", "invalid type: null, expected a sequence at line 1 column 16"},
    {"null_player", R"({"players": [null]})", "invalid type: null, expected struct Players at line 1 column 17"},
    {"null_map_entry", R"({"skillMap": {"a": null}})", "invalid type: null, expected struct SkillMapEntry at line 1 column 23"},
    {"null_record", R"({"combatReplayMetaData": null})",
     "invalid type: null, expected struct CombatReplayMetaData at line 1 column 29"},
    {"trailing_comma_in_list", R"({"uploadLinks": ["a",]})", "trailing comma at line 1 column 22"},
    {"trailing_comma_in_object", R"({"name": "a",})", "trailing comma at line 1 column 14"},
    {"trailing_comma_in_skipped_list", R"({"x": [1,]})", "expected value at line 1 column 10"},
    {"trailing_comma_in_skipped_object", R"({"x": {"a": 1,}})", "key must be a string at line 1 column 15"},
    {"array_form_too_long", "[" + std::string(50 * 6, ' ') + "]", ""},  // replaced below
    {"missing_colon", R"({"a" 1})", "expected `:` at line 1 column 6"},
    {"missing_comma_in_object", R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
    {"missing_comma_in_array", "[true 2]", "expected `,` or `]` at line 1 column 7"},
    {"key_not_string", "{1: 2}", "key must be a string at line 1 column 2"},
    {"leading_zero", R"({"isCM": 01})", "invalid number at line 1 column 11"},
    {"leading_zero_skipped", R"({"x": 01})", "invalid number at line 1 column 8"},
    {"missing_fraction", R"({"a": 1.})", "invalid number at line 1 column 9"},
    {"minus_alone", R"({"a": -x})", "invalid number at line 1 column 8"},
    {"number_out_of_range", R"({"a": 1e400})", "number out of range at line 1 column 11"},
    {"number_just_out_of_range", R"({"a": 1.8e308})", "number out of range at line 1 column 13"},
    {"number_out_of_range_in_series", R"({"players": [{"damage1S": [[1, 0.53009e320]]}]})",
     "number out of range at line 1 column 42"},
    {"number_out_of_range_by_digits", R"({"a": 2)" + std::string(308, '0') + "}", "number out of range at line 1 column 315"},
    {"missing_exponent", R"({"a": 1e+})", "invalid number at line 1 column 10"},
    {"leading_zero_in_series", R"({"players": [{"damage1S": [[1, 02]]}]})", "invalid number at line 1 column 33"},
    {"eof_in_object", R"({"name": "a")", "EOF while parsing an object at line 1 column 12"},
    {"eof_after_comma", R"({"name": "a",)", "EOF while parsing a value at line 1 column 13"},
    {"eof_in_list", R"({"uploadLinks": ["a")", "EOF while parsing a list at line 1 column 20"},
    {"eof_in_string", R"({"name": "ab)", "EOF while parsing a string at line 1 column 12"},
    {"control_character", "{\"name\": \"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 12"},
    {"control_character_skipped", "{\"x\": \"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
    {"invalid_escape", R"({"name": "\q"})", "invalid escape at line 1 column 12"},
    {"invalid_hex_escape", R"({"name": "\u12G4"})", "invalid escape at line 1 column 16"},
    {"lone_leading_surrogate", R"({"name": "\ud800"})", "unexpected end of hex escape at line 1 column 17"},
    {"unpaired_surrogates", R"({"name": "\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 22"},
    {"invalid_utf8", "{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 12"},
    {"invalid_utf8_key", "{\"\xff\": 1}", "invalid unicode code point at line 1 column 4"},
    {"second_line", "{\n  \"isCM\": 1\n}", "invalid type: integer `1`, expected a boolean at line 2 column 11"},
    {"case_differs_then_duplicate", R"({"Name": 1, "name": "a", "name": "b"})", "duplicate field `name` at line 1 column 31"},
    {"nul_byte", std::string("{\"name\": \"a\0\"}", 14), "NUL byte in JSON document at line 1 column 12"},
};

std::vector<ErrorCase> root_error_cases() {
  // The table is const, so the computed row is filled in on a copy.
  std::vector<ErrorCase> cases(std::begin(kRootErrors), std::end(kRootErrors));
  for (ErrorCase& c : cases) {
    // The name is a plain char pointer; turning it into a string compares the text and not the
    // address.
    if (std::string(c.name) == "array_form_too_long") {
      // Every field of JsonLog at a value of its kind, then one more element.
      const char* kinds[] = {"false", "0", "\"\"", "{}", "{}", "{}", "false", "\"\"", "0", "0", "0", "\"\"", "\"\"",
                             "\"\"", "0", "0", "\"\"", "\"\"", "\"\"", "\"\"", "false", "false", "false", "false",
                             "\"\"", "0", "0", "0", "false", "\"\"", "{}", "{}", "[]", "[]", "\"\"", "\"\"", "\"\"", "{}",
                             "false", "false", "[]", "[]", "null", "\"\"", "\"\"", "\"\"", "\"\"", "0", "[]", "[]"};
      // The list must hold one value for each field of JsonLog, in declared order. When a field is
      // added there, both this list and the count have to follow, or the extra element below would
      // be taken as that field.
      static_assert(std::size(kinds) == 50);
      std::string json = "[";
      for (const char* kind : kinds) json += std::string(kind) + ",";
      // Computed before the extra element is added. The bracket, the 50 values and their commas
      // take 170 bytes, so the 7 that follows is at column 171, where the error is expected.
      c.error = "trailing characters at line 1 column " + std::to_string(json.size() + 1);
      json += "7]";
      c.json = json;
    }
  }
  return cases;
}

// The row name becomes part of the test name, so it must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RootErrors, ::testing::ValuesIn(root_error_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// An absent field is not an error, and whitespace around or inside the empty document changes
// nothing.
TEST(ReadingRules, EmptyObjectAndEmptyArrayGiveDefaults) {
  for (const char* json : {"{}", "[]", " { } ", "\t[\r\n]\n"}) {
    SCOPED_TRACE(json);
    auto log = parse_json_log(json);
    ASSERT_TRUE(log.has_value()) << log.error().message;
    EXPECT_EQ(*log, JsonLog{});
    // An absent list of this kind stays unset, which callers can tell apart from a list that is
    // present but empty.
    EXPECT_FALSE(log->present_instance_buffs.has_value());
  }
}

// Both ends of the int64_t range are accepted; the error table covers the next value beyond each
// end.
TEST(ReadingRules, IntegerRange) {
  auto max = parse_json_log(R"({"gW2Build": 9223372036854775807, "arcRevision": -9223372036854775808})");
  ASSERT_TRUE(max.has_value()) << max.error().message;
  EXPECT_EQ(max->gw2_build, INT64_MAX);
  EXPECT_EQ(max->arc_revision, INT64_MIN);
}

// Float fields take integers, exponents and exactly three texts: NaN, Infinity and -Infinity.
// Other spellings such as nan are refused, and integer fields refuse these texts as well.
TEST(ReadingRules, NumbersAcceptIntegersNegativeZeroAndNonFiniteTexts) {
  auto log = parse_json_log(R"({"targets": [
      {"id": 100, "healthPercentBurned": -0, "hitboxWidth": 1e3, "barrierPercent": 12.5},
      {"healthPercentBurned": "NaN", "finalHealth": "Infinity", "finalBarrier": "-Infinity"}]})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  const Targets& a = log->targets[0];
  EXPECT_EQ(a.id, 100.0);
  EXPECT_EQ(a.health_percent_burned, 0.0);
  // 0.0 and -0.0 compare equal, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(a.health_percent_burned));
  EXPECT_EQ(a.hitbox_width, 1000.0);
  EXPECT_EQ(a.barrier_percent, 12.5);
  const Targets& b = log->targets[1];
  // NaN is not equal to itself, so an equality check could not pass here.
  EXPECT_TRUE(std::isnan(b.health_percent_burned));
  EXPECT_EQ(b.final_health, INFINITY);
  EXPECT_EQ(b.final_barrier, -INFINITY);
}

TEST(ReadingRules, ZeroWithLargeExponentIsZero) {
  // RapidJSON's own conversion returns an arbitrary value for these, or
  // calls the zero out of range.
  auto log = parse_json_log(R"({"targets": [{"id": 0e83, "healing": -0.0E+100, "toughness": 0.000e3000,
                                             "hitboxWidth": 0.000000000000000000000000, "hitboxHeight": 1e-50}],
                               "presentInstanceBuffs": [[0e83]]})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_EQ(log->targets[0].id, 0.0);
  EXPECT_FALSE(std::signbit(log->targets[0].id));
  EXPECT_EQ(log->targets[0].healing, 0.0);
  // The minus sign must survive although the digits are all zero and the exponent is large.
  EXPECT_TRUE(std::signbit(log->targets[0].healing));
  EXPECT_EQ(log->targets[0].toughness, 0.0);
  EXPECT_EQ(log->targets[0].hitbox_width, 0.0);
  EXPECT_EQ(log->targets[0].hitbox_height, 1e-50);
  EXPECT_EQ(log->present_instance_buffs->value(0, 0), 0.0);
  auto integer = parse_json_log(R"({"gW2Build": 0e83})");
  ASSERT_FALSE(integer.has_value());
  // A number written with an exponent is of floating point kind even when its value is whole, so
  // an integer field refuses it. The text 0e83 fills columns 14 to 17, which gives the 17.
  EXPECT_EQ(integer.error().message, "invalid type: floating point `0.0`, expected i64 at line 1 column 17");
}

// Every number reads as the double nearest to its text, wherever it stands:
// in a number series (a first column, which refers to the row above, and a
// later one, which refers to the value before it), a plain list of numbers
// and a single float.
TEST(ReadingRules, NumbersReadAsTheNearestDouble) {
  // The texts sit near places where conversion may change course: 32-bit and 64-bit limits, 2^53,
  // about 15 to 17 digits, the largest double, and values so small that they become subnormal or
  // zero.
  const char* texts[] = {
      "0", "-0", "0.0", "-0.0", "7", "-7", "1.50", "10.0", "-12.345", "0.001", "0.0001", "123.456", "0.1", "0.3",
      "4294967295", "4294967296", "-2147483648", "-2147483649", "9007199254740993", "-9223372036854775809",
      "18446744073709551616", "999999999999999", "9999999999999999", "123456789012.345", "1234567890123.456",
      "9007199254740.99", "9007199254741.5", "3.14159265358979", "0.000000000000001", "0.0000000000000001",
      "1e2", "1.5E-7", "-2.5e+3", "1e-320", "0e83", "1.7976931348623157e308", "1.7976931348623158e308",
      // RapidJSON's own conversion gets these wrong, or reads out of bounds.
      "184467440737095516158809600288", "2.4e-324", "2.5e-324", "0.21279710043708590940E-330", "-1e-400",
      "90724.23104e-330"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    // The C library's conversion is the reference. It takes the decimal point from the locale, so
    // the test relies on a locale that uses a dot.
    const double expected = std::strtod(text, nullptr);
    const std::string t = text;
    // Places the text in five spots. For 7 the series is [[7, 1, 2, 3, 4, 7], [7]], activeTimes is
    // [7] and the target's id is 7.
    auto log = parse_json_log(R"({"players": [{"damage1S": [[)" + t + ", 1, 2, 3, 4, " + t + "], [" + t +
                              R"(]], "activeTimes": [)" + t + R"(]}], "targets": [{"id": )" + t + "}]}");
    ASSERT_TRUE(log.has_value()) << log.error().message;
    const Players& player = log->players[0];
    // Collects the five spots: the first and sixth value of row 0, the first value of row 1, the
    // list element and the single float.
    const std::vector<double> read = {player.damage_1s.row(0)[0], player.damage_1s.row(0)[5],
                                      player.damage_1s.row(1)[0], player.active_times[0], log->targets[0].id};
    for (double value : read) {
      EXPECT_EQ(value, expected);
      // Needed beside the equality check for texts such as -0 and -1e-400, which give a negative
      // zero.
      EXPECT_EQ(std::signbit(value), std::signbit(expected));
    }
  }
}

TEST(ReadingRules, UnknownMembersAreSkippedWhateverTheirShape) {
  // The nesting limit does not apply to skipped values: 5000 open arrays pass here, while
  // NestingLimit shows 128 levels failing in a kept field.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  auto log = parse_json_log(R"({"mechanics": [{"a": [1, {"b": null}], "c": "\u00e9"}], "languageId": 3, "x": )" +
                            deep + R"(, "name": "kept"})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  // The name comes after the deep value, so finding it proves that skipping ended at the right
  // byte.
  EXPECT_EQ(log->name, "kept");
  // The key languageId differs in case from the known languageID, so its 3 is skipped and the
  // default stays.
  EXPECT_EQ(log->language_id, 0);
}

// Keys match by exact case. The later triggerId and languageId neither overwrite the values
// already read nor count as duplicates of them.
TEST(ReadingRules, RealKeySpellings) {
  auto log = parse_json_log(R"({"triggerID": 15438, "languageID": 2, "triggerId": 1, "languageId": 1})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_EQ(log->trigger_id, 15438);
  EXPECT_EQ(log->language_id, 2);
}

TEST(ReadingRules, EscapedTextIsDecoded) {
  auto log = parse_json_log(R"({"name": "Rir\u00edch\u00edyo \u0026 \u003Cb\u003E \ud83d\ude00", "fightName": "a\"b\\c\/d\n"})");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_EQ(log->name, "Rir\xc3\xad" "ch\xc3\xadyo & <b> \xf0\x9f\x98\x80");
  EXPECT_EQ(log->fight_name, "a\"b\\c/d\n");
}

TEST(ReadingRules, NestingLimit) {
  // Root, the list and its inner list are three levels; the values inside
  // count too, and the 128th open level fails.
  auto nested = [](int levels) {
    // Adds the given number of empty nested arrays inside the inner list, so the whole document is
    // levels + 3 deep.
    return R"({"presentInstanceBuffs": [[)" + std::string(levels, '[') + std::string(levels, ']') + "]]}";
  };
  // 124 + 3 = 127 open levels are accepted, and 125 + 3 = 128 are not.
  auto ok = parse_json_log(nested(124));
  EXPECT_TRUE(ok.has_value()) << ok.error().message;
  auto too_deep = parse_json_log(nested(125));
  ASSERT_FALSE(too_deep.has_value());
  // The text up to the inner list takes 27 bytes, and the 125 brackets after it end at column 27 +
  // 125 = 152. The error is therefore at the bracket that opens the 128th level.
  EXPECT_EQ(too_deep.error().message, "recursion limit exceeded at line 1 column 152");
}

TEST(ReadingRules, DocumentLimit) {
  // The limit counts every byte, trailing spaces included, so this valid document of 5 bytes is
  // refused. The message gives sizes and no line or column.
  auto refused = parse_json_log("{}   ", 4);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "JSON document too large (5 bytes, limit 4 bytes)");
  // A document of exactly the limit is accepted.
  EXPECT_TRUE(parse_json_log("{}  ", 4).has_value());
}

TEST(ReadingRules, ArrayFormTakesFieldsInDeclaredOrder) {
  // Values are assigned by position, so reordering the fields of JsonLog changes what this form
  // means. A short array is allowed: here two values are given for 50 fields, while a 51st value
  // is refused in the error table.
  auto log = parse_json_log("[true, 5]");
  ASSERT_TRUE(log.has_value()) << log.error().message;
  EXPECT_TRUE(log->anonymous);
  EXPECT_EQ(log->arc_revision, 5);
}

}  // namespace
}  // namespace brenk::ei_json
