// tests/patches/store_test.cpp
#include "patches/patches.h"
#include "shell/shell.h"

#include <gtest/gtest.h>

#include "testing/test_app.h"

namespace brenk::patches {
namespace {

using brenk::testing::TestApp;

// Covers the patch store from text to table: a date becomes a UTC midnight timestamp, a Wingman
// list becomes rows, and rows are written to and read from the database. The fixture opens a test
// app's database, which seeds the shipped eras, and keeps a pool handle for the store calls. Each
// database test builds its own fixture, so it starts from the 66 seeded rows and may change or
// delete them. The date and parser tests need no database.
class PatchStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(shell::open_database(t_.app()));  // seeds the shipped eras
    pool_.emplace(*app_db::app_db_pool(t_.app()));
  }
  app_db::AppDbPool& pool() { return *pool_; }
  TestApp t_;
  // Empty until SetUp has opened the database. Being declared after t_, it is destroyed before the
  // app.
  std::optional<app_db::AppDbPool> pool_;
};

// The value is the number of days since 1970-01-01 times 86400: 2026-04-14 is day 20557, and 20557
// * 86400 = 1776124800. Earlier dates come out negative. February 29 is accepted for 2024 and
// refused for 2025, so the calendar is really checked.
TEST(PatchDateTest, MidnightTimestamps) {
  struct Case {
    const char* text;
    std::int64_t seconds;
  } good[] = {{"1970-01-01", 0}, {"2026-04-14", 1776124800}, {"2012-08-28", 1346112000}, {"2024-02-29", 1709164800},
              {"0001-01-01", -62135596800}};
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(*patch_midnight_timestamp(c.text), c.seconds);
  }
  struct Bad {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "invalid shipped patch date '': premature end of input"},
      {"2026-02-30", "invalid shipped patch date '2026-02-30': input is out of range"},
      {"2025-02-29", "invalid shipped patch date '2025-02-29': input is out of range"},
      {"14.04.2026", "invalid shipped patch date '14.04.2026': input contains invalid characters"},
      {"2026-04-14x", "invalid shipped patch date '2026-04-14x': trailing input"},
  };
  // The message quotes the input and tells empty, impossible, malformed and overlong dates apart,
  // so the exact text is part of what callers get.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(patch_midnight_timestamp(c.text).error().message, c.error);
  }
}

TEST(WingmanListTest, ReadsRecordsAndSkipsAll) {
  // Unknown keys, here "other" and "year", and white space after the closing brace are accepted.
  // The "all" record has to be skipped before its dates are read, because its empty "until" would
  // be refused in an ordinary record.
  auto rows = parse_wingman_patches(R"({"other":1,"patches":[
    {"id":"x1","name":" Spaced ","from":"2024-01-30","until":"2024-02-27","minGameBuild":157564,
     "patchnotes":"https://wiki.example/a","year":2024},
    {"id":"all","name":"All Eras","from":"2012-08-28","until":"","minGameBuild":0,"year":0},
    {"id":"x2","name":"B","from":"2016-01-26","until":"2016-04-18","minGameBuild":0,"disabled":true,"patchnotes":null},
    {"id":"x3","name":"C","from":"2016-01-26","until":"2016-04-18","minGameBuild":0,"disabled":null}
  ]}  )");
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 3u);
  // The values are positional. The fourth is the description, which these records do not carry, so
  // it stays null; the name keeps its outer spaces.
  EXPECT_EQ((*rows)[0], (NewPatchRow{"x1", " Spaced ", "https://wiki.example/a", std::nullopt, 1706572800, 1708992000,
                                     157564, false}));
  // An explicit null reads like a missing field: no notes link for x2, and not disabled for x3.
  EXPECT_EQ((*rows)[1].notes_url, std::nullopt);
  EXPECT_TRUE((*rows)[1].disabled);
  EXPECT_FALSE((*rows)[2].disabled);
}

