// tests/local_logs/summary_records_test.cpp
// The embedded profession counts, and the strict and lenient row readers on
// rows that SQLite builds with every storage class.
#include <gtest/gtest.h>

#include "local_logs/summaries.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

using Counts = std::vector<LocalSummaryProfessionCount>;

// The parser takes a list whole or not at all. One bad element empties the result, so
// `[{"professionId": 1, "count": 2}, 3]` gives nothing although its first entry is good. A NULL
// column, empty text, `[]` and broken JSON all come out as the same empty list, so a caller can't
// tell them apart.
TEST(ParseProfessionCounts, ReadsObjectsAndPairsOrNothing) {
  struct Case {
    std::optional<std::string> text;
    Counts counts;
  };
  // Numbers must be written as plain integers that fit 64 signed bits: `2e1` and `1.0` are refused
  // although their values are whole, and 9223372036854775808 is one past the maximum. A repeated
  // `count` empties the list when it is in the entry itself, but not when it is inside an unknown
  // key such as `extra`, whose contents are skipped.
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"[]", {}},
      {" \t\r\n[ ]\n", {}},
      {"{}", {}},
      {"not json", {}},
      {R"([{"professionId": 5, "count": 2}, {"count": 3, "professionId": null}])", {{5, 2}, {std::nullopt, 3}}},
      {R"([{"count": 3}])", {{std::nullopt, 3}}},
      {R"([{"professionId": 5}])", {}},                        // no count: the whole list is empty
      {R"([[5, 2], [null, 1]])", {{5, 2}, {std::nullopt, 1}}},
      {R"([[5, 2, 1]])", {}},
      {R"([[5]])", {}},
      {R"([{"professionId": 1, "count": 2.5}])", {}},
      {R"([{"professionId": 1, "count": 2e1}])", {}},
      {R"([{"professionId": 1.0, "count": 2}])", {}},
      {R"([{"professionId": 1, "count": 9223372036854775808}])", {}},
      {R"([{"professionId": 1, "count": "2"}])", {}},
      {R"([{"professionId": 1, "count": 2, "count": 3}])", {}},
      {R"([{"professionId": 1, "count": 2, "extra": {"count": 1, "count": 2}}])", {{1, 2}}},
      {R"([{"professionId": 1, "count": 2}] x)", {}},
      {R"([{"professionId": 1, "count": 2}]   )", {{1, 2}}},
      {R"([{"professionId": 1, "count": 2}, 3])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(null)"));
    EXPECT_EQ(parse_profession_counts(c.text), c.counts);
  }
}

// Both writers append to the same object, so the order of the two calls is the order of the two
// keys in the text. Comparing the dump rather than the parsed value makes a changed key order fail
// the test.
TEST(ProfessionCountWriters, WriteNullIdsAndFixedKeyOrder) {
  OrderedJson out = OrderedJson::object();
  write_profession_counts(out, {{5, 2}, {std::nullopt, 1}});
  serialize_boss_counts(out, {{15438, 3, 2, 1}});
  EXPECT_EQ(out.dump(),
            R"({"professionCounts":[{"professionId":5,"count":2},{"professionId":null,"count":1}],)"
            R"("bossCounts":[{"logId":15438,"evtcCount":3,"successCount":2,"failCount":1}]})");
}

// The database has no tables. Each row is a SELECT of literals, which lets a test choose the
// storage class of every column: `'x'` is TEXT, `5` is INTEGER, `X'00'` is BLOB.
class Rows : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so `row` doesn't run with an empty `db_`.
  void SetUp() override {
    auto opened = sqlite::Connection::open(":memory:");
    ASSERT_TRUE(opened.has_value());
    db_.emplace(std::move(*opened));
  }
  // Returns the statement already stepped onto its first row, which is where the readers expect
  // it. The checks are EXPECT because ASSERT can't be used in a function that returns a value.
  sqlite::Stmt row(const std::string& select) {
    auto stmt = db_->prepare_uncached(select);
    EXPECT_TRUE(stmt.has_value()) << select;
    EXPECT_TRUE(*stmt->step());
    return std::move(*stmt);
  }
  // Optional because the connection only exists once `open` succeeds in SetUp. As a fixture member
  // it outlives the statements made in the test body.
  std::optional<sqlite::Connection> db_;
};

// The NULL `player_count` must read as 0, and the unknown `extra` column must do no harm.
constexpr const char* kGuildColumns =
    "SELECT 'g1' AS guild_id, NULL AS guild_tag, 'Name' AS guild_name, NULL AS emblem_json, "
    "3 AS evtc_count, NULL AS player_count, 1 AS character_count, 'ignored' AS extra";

