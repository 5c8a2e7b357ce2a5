// tests/rss/commands_test.cpp
// The news-feed commands against a fake forum on 127.0.0.1, with the feed
// clock in the test's hands.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>

#include "fake_services.h"
#include "app/services.h"
#include "rss/rss.h"
#include "testing/log_capture.h"
#include "testing/pipeline_app.h"
#include "support/service_addresses.h"

namespace brenk::rss {
namespace {

using fake::Reply;

// Runs the feed commands end to end: a call goes through the test app to an HTTP client, which
// asks the fake forum, and a good answer ends up as a row of rss_cache. The fixture points both
// service addresses at one fake server and replaces the feed clock, so a test sets a reply for a
// path, calls a command, moves now_seconds and calls again. Failures come in two kinds: the call
// itself fails, or it succeeds with an error object beside a result that is null or a stale copy.
constexpr const char* kNewsPath = "/forum/32-news-and-announcements.xml/";
// This is 2027-01-15T08:00:00Z, the time on which the expected strings below are built.
constexpr std::int64_t kStart = 1'800'000'000;

std::string fixture(const char* name) {
  std::ifstream file(std::string(BRENK_RSS_FIXTURES) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

Reply feed_reply(std::string body, std::string content_type = "application/rss+xml; charset=UTF-8") {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = std::move(content_type);
  return reply;
}

class RssCommandsTest : public ::testing::Test {
 protected:
  RssCommandsTest() {
    // Both addresses lead to the same server, so the feeds differ only by their path. This must be
    // set before the first call, or a fetch would not go to the fake.
    EXPECT_TRUE(app::services(app()).set(ServiceAddresses::kForum, forum.base()));
    EXPECT_TRUE(app::services(app()).set(ServiceAddresses::kGameSite, forum.base()));
    app::set_http(app(), std::make_shared<http::Client>(http::ClientOptions{.loopback_only = true}));
    // The clock reads atomics, so a command running on another thread can ask the time while a
    // test moves it.
    feed_clock(app()).now = [this] { return Instant{now_seconds.load(), now_nanos.load()}; };
  }

  app::App& app() { return p_.app(); }
  Result<app::Json> call(std::string_view name, nlohmann::json args) { return p_.call(name, std::move(args)); }
  // Gives the stored second of the news row, or nullopt when there is no row, which tells a test
  // whether a fetch has written anything.
  std::optional<std::int64_t> stored_fetched_at() {
    auto stmt = p_.db().prepare("SELECT fetched_at FROM rss_cache WHERE feed_id = 'news'");
    if (!stmt || !*stmt->step()) return std::nullopt;
    return stmt->column_int64(0);
  }

  testing::PipelineApp p_;
  fake::FakeServices forum;
  std::atomic<std::int64_t> now_seconds{kStart};
  std::atomic<std::uint32_t> now_nanos{250'000'000};
};

TEST_F(RssCommandsTest, FetchesThenAnswersFromTheCacheUntilTheCooldownEnds) {
  forum.set(kNewsPath, feed_reply(fixture("forum_news.xml")));
  auto first = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_TRUE(first) << first.error().message;
  const auto& fresh = (*first)["result"];
  EXPECT_EQ((*first)["error"], nullptr);
  EXPECT_EQ(fresh["fromCache"], false);
  EXPECT_EQ(fresh["isStale"], false);
  EXPECT_EQ(fresh["fetchedAt"], "2027-01-15T08:00:00.250+00:00");
  EXPECT_EQ(fresh["cooldownUntil"], "2027-01-15T08:05:00.250+00:00");
  EXPECT_EQ(fresh["result"]["items"].size(), 3u);
  EXPECT_EQ(stored_fetched_at(), kStart);
  const auto requests = forum.seen(kNewsPath);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("User-Agent"), "brenk");

  // Ten seconds later the 300-second cooldown still runs, so the row answers. It holds whole
  // seconds only, which is why the .250 is gone from both times.
  now_seconds = kStart + 10;
  auto second = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ((*second)["result"]["fromCache"], true);
  EXPECT_EQ((*second)["result"]["isStale"], false);
  EXPECT_EQ((*second)["result"]["fetchedAt"], "2027-01-15T08:00:00+00:00");
  EXPECT_EQ((*second)["result"]["cooldownUntil"], "2027-01-15T08:05:00+00:00");
  EXPECT_EQ((*second)["result"]["result"], fresh["result"]);
  // Still one request: the second call did not reach the host.
  EXPECT_EQ(forum.seen(kNewsPath).size(), 1u);

  auto cached = call("rss_get_cached_feed", {{"feedId", "news"}});
  ASSERT_TRUE(cached) << cached.error().message;
  // The cached command returns the bare object, without the result and error wrapper that a fetch
  // puts around it.
  EXPECT_EQ(*cached, (*second)["result"]);
}

TEST_F(RssCommandsTest, AnswersTheStaleCopyWithTheReasonWhenTheHostIsDown) {
  forum.set(kNewsPath, feed_reply(fixture("forum_news.xml")));
  ASSERT_TRUE(call("rss_fetch_feed", {{"feedId", "news"}}));
  {
    fake::FakeServices gone;
    ASSERT_TRUE(app::services(app()).set(ServiceAddresses::kForum, gone.base()));
  }  // nothing listens on that port any more
  // One second past the 300-second cooldown. Within it the cached copy would be answered as fresh,
  // without trying the host at all.
  now_seconds = kStart + 301;
  auto outcome = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ((*outcome)["result"]["fromCache"], true);
  EXPECT_EQ((*outcome)["result"]["isStale"], true);
  EXPECT_EQ((*outcome)["error"]["feedId"], "news");
  EXPECT_TRUE((*outcome)["error"]["reason"].get<std::string>().starts_with("Network request failed: "))
      << (*outcome)["error"];
  // The failed attempt leaves the row's time alone, so the copy does not pass for a newer one.
  EXPECT_EQ(stored_fetched_at(), kStart);
}

// These failures leave the call itself successful, with a null result because no older copy
// exists. No case writes a row, so no cooldown starts and the next case reaches the host again.
TEST_F(RssCommandsTest, ReportsSoftFailuresWithoutTouchingTheCache) {
  struct Case {
    Reply reply;
    std::string reason;
  };
  // One byte over 16 MiB, 16,777,217 in all, which fails while the body is being read, before any
  // parsing.
  Reply oversized = feed_reply(std::string((16u << 20) + 1, ' '));
  const Case cases[] = {
      {Reply::status_only(503), "RSS request failed with status 503 Service Unavailable"},
      {Reply::status_only(404), "RSS request failed with status 404 Not Found"},
      {oversized, "Failed to read RSS response body: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    forum.set(kNewsPath, c.reply);
    auto outcome = call("rss_fetch_feed", {{"feedId", "news"}});
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ((*outcome)["result"], nullptr);
    EXPECT_TRUE((*outcome)["error"]["reason"].get<std::string>().starts_with(c.reason)) << (*outcome)["error"];
    EXPECT_EQ(stored_fetched_at(), std::nullopt);
  }
}

// Unlike an unreachable host, a body that arrives but does not parse makes the whole call fail,
// even with an older copy at hand. That older row must survive the attempt.
TEST_F(RssCommandsTest, FailsOnADocumentThatDoesNotReadAndKeepsTheOldRow) {
  forum.set(kNewsPath, feed_reply(fixture("forum_news.xml")));
  ASSERT_TRUE(call("rss_fetch_feed", {{"feedId", "news"}}));
  forum.set(kNewsPath, feed_reply("<html><body><p>maintenance<br></p></body></html>", "text/html"));
  // Past the cooldown, so that the fetch really asks for the changed page.
  now_seconds = kStart + 400;
  auto outcome = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message,
            "Failed to parse RSS XML: end tag </p> at byte 30 does not match the open start tag <br>");
  EXPECT_EQ(stored_fetched_at(), kStart);
}

// The cache keeps the feed as XML and parses it on reading, so a title cut off before its end tag
// fails only then. The cached command reports this as an error, while a fetch logs it and writes a
// new row over the bad one.
TEST_F(RssCommandsTest, ReplacesACorruptRowWithAGoodFetch) {
  ASSERT_TRUE(p_.db().exec("INSERT INTO rss_cache VALUES ('news', 1, '<rss><item><title>cut')"));
  auto reported = call("rss_get_cached_feed", {{"feedId", "news"}});
  ASSERT_FALSE(reported);
  EXPECT_TRUE(reported.error().message.starts_with("Failed to read RSS field title: ")) << reported.error().message;

  // Starts after the first call, so the single warning counted below belongs to the fetch.
  testing::LogCapture logs(app());
  forum.set(kNewsPath, feed_reply(fixture("forum_news.xml")));
  auto fetched = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_TRUE(fetched) << fetched.error().message;
  EXPECT_EQ((*fetched)["result"]["fromCache"], false);
  EXPECT_EQ(stored_fetched_at(), kStart);
  EXPECT_EQ(logs.count("[WARN] Ignoring unreadable RSS cache row for news: Failed to read RSS field title"), 1u);
  EXPECT_TRUE(call("rss_get_cached_feed", {{"feedId", "news"}}));
}

// Byte E9 is an accented e in ISO-8859-1 but is not valid UTF-8 in front of a '<', so the body has
// to be converted before it is parsed. It comes out as the two bytes C3 A9.
TEST_F(RssCommandsTest, DecodesTheBodyByItsCharset) {
  forum.set(kNewsPath,
            feed_reply("<rss><channel><item><title>Caf\xE9</title></item></channel></rss>",
                       "application/rss+xml; charset=ISO-8859-1"));
  auto outcome = call("rss_fetch_feed", {{"feedId", "news"}});
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ((*outcome)["result"]["result"]["items"][0]["title"], "Caf\xC3\xA9");
}

TEST_F(RssCommandsTest, LooksUpTheIdExactlyAndClearsTheCache) {
  for (const char* command : {"rss_fetch_feed", "rss_get_cached_feed", "rss_clear_feed_cache"}) {
    auto unknown = call(command, {{"feedId", "News"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "Unknown RSS feed 'News'");
  }
  // A known id without a row is not an error; the answer is null.
  EXPECT_EQ(*call("rss_get_cached_feed", {{"feedId", "official"}}), nullptr);

  for (const char* path : {"/forum/6-game-update-notes.xml/", kNewsPath, "/events/events.xml/", "/en/feed/"}) {
    forum.set(path, feed_reply(fixture("wordpress.xml")));
  }
  for (const char* id : {"game-updates", "news", "events", "official"}) {
    auto fetched = call("rss_fetch_feed", {{"feedId", id}});
    ASSERT_TRUE(fetched && (*fetched)["error"] == nullptr) << id;
  }
  // Clearing answers with the number of rows removed. One of four goes here and the unknown id
  // removes none, so the call without feedId finds three. A null feedId counts as left out and
  // then finds none.
  EXPECT_EQ(*call("rss_clear_feed_cache", {{"feedId", "official"}}), 1);
  auto unknown = call("rss_clear_feed_cache", {{"feedId", "nope"}});
  EXPECT_FALSE(unknown);
  EXPECT_EQ(*call("rss_clear_feed_cache", nlohmann::json::object()), 3);
  EXPECT_EQ(*call("rss_clear_feed_cache", {{"feedId", nullptr}}), 0);
}

// This app has no database and the id is unknown as well, so the message tells which of the two
// checks comes first.
TEST(RssCommandsWithoutDatabaseTest, ReportThePoolBeforeTheUnknownId) {
  testing::TestApp t;
  auto dispatcher = app::Dispatcher::create(t.app(), rss_commands());
  ASSERT_TRUE(dispatcher);
  for (const char* command : {"rss_fetch_feed", "rss_get_cached_feed", "rss_clear_feed_cache"}) {
    // The dispatcher answers through a callback; the promise turns that into a value the test can
    // wait for.
    std::promise<Result<app::Json>> answer;
    dispatcher->invoke(command, {{"feedId", "nope"}}, [&answer](Result<app::Json> a) { answer.set_value(std::move(a)); });
    auto result = answer.get_future().get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "App database URL is not initialized") << command;
  }
}

TEST_F(RssCommandsTest, StartUpRefreshLogsNothingForFailuresAndFillsTheCache) {
  const char* paths[] = {"/forum/6-game-update-notes.xml/", kNewsPath, "/events/events.xml/", "/en/feed/"};
  {
    testing::LogCapture logs(app());
    for (const char* path : paths) forum.set(path, Reply::status_only(503));
    app().runtime().block_on(refresh_feeds_at_startup(app()));
    ASSERT_TRUE(forum.wait_for_requests(4, std::chrono::seconds(30)));
    EXPECT_EQ(stored_fetched_at(), std::nullopt);
    EXPECT_EQ(logs.count("RSS"), 0u);
  }
  for (const char* path : paths) forum.set(path, feed_reply(fixture("forum_news.xml")));
  now_seconds = kStart + 1000;
  app().runtime().block_on(refresh_feeds_at_startup(app()));
  // Eight counts both rounds: four requests answered with 503 and four with a feed.
  ASSERT_TRUE(forum.wait_for_requests(8, std::chrono::seconds(30)));
  bool filled = false;
  // The host sees a request before its row is written, so the table is polled until all four rows
  // are there, at most 3000 times with 10 ms between, about 30 seconds.
  for (int attempt = 0; attempt < 3000 && !filled; ++attempt) {
    auto count = p_.db().prepare("SELECT count(*) FROM rss_cache");
    filled = count && *count->step() && count->column_int64(0) == 4;
    if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(filled);
}

}  // namespace
}  // namespace brenk::rss
