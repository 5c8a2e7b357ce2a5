// tests/rss/cache_test.cpp
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "rss/cache.h"
#include "rss/detail/charset.h"
#include "support/sqlite.h"
#include "testing/temp_dir.h"

namespace brenk::rss {
namespace {

// Covers the feed cache from its stored form to what callers receive: FeedResult to JSON and back,
// reading and replacing rows of rss_cache, staleness, clearing, and the decoding of downloaded
// bytes to UTF-8. The database tests share a fixture with a fresh file and the cache table, and
// either write rows as raw SQL, to reach shapes the store function would not produce, or go
// through store_cached_feed. Times are passed in as fixed instants, so no result depends on the
// clock. Most tests run a table of cases, with SCOPED_TRACE naming the one that failed.
const FeedDefinition kNews{"news", "News & Announcements", "https://forum.example.com/forum/32-news.xml/",
                           FeedKind::News};

// The first item fills each field and includes quotes, a tab, a line break and a non-ASCII letter,
// all of which must survive the JSON. The second leaves its optional fields unset and its other
// texts empty apart from the title.
FeedResult sample() {
  FeedResult result;
  result.title = "Forum \"news\"";
  result.items.push_back({"A\ttitle", "https://e.com/1", "2025-06-10T13:30:00+00:00", "line\nline",
                          "<p class=\"x\">\xC3\xA9</p>", "Ann"});
  result.items.push_back({"B", "", std::nullopt, "", "", std::nullopt});
  return result;
}

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = sqlite::Connection::open(dir_.path() / "cache.db");
    ASSERT_TRUE(db) << db.error().message;
    db_.emplace(std::move(*db));
    ASSERT_TRUE(ensure_rss_cache_table(*db_));
  }
  // Both values are pasted in as SQL, so the caller picks the stored type: 'x' for text, a bare
  // number, NULL, or x'00ff' for a blob. OR REPLACE lets a loop of cases reuse the one 'news' row.
  void put(std::string_view fetched_at_sql, std::string_view data_sql) {
    ASSERT_TRUE(db_->exec(fmt::format("INSERT OR REPLACE INTO rss_cache VALUES ('news', {}, {})", fetched_at_sql,
                                      data_sql)));
  }
  // The default time is 1000 seconds after the 1749559000 used in the row tests.
  Result<std::optional<FeedResponse>> read(Instant now = {1749560000, 0}) {
    return read_cached_feed(*db_, kNews, now);
  }

  brenk::testing::TempDir dir_;
  std::optional<sqlite::Connection> db_;
};