TEST_F(Rows, StrictReadersTakeNullsAsZeroAndRefuseOtherClasses) {
  auto good = read_guild_summary_row(row(kGuildColumns));
  ASSERT_TRUE(good.has_value()) << good.error().message;
  // NULL is kept as null for the optional texts but becomes 0 for a count.
  EXPECT_EQ(*good, (LocalGuildSummary{"g1", std::nullopt, "Name", std::nullopt, 3, 0, 1}));
  EXPECT_EQ(serialize_guild_summary(*good).dump(),
            R"({"guildId":"g1","guildTag":null,"guildName":"Name","emblemJson":null,"evtcCount":3,)"
            R"("playerCount":0,"characterCount":1})");

  // The NULL tag and name are accepted, so the error is about the TEXT in `evtc_count`, and it
  // names that column.
  auto text_in_count = read_guild_summary_row(row(
      "SELECT 'g1' AS guild_id, NULL AS guild_tag, NULL AS guild_name, NULL AS emblem_json, 'x' AS evtc_count, "
      "0 AS player_count, 0 AS character_count"));
  ASSERT_FALSE(text_in_count.has_value());
  EXPECT_EQ(text_in_count.error().message,
            "error occurred while decoding column \"evtc_count\": mismatched types; i64 is not compatible with SQL "
            "type TEXT");
  // `guild_id` is present, so the message names the next column looked up. Reading the columns in
  // another order would change this text.
  auto missing = read_guild_summary_row(row("SELECT 'g1' AS guild_id"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "no column found for name: guild_tag");

  // NULL is treated by column: the fastest time and the average stay null, while
  // `time_spent_success_ms` becomes 0.
  auto boss = read_boss_summary_row(row(
      "SELECT 7 AS log_id, 2 AS evtc_count, 5 AS unique_players, 1 AS success_count, 1 AS fail_count, "
      "NULL AS fastest_success_ms, 900 AS slowest_success_ms, 1.5 AS avg_success_duration_ms, "
      "NULL AS avg_fail_duration_ms, 10 AS time_spent_ms, NULL AS time_spent_success_ms, 4 AS time_spent_fail_ms"));
  ASSERT_TRUE(boss.has_value()) << boss.error().message;
  EXPECT_EQ(serialize_boss_summary(*boss).dump(),
            R"({"logId":7,"evtcCount":2,"uniquePlayers":5,"successCount":1,"failCount":1,"fastestSuccessMs":null,)"
            R"("slowestSuccessMs":900,"avgSuccessDurationMs":1.5,"avgFailDurationMs":null,"timeSpentMs":10,)"
            R"("timeSpentSuccessMs":0,"timeSpentFailMs":4})");

  // A summary row keeps itself when its embedded counts do not read.
  auto player = read_player_summary_row(row(
      "SELECT 'A.1' AS account, 2 AS evtc_count, 50.0 AS appearance_pct, 1 AS dps_count, 0 AS boondps_count, "
      "0 AS support_count, 0 AS quickness_count, 0 AS alacrity_count, 1.0 AS power_damage, 0.0 AS condi_damage, "
      "0.0 AS breakbar_damage, NULL AS damage_taken, 0.0 AS barrier_damage_taken, 0 AS evaded_count, "
      "0 AS dodge_count, 0 AS blocked_count, 0 AS down_count, 0 AS dead_count, 0 AS condition_cleanses_count, "
      "0 AS resurrect_count, 'broken' AS profession_counts"));
  ASSERT_TRUE(player.has_value()) << player.error().message;
  EXPECT_TRUE(player->profession_counts.empty());
  EXPECT_EQ(player->damage_taken, 0.0);
}

// These readers return a plain value, not a result with an error, so every unreadable column has
// to fall back to something: 0, an empty string or null, depending on the field.
TEST_F(Rows, LenientReadersNeverFail) {
  // A NULL profession reads as 0; only an unreadable one is null.
  EXPECT_EQ(read_profession_count_row(row("SELECT NULL AS profession_id, 2 AS count")),
            (LocalSummaryProfessionCount{0, 2}));
  EXPECT_EQ(read_profession_count_row(row("SELECT 'x' AS profession_id, 'y' AS count")),
            (LocalSummaryProfessionCount{std::nullopt, 0}));
  EXPECT_EQ(read_player_character_row(row("SELECT NULL AS character_name, NULL AS profession_id")),
            (LocalPlayerCharacter{"", 0}));
  // The integer 5 is not turned into the text "5", although SQLite would convert it on request.
  // The name becomes null, whereas a NULL name above reads as an empty string.
  EXPECT_EQ(read_player_character_row(row("SELECT 5 AS character_name, 'x' AS profession_id")),
            (LocalPlayerCharacter{std::nullopt, std::nullopt}));
  // `fail_count` is not selected at all. A missing column reads as 0 here, where the strict
  // readers report an error.
  EXPECT_EQ(read_boss_count_row(row("SELECT 'x' AS log_id, 2 AS evtc_count, NULL AS success_count")),
            (LocalSummaryBossCount{0, 2, 0, 0}));
  // Account is not optional in this row, so the integer 5 gives an empty string rather than null.
  // The good `success_count` beside the bad columns is still read.
  auto player = read_boss_player_row(row(
      "SELECT 5 AS account, 2 AS evtc_count, 'x' AS appearance_pct, 1 AS success_count, "
      "X'00' AS profession_counts"));
  EXPECT_EQ(player.account, "");
  EXPECT_EQ(player.appearance_pct, 0.0);
  EXPECT_EQ(player.success_count, 1);
  EXPECT_TRUE(player.profession_counts.empty());
  auto with_counts = read_boss_player_row(row(R"(SELECT 'A' AS account, '[[3, 4]]' AS profession_counts)"));
  EXPECT_EQ(with_counts.profession_counts, (Counts{{3, 4}}));
}

}  // namespace
}  // namespace brenk::local_logs