TEST(WingmanListTest, RefusesDocumentsThatDoNotFitTheFormat) {
  // The record stops short of minGameBuild, so each case can append a missing, wrong or repeated
  // field. 9223372036854775808 is one more than the largest signed 64-bit value.
  const std::string record = R"("id":"a","name":"n","from":"2024-01-01","until":"2024-02-01")";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{\"patches\":[{" + record + "}]}", "Cannot parse Wingman patch snapshot: missing field `minGameBuild`"},
      {"{\"patches\":[{" + record + ",\"minGameBuild\":1.5}]}",
       "Cannot parse Wingman patch snapshot: invalid type: floating point `1.5`, expected i64"},
      {"{\"patches\":[{" + record + ",\"minGameBuild\":9223372036854775808}]}",
       "Cannot parse Wingman patch snapshot: invalid value: integer `9223372036854775808`, expected i64"},
      {"{\"patches\":[{" + record + ",\"minGameBuild\":1,\"name\":\"again\"}]}",
       "Cannot parse Wingman patch snapshot: duplicate field `name`"},
      {"{\"patches\":[{" + record + ",\"minGameBuild\":1,\"disabled\":\"yes\"}]}",
       "Cannot parse Wingman patch snapshot: invalid type: string \"yes\", expected a boolean"},
      {"{}", "Cannot parse Wingman patch snapshot: missing field `patches`"},
      {"{\"patches\":{}}", "Cannot parse Wingman patch snapshot: invalid type: map, expected a sequence"},
      {R"({"patches":[{"id":"a","name":"n","from":"2024-01-01","until":"","minGameBuild":1}]})",
       "invalid shipped patch date '': premature end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto rows = parse_wingman_patches(c.text);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().message, c.error);
  }
  auto trailing = parse_wingman_patches("{\"patches\":[]} x");
  ASSERT_FALSE(trailing);
  // rfind with position 0 tests for a prefix; the wording after it is left open here.
  EXPECT_EQ(trailing.error().message.rfind("Cannot parse Wingman patch snapshot: ", 0), 0u);
  EXPECT_FALSE(parse_wingman_patches("not json"));
}

// The parsed list has 66 eras although the text also holds the "all" record, which the parser
// drops.
TEST(ShippedListTest, HoldsSixtySixErasAndTheAllRecord) {
  auto rows = parse_wingman_patches(shipped_patch_snapshot());
  ASSERT_TRUE(rows) << rows.error().message;
  ASSERT_EQ(rows->size(), 66u);
  EXPECT_EQ(rows->front().wingman_id, "26-04");
  EXPECT_EQ(rows->front().name, "The Great Equalizer Patch April 2026");
  EXPECT_EQ(rows->front().min_game_build, 198816);
  EXPECT_EQ(rows->front().notes_url, "https://wiki.guildwars2.com/wiki/Game_updates/April_2026");
  EXPECT_EQ(rows->back().wingman_id, "23-03");
  // An era may start and end on the same day, so the parser must not demand that "until" is later
  // than "from".
  EXPECT_EQ(rows->back().from_date, rows->back().until_date);
  // With 6 disabled eras, a listing of the enabled ones has 66 - 6 = 60 rows, the number the
  // listing test expects.
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(), [](auto& r) { return r.disabled; }), 6);
  EXPECT_EQ(std::count_if(rows->begin(), rows->end(), [](auto& r) { return r.notes_url.has_value(); }), 26);
  // The snapshot is a single line. The search below is for exact text, so it also depends on the
  // key order and on there being no spaces.
  EXPECT_EQ(shipped_patch_snapshot().find('\n'), std::string_view::npos);
  EXPECT_NE(shipped_patch_snapshot().find(R"({"from":"2012-08-28","id":"all","minGameBuild":0,"name":"All Eras","until":"","year":0})"),
            std::string_view::npos);
}

TEST_F(PatchStoreTest, SeedingFillsAnEmptyTableOnceInListOrder) {
  auto all = list_patches(pool(), true);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 66u);
  auto first = get_patch_by_id(pool(), 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->wingman_id, "26-04");
  EXPECT_EQ(get_patch_by_id(pool(), 66)->wingman_id, "23-03");
  // The star unwraps the result and leaves an empty optional: an unknown Wingman id is an answer
  // without a value, not an error.
  EXPECT_FALSE(*find_patch_by_wingman_id(pool(), "all"));

  ASSERT_TRUE(update_patch_fields(pool(), 1, "My name", std::nullopt, std::string("mine")));
  // The table is not empty now, so this second seeding must succeed and change nothing. The edited
  // name and description below would show a rewritten row.
  ASSERT_TRUE(seed_default_patches(pool()));
  EXPECT_EQ(list_patches(pool(), true)->size(), 66u);
  EXPECT_EQ(get_patch_by_id(pool(), 1)->name, "My name") << "seeding never touches a stored era";
  EXPECT_EQ(get_patch_by_id(pool(), 1)->description, "mine");

  // After a reset the shipped eras come back, with their shipped names.
  ASSERT_TRUE(delete_all_patches(pool()));
  ASSERT_TRUE(seed_default_patches(pool()));
  EXPECT_EQ(list_patches(pool(), true)->size(), 66u);
  EXPECT_EQ(find_patch_by_wingman_id(pool(), "26-04")->value().name, "The Great Equalizer Patch April 2026");
}

