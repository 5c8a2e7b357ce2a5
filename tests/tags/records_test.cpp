// tests/tags/records_test.cpp
// The readers of the tag inputs and the stored form of an activation's end.
#include <gtest/gtest.h>

#include "tags/tags.h"

namespace brenk::tags {
namespace {

// Runs tables of inputs through the activation-end normalizer and the two tag input decoders,
// comparing the outcome with an expected text. A success and a failure share one column: the
// timestamp table holds either the stored form or the error message, and the decoder table uses an
// empty string for success. The error wording is therefore fixed to the letter, and a changed
// message fails a case.
TEST(EndsAt, StoredInUtcWithTheFractionItNeeds) {
  struct Case {
    const char* text;
    const char* stored;  // or the fault
  };
  // The offset is subtracted to reach UTC: 22:00 at +02:00 becomes 20:00, and 20:00 at -00:30
  // becomes 20:30, carrying over day, month and year where needed. The fraction is written with 0,
  // 3, 6 or 9 digits, the fewest that hold it, so .5 is stored as .500. Input that stops early,
  // has a wrong character, runs on or names an impossible value gets a message of its own;
  // 2026-02-29 is out of range because 2026 is no leap year.
  const Case cases[] = {
      {"2026-12-14T22:00:00+02:00", "2026-12-14T20:00:00+00:00"},
      {"2026-12-14T20:00:00.500Z", "2026-12-14T20:00:00.500+00:00"},
      {"2026-12-14t20:00:00.000250z", "2026-12-14T20:00:00.000250+00:00"},
      {"2026-12-14 20:00:00.123456789-00:30", "2026-12-14T20:30:00.123456789+00:00"},
      {"2026-12-14T20:00:00.0000000001Z", "2026-12-14T20:00:00+00:00"},  // beyond nanoseconds: dropped
      {"2026-12-31T23:30:00-01:00", "2027-01-01T00:30:00+00:00"},
      {"2024-02-29T00:30:00+01:00", "2024-02-28T23:30:00+00:00"},
      {"", "premature end of input"},
      {"2026-12-14", "premature end of input"},
      {"2026-12-14T20:00:00", "premature end of input"},
      {"2026-12-14T20:00:00.", "premature end of input"},
      {"2026-12-14T20:00:00+02", "premature end of input"},
      {"2026/12/14T20:00:00Z", "input contains invalid characters"},
      {"2026-12-14X20:00:00Z", "input contains invalid characters"},
      {"2026-12-14T20:00:00+0200", "input contains invalid characters"},
      {"2026-12-14T20:00:00.Z", "input contains invalid characters"},
      {"2026-12-14T20:00:00Zjunk", "trailing input"},
      {"2026-12-14T20:00:00+02:00 ", "trailing input"},
      {"2026-13-14T20:00:00Z", "input is out of range"},
      {"2026-02-29T20:00:00Z", "input is out of range"},
      {"2026-12-14T24:00:00Z", "input is out of range"},
      {"2026-12-14T20:60:00Z", "input is out of range"},
      {"2026-12-14T20:00:00+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto stored = normalize_ends_at(c.text);
    EXPECT_EQ(stored ? *stored : stored.error().message, c.stored);
  }
}

TEST(TagInputs, ObjectOrArrayWithTheReadersMessages) {
  struct Case {
    const char* json;
    bool update;
    const char* fault;  // empty: decodes
  };
  // An array is read by position and needs all six elements, even for an update. In an object
  // unknown keys are ignored; a create rejects a missing or null color, while an update needs only
  // tagId and accepts null for the fields tried here.
  const Case cases[] = {
      {R"({"tagId":"t","name":"n","color":"c","icon":"i","disableAutoUpload":false,"disableAutoProcess":true,"x":1})",
       false, ""},
      {R"(["t","n","c","i",false,true])", false, ""},
      {R"({"tagId":"t","name":"n","icon":"i","disableAutoUpload":false,"disableAutoProcess":true})", false,
       "missing field `color`"},
      {R"({"tagId":"t","name":"n","color":null,"icon":"i","disableAutoUpload":false,"disableAutoProcess":true})",
       false, "invalid type: null, expected a string"},
      {R"(["t","n","c"])", false, "invalid length 3, expected struct CreateTagInput with 6 elements"},
      {R"(["t","n","c","i",false,true,7])", false, "invalid length 7, expected fewer elements in array"},
      {R"("t")", false, "invalid type: string \"t\", expected struct CreateTagInput"},
      {R"({"tagId":"t"})", true, ""},
      {R"({"tagId":"t","name":null,"disableAutoProcess":null})", true, ""},
      {R"({"name":"n"})", true, "missing field `tagId`"},
      {R"({"tagId":"t","disableAutoUpload":1})", true, "invalid type: integer `1`, expected a boolean"},
      {R"(["t"])", true, "invalid length 1, expected struct UpdateTagInput with 6 elements"},
      {R"(5)", true, "invalid type: integer `5`, expected struct UpdateTagInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = nlohmann::json::parse(c.json);
    // Generic because the two decoders return different result types; reducing both to a string
    // lets one conditional choose between them.
    auto fault = [](auto result) { return result ? std::string() : result.error().message; };
    EXPECT_EQ(c.update ? fault(decode_update_tag_input(value)) : fault(decode_create_tag_input(value)), c.fault);
  }
  auto created = decode_create_tag_input(nlohmann::json::parse(R"(["t","n","c","i",false,true])"));
  ASSERT_TRUE(created);
  EXPECT_EQ(created->icon, "i");
  // The fifth element is false and the sixth true, so reading the two flags in swapped order would
  // fail here.
  EXPECT_TRUE(created->disable_auto_process);
}

}  // namespace
}  // namespace brenk::tags
