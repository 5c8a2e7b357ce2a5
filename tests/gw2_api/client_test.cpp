// tests/gw2_api/client_test.cpp
#include "gw2_api/gw2_api.h"

#include <gtest/gtest.h>

#include "testing/game_app.h"
#include "support/unicode.h"

namespace brenk::gw2_api {
namespace {

using brenk::fake::Reply;
using brenk::testing::GameApp;

const std::string kKey(72, 'K');

TEST(Gw2Records, TokenInfo) {
  auto full = decode_token_info(R"({"id":"x","name":"My key","permissions":["wallet","account","other"]})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->name, "My key");
  EXPECT_EQ(full->permissions, (std::vector<std::string>{"wallet", "account", "other"}));
  // A missing key and an explicit null both decode to an empty optional, not to an error.
  for (const char* empty : {"{}", R"({"name":null,"permissions":null})"}) {
    SCOPED_TRACE(empty);
    auto none = decode_token_info(empty);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->name);
    EXPECT_FALSE(none->permissions);
  }
  // The expected text is a prefix, so the decoder may add more after it. In "{} {}" the first
  // object closes at column 2, so the second brace, at column 4, is where parsing stops.
  struct Bad {
    const char* body;
    const char* error;
  } bad[] = {
      {R"({"permissions":["account",5]})", "error decoding response body: invalid type: integer `5`, expected a string"},
      {R"({"permissions":"account"})", "error decoding response body: invalid type: string \"account\", expected a sequence"},
      {R"({"name":5})", "error decoding response body: invalid type: integer `5`, expected a string"},
      {"[]", "error decoding response body: invalid type: sequence, expected a map"},
      {"<html></html>", "error decoding response body: parse error at line 1, column 1"},
      {"{} {}", "error decoding response body: parse error at line 1, column 4"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.body);
    auto decoded = decode_token_info(c.body);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().message.starts_with(c.error)) << decoded.error().message;
  }
}

TEST(Gw2Records, AccountAndGuild) {
  auto account = decode_account(R"({"id":"A-1","name":"Some.1234","world":1001})");
  ASSERT_TRUE(account);
  EXPECT_EQ(account->id, "A-1");
  EXPECT_EQ(account->name, "Some.1234");
  EXPECT_FALSE(decode_account("{}")->id);

  struct Case {
    const char* body;
    std::optional<std::string> emblem;
  } cases[] = {
      {R"({"name":"G","tag":"T","emblem":{"foreground":{"id":1,"colors":[2,3]},"background":{"id":4},"flags":[]}})",
       R"({"background":{"id":4},"flags":[],"foreground":{"colors":[2,3],"id":1}})"},
      {R"({"name":"G","emblem":null})", std::nullopt},
      {R"({"name":"G"})", std::nullopt},
      {R"({"emblem":7})", "7"},
      {R"({"emblem":["b",{"z":1,"a":2.5}]})", R"(["b",{"a":2.5,"z":1}])"},
      {R"({"emblem":{"\u00e9":1,"Z":2,"a":3}})", "{\"Z\":2,\"a\":3,\"\xC3\xA9\":1}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto guild = decode_guild(c.body);
    ASSERT_TRUE(guild) << guild.error().message;
    EXPECT_EQ(guild->emblem_json, c.emblem);
  }
  // Unlike the emblem, a tag must be a string: a number there fails the whole guild.
  EXPECT_TRUE(decode_guild(R"({"tag":3})").error().message.starts_with(
      "Failed to parse guild response: error decoding response body: invalid type: integer `3`"));
}

TEST(Gw2Records, RequestableGuildIds) {
  // Letters, digits and hyphens pass, with no check for the shape of a real id: "a" is enough.
  for (const char* id : {"4BBB52AA-D768-4FC6-8EDE-C299F2822F0F", "a", "0-0"}) EXPECT_TRUE(is_requestable_guild_id(id)) << id;
  for (const char* id : {"", "..", "../account", "a/b", "a?b", "a b", "a%2F", "\xC3\xA9", "a\nb"}) {
    EXPECT_FALSE(is_requestable_guild_id(id)) << id;
  }
  EXPECT_FALSE(is_requestable_guild_id(std::string(65, 'a')));
}

class Gw2ClientTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the coroutine has finished on the app's runtime. The task is
  // moved since an awaitable cannot be copied.
  template <class T>
  T run(asio::awaitable<T> task) {
    return g_.app().runtime().block_on(std::move(task));
  }
  GameApp g_;
};

TEST_F(Gw2ClientTest, KeyTravelsOnlyInTheAuthorizationHeader) {
  g_.fake.set("/v2/tokeninfo", Reply::json(R"({"name":"n","permissions":["account"]})"));
  g_.fake.set("/v2/account", Reply::json(R"({"id":"i","name":"a"})"));
  auto info = run(fetch_gw2_token_info(g_.app(), kKey));
  auto account = run(fetch_gw2_account(g_.app(), kKey));
  ASSERT_TRUE(info) << info.error().message;
  ASSERT_TRUE(account) << account.error().message;
  EXPECT_EQ(account->name, "a");
  for (const auto& seen : g_.fake.seen()) {
    EXPECT_EQ(seen.header("Authorization"), "Bearer " + kKey);
    EXPECT_EQ(seen.target.find(kKey), std::string::npos) << seen.target;
  }
  // Without this count the loop above would pass on no requests at all.
  EXPECT_EQ(g_.fake.seen().size(), 2u);
}

TEST_F(Gw2ClientTest, KeyRequestFailures) {
  Reply hung = Reply::json("{}");
  hung.delay = std::chrono::seconds(30);
  // Each reply replaces the one before on the same path. 300 is listed as a failure and 299
  // succeeds below, which pins the upper end of the accepted statuses. The last case sends 2 << 20
  // bytes, 2,097,152, and checks just the start of the message.
  struct Case {
    const char* what;
    Reply reply;
    const char* error;
  } cases[] = {
      {"401", Reply::status_only(401), "GW2 API returned status 401 Unauthorized"},
      {"429", Reply::too_many(5), "GW2 API returned status 429 Too Many Requests"},
      {"503", Reply::status_only(503), "GW2 API returned status 503 Service Unavailable"},
      {"300", Reply::json("{}", 300), "GW2 API returned status 300 Multiple Choices"},
      {"HTML", Reply::html(), "error decoding response body: parse error"},
      {"2 MiB", Reply::oversized(2u << 20), "response body "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_.fake.set("/v2/tokeninfo", c.reply);
    auto info = run(fetch_gw2_token_info(g_.app(), kKey));
    ASSERT_FALSE(info);
    EXPECT_NE(to_lower_unicode(info.error().message).find(to_lower_unicode(c.error)), std::string::npos)
        << info.error().message;
    EXPECT_EQ(info.error().message.find(kKey), std::string::npos);
  }
  // With the cap at 400 ms the request gives up long before the 30 second reply. The capped client
  // stays in use until use_client is called again, hence the second call below before the 299
  // case.
  g_.use_client({.loopback_only = true, .timeout_cap = std::chrono::milliseconds(400)});
  g_.fake.set("/v2/tokeninfo", hung);
  auto timed_out = run(fetch_gw2_token_info(g_.app(), kKey));
  ASSERT_FALSE(timed_out);
  // curl says "timed out" or "Timeout was reached", by the phase it was in.
  EXPECT_NE(to_lower_unicode(timed_out.error().message).find("time"), std::string::npos) << timed_out.error().message;
  g_.use_client({.loopback_only = true});
  g_.fake.set("/v2/tokeninfo", Reply::json("{}", 299));
  EXPECT_TRUE(run(fetch_gw2_token_info(g_.app(), kKey)));
  // The CR LF would end the Authorization line and start a header of its own, so the key is
  // refused with a fixed text that does not repeat it.
  auto split = run(fetch_gw2_token_info(g_.app(), kKey + "\r\nX-Injected: 1"));
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().message, "Invalid API key format");
}

TEST_F(Gw2ClientTest, GuildAnswers) {
  g_.fake.set("/v2/guild/G1", Reply::json(R"({"id":"G1","name":"Guild","tag":"GG","emblem":{"b":1,"a":2}})"));
  g_.fake.set("/v2/guild/G2", Reply::status_only(404));
  g_.fake.set("/v2/guild/G3", Reply::too_many(42));
  g_.fake.set("/v2/guild/G4", Reply::html());
  g_.fake.set("/v2/guild/G5", Reply::status_only(500));
  auto found = run(fetch_gw2_guild(g_.app(), "G1"));
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->name, "Guild");
  EXPECT_EQ(found->tag, "GG");
  EXPECT_EQ(found->emblem_json, R"({"a":2,"b":1})");
  auto missing = run(fetch_gw2_guild(g_.app(), "G2"));
  // A 404 is a success with no fields set, which lets the guild worker store the row as fetched
  // with NULL details instead of retrying.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->name || missing->tag || missing->emblem_json);
  std::optional<std::chrono::seconds> retry;
  // The out-parameter carries the wait from the 429 reply, here 42 seconds; calls that do not need
  // it leave it out.
  auto limited = run(fetch_gw2_guild(g_.app(), "G3", &retry));
  EXPECT_EQ(limited.error().message, "GW2 API returned 429 Too Many Requests");
  EXPECT_EQ(retry, std::chrono::seconds(42));
  EXPECT_TRUE(run(fetch_gw2_guild(g_.app(), "G4")).error().message.starts_with("Failed to parse guild response: "));
  EXPECT_EQ(run(fetch_gw2_guild(g_.app(), "G5")).error().message, "GW2 API returned 500 Internal Server Error");
  EXPECT_TRUE(g_.fake.seen("/v2/guild/G1")[0].header("Authorization").empty());
  // Whatever the id holds, it stays one path segment.
  (void)run(fetch_gw2_guild(g_.app(), "../account"));
  // The slash is escaped to %2F while the dots stay, so the request does not climb to /v2/account.
  // The fetch does this itself and does not reject the id; is_requestable_guild_id is a separate
  // check.
  EXPECT_EQ(g_.fake.seen().back().target, "/v2/guild/..%2Faccount");

  int port = g_.fake.port();
  // From here the app points at a port where nothing is expected to listen, so later requests no
  // longer reach the fake and this block has to stay last.
  ASSERT_TRUE(app::services(g_.app()).set(ServiceAddresses::kGw2Api, "http://127.0.0.1:1"));
  auto down = run(fetch_gw2_guild(g_.app(), "G1"));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("Request failed: ")) << down.error().message << port;
}

}  // namespace
}  // namespace brenk::gw2_api