TEST_F(PatchStoreTest, ListingOrderAndDisabledEras) {
  auto enabled = list_patches(pool(), false);
  ASSERT_TRUE(enabled);
  EXPECT_EQ(enabled->size(), 60u);
  for (std::size_t i = 1; i < enabled->size(); ++i) {
    EXPECT_GE((*enabled)[i - 1].from_date, (*enabled)[i].from_date);
  }
  // Both rows start on 2100-01-01, later than the shipped eras, so they head the list and only the
  // id can order them.
  auto a = insert_patch(pool(), {std::nullopt, "Same day A", std::nullopt, std::nullopt, 4102444800, 4102531200, 0, false});
  auto b = insert_patch(pool(), {std::nullopt, "Same day B", std::nullopt, std::nullopt, 4102444800, 4102531200, 0, false});
  ASSERT_TRUE(a && b);
  auto listed = list_patches(pool(), false);
  EXPECT_EQ((*listed)[0].patch_id, b->patch_id) << "same from_date: higher id first";
  EXPECT_EQ((*listed)[1].patch_id, a->patch_id);
}

TEST_F(PatchStoreTest, InsertReadBackAndErrors) {
  auto added = insert_patch(pool(), {std::nullopt, "Mine", std::nullopt, std::string("d"), 100, 200, 0, false});
  ASSERT_TRUE(added);
  EXPECT_EQ(added->patch_id, 67);
  // The whole text is compared, which fixes the key order and shows that missing values are
  // written as null and not left out.
  EXPECT_EQ(to_json(*added).dump(),
            R"({"patchId":67,"wingmanId":null,"name":"Mine","fromDate":100,"untilDate":200,"minGameBuild":0,)"
            R"("notesUrl":null,"description":"d","disabled":false})");

  // The Wingman id must be unique, and the clash comes back as the database's own message.
  auto duplicate = insert_patch(pool(), {std::string("26-04"), "Dup", std::nullopt, std::nullopt, 1, 2, 0, false});
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: patches.wingman_id");

  EXPECT_EQ(get_patch_by_id(pool(), 999).error().message,
            "no rows returned by a query that expected to return at least one row");
  // Reading an unknown id is an error, but updating one succeeds without effect, so a caller
  // cannot learn from the update whether the row existed.
  EXPECT_TRUE(update_patch_fields(pool(), 999, "nobody", std::nullopt, std::nullopt));
}

TEST_F(PatchStoreTest, OverlapIsHalfOpen) {
  ASSERT_TRUE(delete_all_patches(pool()));
  // The only era is disabled and still counts for the overlap check.
  ASSERT_TRUE(insert_patch(pool(), {std::nullopt, "E", std::nullopt, std::nullopt, 1000, 2000, 0, true}));
  // Two ranges overlap when each starts before the other ends. Against 1000..2000, the range
  // 2000..3000 only touches the end and does not overlap, while 1999..3000 shares second 1999 and
  // does.
  struct Case {
    std::int64_t from, until;
    bool overlaps;
  } cases[] = {{2000, 3000, false}, {0, 1000, false}, {1999, 3000, true}, {0, 1001, true}, {1200, 1300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}..{}", c.from, c.until));
    EXPECT_EQ(*patch_range_overlaps(pool(), c.from, c.until), c.overlaps);
  }
}

TEST_F(PatchStoreTest, SyncMetaRow) {
  // The row already exists after opening, with neither a success nor an error in it.
  auto meta = read_patch_sync_meta(pool());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->last_synced_at, std::nullopt);
  EXPECT_EQ(meta->last_error, std::nullopt);
  ASSERT_TRUE(set_patch_sync_error(pool(), "offline"));
  EXPECT_EQ(read_patch_sync_meta(pool())->last_error, "offline");
  ASSERT_TRUE(mark_patch_sync_success(pool(), 1700000000));
  meta = read_patch_sync_meta(pool());
  EXPECT_EQ(meta->last_synced_at, 1700000000);
  // A success clears the error stored before it.
  EXPECT_EQ(meta->last_error, std::nullopt);
  ASSERT_TRUE(set_patch_sync_error(pool(), "again"));
  EXPECT_EQ(read_patch_sync_meta(pool())->last_synced_at, 1700000000) << "an error keeps the last success";
  // Ensuring the row again must leave a filled one as it is.
  ASSERT_TRUE(ensure_patch_sync_meta(pool()));
  EXPECT_EQ(read_patch_sync_meta(pool())->last_error, "again");
}

}  // namespace
}  // namespace brenk::patches