TEST(CacheJsonTest, WritesCompactJsonInRecordOrderAndReadsItBack) {
  auto json = feed_result_to_json(sample());
  ASSERT_TRUE(json);
  // The exact text is pinned: keys in a fixed order, no spaces, é as plain UTF-8 rather than an
  // escape, and unset optional fields written as null instead of left out.
  EXPECT_EQ(*json,
            "{\"title\":\"Forum \\\"news\\\"\",\"items\":[{\"title\":\"A\\ttitle\",\"link\":\"https://e.com/1\","
            "\"publishedAt\":\"2025-06-10T13:30:00+00:00\",\"summary\":\"line\\nline\",\"rawSummary\":\"<p "
            "class=\\\"x\\\">\xC3\xA9</p>\",\"author\":\"Ann\"},{\"title\":\"B\",\"link\":\"\",\"publishedAt\":null,"
            "\"summary\":\"\",\"rawSummary\":\"\",\"author\":null}]}");
  auto back = feed_result_from_json(*json);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(CacheJsonTest, ReadsStrictly) {
  struct Case {
    const char* json;
    bool ok;
  };
  // publishedAt and author may be missing or null, and unknown keys are skipped whatever they
  // hold. A missing required field, a repeated known key, a wrong type, text after the closing
  // brace and invalid UTF-8 each make the whole read fail, so no partial result comes back.
  const Case cases[] = {
      {R"({"title":"t","items":[]})", true},
      {R"( {"items":[{"title":"a","link":"l","summary":"s","rawSummary":"r"}],"title":"t","extra":{"x":[1,{}]}} )",
       true},
      {R"({"title":"t","items":[{"title":"a","link":"l","summary":"s","rawSummary":"r","publishedAt":null,"author":null,"more":[[]]}]})",
       true},
      {R"({"title":"t"})", false},
      {R"({"items":[]})", false},
      {R"({"title":"t","title":"u","items":[]})", false},
      {R"({"title":"t","items":[{"title":"a","link":"l","summary":"s"}]})", false},
      {R"({"title":"t","items":[{"title":"a","title":"b","link":"l","summary":"s","rawSummary":"r"}]})", false},
      {R"({"title":"t","items":[{"title":"a","link":"l","summary":"s","rawSummary":"r","author":1}]})", false},
      {R"({"title":"t","items":[{"title":"a","link":null,"summary":"s","rawSummary":"r"}]})", false},
      {R"({"title":1,"items":[]})", false},
      {R"({"title":"t","items":{}})", false},
      {R"({"title":"t","items":["x"]})", false},
      {R"({"title":"t","items":[]} trailing)", false},
      {R"({"title":"t","items":[])", false},
      {"{\"title\":\"\xFF\",\"items\":[]}", false},
      {R"([])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto result = feed_result_from_json(c.json);
    EXPECT_EQ(result.has_value(), c.ok) << (result ? "" : result.error().message);
  }
}

TEST_F(CacheTest, ReadsRowsOfEveryShape) {
  struct Case {
    const char* fetched_at;
    const char* data;
    std::optional<std::string> title;  // none: no cached copy
  };
  // The column can hold JSON or an older XML document. NULL and blank text mean that there is no
  // cached copy, which is a success with an empty optional and not an error. The last case has no
  // title that the document reader can use, so the feed's label takes its place.
  const Case cases[] = {
      {"1749559000", R"('{"title":"From JSON","items":[]}')", "From JSON"},
      {"1749559000", "NULL", std::nullopt},
      {"1749559000", "'  \n '", std::nullopt},
      {"1749559000", "'<rss><channel><title>Old XML row</title></channel></rss>'", "Old XML row"},
      // JSON that is not a FeedResult is read as a document: plain text.
      {"1749559000", R"('{"title":"no items"}')", "News & Announcements"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    put(c.fetched_at, c.data);
    auto cached = read();
    ASSERT_TRUE(cached) << cached.error().message;
    ASSERT_EQ(cached->has_value(), c.title.has_value());
    // There is no response to look at in these cases, so the loop must move on before the optional
    // is dereferenced.
    if (!c.title) continue;
    EXPECT_EQ((*cached)->result.title, *c.title);
    EXPECT_TRUE((*cached)->from_cache);
    EXPECT_EQ((*cached)->fetched_at, (Instant{1749559000, 0}));
  }
}

TEST_F(CacheTest, ReportsRowsThatCannotBeRead) {
  struct Case {
    const char* fetched_at;
    const char* data;
    const char* error;
  };
  // 253402300800 is the first second of the year 10000, one past the last four-digit year. The '[
  // <b' text is not valid JSON, so it goes on to the XML reader and fails there, and the error
  // speaks of XML. The last row ends inside a title, which is reported as a field error.
  const Case cases[] = {
      {"'soon'", "'{}'", "Cannot decode rss_cache.fetched_at: "},
      {"253402300800", "'{}'", "Invalid cached RSS timestamp '253402300800'"},
      {"1", "x'00ff'", "Cannot decode rss_cache.data: "},
      {"1", R"('{"items": [ <b')", "Failed to parse RSS XML: "},
      {"1", "'<rss><item><title>cut'", "Failed to read RSS field title: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    put(c.fetched_at, c.data);
    auto cached = read();
    ASSERT_FALSE(cached);
    // Only the start is compared, because the rest of the message can carry details from the
    // library underneath.
    EXPECT_TRUE(cached.error().message.starts_with(c.error)) << cached.error().message;
  }
}

TEST_F(CacheTest, StoresWholeSecondsAndIsStaleOnlyAfterTheCooldown) {
  ASSERT_TRUE(store_cached_feed(*db_, kNews, sample(), 1749560000));
  const Instant fetched{1749560000, 0};
  // Unwraps twice: the outer star opens the Result and the inner one the optional, so the row must
  // exist when this is called.
  auto at = [&](Instant now) {
    auto cached = read(now);
    EXPECT_TRUE(cached && *cached);
    return **cached;
  };
  // The cooldown is 300 seconds and its end still counts as fresh: 1749560000 + 300 is not stale,
  // while one nanosecond later is.
  EXPECT_FALSE(at(Instant{1749560300, 0}).is_stale);
  EXPECT_TRUE(at(Instant{1749560300, 1}).is_stale);
  const auto response = at(Instant{1749560010, 0});
  EXPECT_EQ(response.result, sample());
  EXPECT_EQ(response.fetched_at, fetched);

  const auto json = to_json(response);
  // Whole seconds are written without a fraction, and cooldownUntil is the fetch time plus five
  // minutes, 12:53:20 to 12:58:20. The comparison stops inside the first item because the item
  // format is pinned by the JSON test.
  EXPECT_TRUE(json.dump().starts_with(
      R"({"feedId":"news","label":"News & Announcements","kind":"news",)"
      R"("fetchedAt":"2025-06-10T12:53:20+00:00","cooldownUntil":"2025-06-10T12:58:20+00:00",)"
      R"("fromCache":true,"isStale":false,"result":{"title":"Forum \"news\"","items":[{"title":"A\ttitle")"))
      << json.dump();

  // A second store replaces the row whole.
  ASSERT_TRUE(store_cached_feed(*db_, kNews, FeedResult{"Other", {}}, 1749560500));
  EXPECT_EQ(at(Instant{1749560510, 0}).result.title, "Other");
}

TEST(FeedResponseTest, WritesFractionsAndTheOutcomeShape) {
  // The second part of an Instant is in nanoseconds, so 250000000 is written as .250, and the
  // cooldown end carries the same fraction.
  const auto response = build_feed_response(kNews, FeedResult{"T", {}}, Instant{1714564800, 250000000}, false,
                                            Instant{1714564800, 250000000});
  // An outcome is written with both keys, and the unused side is null. The inner "result" is the
  // feed's content, nested in the outer "result" that holds the response.
  const auto json = to_json(FeedFetchOutcome{response, std::nullopt});
  EXPECT_EQ(json.dump(),
            R"({"result":{"feedId":"news","label":"News & Announcements","kind":"news",)"
            R"("fetchedAt":"2024-05-01T12:00:00.250+00:00","cooldownUntil":"2024-05-01T12:05:00.250+00:00",)"
            R"("fromCache":false,"isStale":false,"result":{"title":"T","items":[]}},"error":null})");
  EXPECT_EQ(to_json(FeedFetchOutcome{std::nullopt, FeedFetchError{"news", "Network request failed: x"}}).dump(),
            R"({"result":null,"error":{"feedId":"news","reason":"Network request failed: x"}})");
}

TEST_F(CacheTest, ClearsOneFeedOrAll) {
  for (const char* id : {"game-updates", "news", "events", "official"}) {
    ASSERT_TRUE(db_->exec(fmt::format("INSERT INTO rss_cache VALUES ('{}', 1, NULL)", id)));
  }
  // The return value is the number of rows removed. Clearing a feed that has no row gives 0 and is
  // not an error, and without an id the three remaining rows go at once.
  EXPECT_EQ(*clear_cached_feeds(*db_, std::string("official")), 1u);
  EXPECT_EQ(*clear_cached_feeds(*db_, std::string("official")), 0u);
  EXPECT_EQ(*clear_cached_feeds(*db_, std::nullopt), 3u);
  EXPECT_EQ(*clear_cached_feeds(*db_, std::nullopt), 0u);
}

TEST(DecodeBodyTest, HonoursByteOrderMarksThenTheCharset) {
  struct Case {
    std::string body;
    const char* charset;
    std::string expected;
  };
  // A byte order mark beats the given charset and is dropped from the output. The UTF-16 bodies
  // need an explicit length of 6, as their zero bytes would otherwise end the string early.
  // ISO-8859-1 is read as windows-1252, so byte 80 becomes the euro sign. An unknown charset falls
  // back to UTF-8, where a lone E9 turns into U+FFFD, and a broken sequence loses only its bad
  // byte: the "(" after C3 stays.
  const Case cases[] = {
      {"caf\xC3\xA9", "", "caf\xC3\xA9"},
      {"\xEF\xBB\xBF<rss/>", "iso-8859-1", "<rss/>"},
      {std::string("\xFF\xFE<\0r\0", 6), "utf-8", "<r"},
      {std::string("\xFE\xFF\0<\0r", 6), "", "<r"},
      {"caf\xE9 \x80", "ISO-8859-1", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"caf\xE9", "windows-1252", "caf\xC3\xA9"},
      {"caf\xE9", "x-unknown-charset", "caf\xEF\xBF\xBD"},
      {"bad \xC3( utf8", "utf-8", "bad \xEF\xBF\xBD( utf8"},
      {"\x82\xA0", "shift_jis", "\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(detail::decode_body(c.body, c.charset), c.expected);
  }
}

}  // namespace
}  // namespace brenk::rss
