// tests/groups/records_test.cpp
// The group input's reader and the normalisers behind every group write.
#include <gtest/gtest.h>

#include "groups/groups.h"

namespace brenk::groups {
namespace {

// Feeds JSON through the two steps that precede a group write: deserialize_group_upsert_input
// checks shape and types, then validate_group_input checks ranges and returns a normalised copy.
// The table pins the first message each bad input gives, and the rest pins the normalised values.
TEST(GroupInput, ValidationTextsAndNormalisedValues) {
  struct Case {
    const char* json;
    const char* fault;  // empty: valid
  };
  // Both bounds are inclusive. 2.0 is refused by the reader although it is a whole number, because
  // it is written as a floating point value.
  const Case cases[] = {
      {R"({"name":"x","minPlayers":0})", "minPlayers must be between 1 and 10"},
      {R"({"name":"x","minPlayers":11})", "minPlayers must be between 1 and 10"},
      {R"({"name":"x","minPlayers":-1})", "minPlayers must be between 1 and 10"},
      {R"({"name":" \u3000\t","minPlayers":0})", "minPlayers must be between 1 and 10"},  // range first
      {R"({"name":" \u3000\t","minPlayers":1})", "Group name is required"},
      {R"({"name":"x","minPlayers":1})", ""},
      {R"({"name":"x","minPlayers":10})", ""},
      {R"({"name":"x","minPlayers":2.0})",
       "invalid type: floating point `2.0`, expected i64"},
      {R"({"name":"x"})", "missing field `minPlayers`"},
      {R"({"name":"x","minPlayers":1,"members":null})", "invalid type: null, expected a sequence"},
      {R"({"name":"x","minPlayers":1,"exclusions":[1.5]})", "invalid type: floating point `1.5`, expected i64"},
      {R"("x")", "invalid type: string \"x\", expected struct GroupUpsertInput"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto input = deserialize_group_upsert_input(nlohmann::json::parse(c.json));
    std::string got = input ? "" : input.error().message;
    if (input) {
      auto valid = validate_group_input(*input);
      got = valid ? "" : valid.error().message;
    }
    EXPECT_EQ(got, c.fault);
  }

  auto input = deserialize_group_upsert_input(nlohmann::json::parse(
      R"({"groupId":9,"name":"\u00a0 Static ","description":"","color":" #fff ","minPlayers":3,"guildId":"  ",)"
      R"("members":["B"," a","","B","a","A"],"exclusions":[5,-1,0,3,5]})"));
  ASSERT_TRUE(input);
  auto valid = validate_group_input(*input);
  ASSERT_TRUE(valid);
  // Text is trimmed and blank text becomes no value. Members keep the order of first appearance: '
  // a' becomes 'a', the later 'a' is a duplicate, and 'A' stays because case counts. Exclusions
  // lose -1, 0 and the second 5 and come out sorted.
  EXPECT_EQ(*valid, (GroupUpsertInput{"Static", std::nullopt, "#fff", 3, std::nullopt, {"B", "a", "A"}, {3, 5}}));

  // A guild input keeps no members.
  auto guild = validate_group_input({"G", {}, {}, 1, "guild-1", {"a"}, {}});
  ASSERT_TRUE(guild);
  EXPECT_TRUE(guild->members.empty());
}

}  // namespace
}  // namespace brenk::groups
