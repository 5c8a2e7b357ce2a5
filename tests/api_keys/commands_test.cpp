// tests/api_keys/commands_test.cpp
// The local_api_keys_* commands against a fake game API.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>

#include "api_keys/api_keys.h"
#include "testing/game_app.h"
#include "testing/log_capture.h"

namespace brenk::api_keys {
namespace {

using brenk::fake::Reply;
using brenk::testing::GameApp;
using nlohmann::json;

// Makes a 72-character key of one repeated letter, long enough to pass the format check, which
// accepts 50 letters and refuses 49. Keys of different letters sort by their letter, which the tie
// between A and B in DefaultKeyRules relies on.
std::string key_of(char c) { return std::string(72, c); }

// Commands go through g_.call, the game's replies are set by path on g_.fake, and rows are read or
// changed by SQL with g_.text, g_.number and g_.exec. A reply stays in force until a test sets
// another for the same path, so a test replaces just the one it wants to differ.
class ApiKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The permissions arrive unsorted and include "other", so a test can see that the answer drops
    // that name and lists the rest alphabetically.
    g_.fake.set("/v2/tokeninfo",
                Reply::json(R"({"id":"x","name":"Raid key","permissions":["wallet","account","tradingpost","other"]})"));
    g_.fake.set("/v2/account", Reply::json(R"({"id":"ACC-1","name":"Player.1234"})"));
  }
  Result<app::Json> add(const std::string& key) { return g_.call("local_api_keys_add", {{"apiKey", key}}); }
  // Keeps the order in which the command lists the keys, so a comparison checks the sorting as
  // well as the content.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    auto all = g_.call("local_api_keys_get_all");
    for (const auto& row : *all) out.push_back(row["api_key_id"]);
    return out;
  }
  // Reads the mark from the table itself, so the result does not depend on
  // local_api_keys_get_default, which is under test too.
  std::string default_id() { return g_.text("SELECT api_key_id FROM api_keys WHERE is_default = 1"); }
  GameApp g_;
};

TEST_F(ApiKeysTest, AddStoresTheValidatedKeyAndKeepsItOutOfUrlsAndLogs) {
  // Must exist before the first add, or the lines logged by that add would not be searched below.
  testing::LogCapture logs(g_.app());
  const std::string key = key_of('A');
  // The blanks and the line break must be trimmed off: the answer and the Authorization header are
  // compared with the bare key.
  auto added = add("  " + key + "\n");
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_EQ((*added)["api_key_id"], key);
  EXPECT_EQ((*added)["name"], "Raid key");
  EXPECT_EQ((*added)["gw2_account"], "Player.1234");
  EXPECT_EQ((*added)["gw2_account_id"], "ACC-1");
  EXPECT_EQ((*added)["is_default"], true);
  EXPECT_EQ((*added)["permissions"], json::array({"account", "tradingpost", "wallet"}));
  // Collected in the answer's own order, so the comparison fixes the order of the fields and not
  // just their presence.
  std::vector<std::string> keys;
  for (const auto& [name, value] : added->items()) keys.push_back(name);
  EXPECT_EQ(keys, (std::vector<std::string>{"api_key_id", "name", "gw2_account", "gw2_account_id", "is_default",
                                            "permissions", "last_refreshed_at", "created_at", "updated_at"}));
  const std::string time = (*added)["last_refreshed_at"];
  // Twenty characters is a UTC time in whole seconds, such as 1970-01-01T00:01:40Z.
  EXPECT_EQ(time.size(), 20u);
  EXPECT_EQ(time.back(), 'Z');
  EXPECT_EQ((*added)["created_at"], time);
  EXPECT_EQ((*added)["updated_at"], time);
  // With flags of 0 or 1, the sum is 3 only if all three are set. No WHERE is needed while one key
  // is stored.
  EXPECT_EQ(g_.number("SELECT permission_wallet + permission_account + permission_tradingpost FROM api_keys"), 3);
  EXPECT_EQ(g_.number("SELECT permission_guilds FROM api_keys"), 0);

  // One add makes two requests. The ASSERT also keeps the loop from passing on an empty list.
  ASSERT_EQ(g_.fake.seen().size(), 2u);
  for (const auto& seen : g_.fake.seen()) {
    EXPECT_EQ(seen.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(seen.target.find(key), std::string::npos) << seen.target;
  }
  // A failure's text carries no key either.
  g_.fake.set("/v2/tokeninfo", Reply::status_only(401));
  EXPECT_EQ(add(key_of('B')).error().message, "Failed to validate API key: GW2 API returned status 401 Unauthorized");
  // Looking for the first 20 characters also finds a key that was logged cut short.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.find(key.substr(0, 20)), std::string::npos) << line;
  std::string log_file = testing::read_file(g_.data_dir() / "logs/brenk.log");
  EXPECT_EQ(log_file.find(key.substr(0, 20)), std::string::npos);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat info {};
    auto file = (g_.data_dir() / "brenk.db").string() + suffix;
    // A WAL companion may not exist at this moment, so a name that stat cannot find is passed
    // over. The mask drops the file type bits and leaves 0600, read and write for the owner alone.
    if (::stat(file.c_str(), &info) == 0) {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }
  }
}

TEST_F(ApiKeysTest, KeyFormatIsCheckedBeforeAnyRequest) {
  // The limit of 50 applies after trimming: 49 letters stay too short with a tab or the wide space
  // U+2003 around them. A line break or a non-ASCII letter inside is refused although the 25 + 25
  // letters around it would reach 50.
  struct Case {
    std::string key;
    bool accepted;
  } cases[] = {
      {std::string(49, 'k'), false},
      {" \t" + std::string(49, 'k') + "\u2003", false},
      {"", false},
      {std::string(25, 'k') + "\n" + std::string(25, 'k'), false},
      {std::string(25, 'k') + "\xC3\xA9" + std::string(25, 'k'), false},
      {std::string(50, 'k'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Taken anew for each case, because an accepted key adds two requests to the list.
    const auto before = g_.fake.seen().size();
    auto added = add(c.key);
    if (c.accepted) {
      EXPECT_TRUE(added) << added.error().message;
      EXPECT_EQ(g_.fake.seen().size(), before + 2);
    } else {
      EXPECT_EQ(added.error().message, "Invalid API key format");
      EXPECT_EQ(g_.fake.seen().size(), before);
    }
  }
}

TEST_F(ApiKeysTest, AddFailuresInTheirOrder) {
  g_.fake.set("/v2/account", Reply::status_only(500));
  EXPECT_EQ(add(key_of('A')).error().message,
            "Failed to fetch account info: GW2 API returned status 500 Internal Server Error");
  // The account reply is still the 500 set above, so both requests would fail now, and the
  // tokeninfo failure is the one reported.
  g_.fake.set("/v2/tokeninfo", Reply::json(R"({"permissions":[5]})"));
  EXPECT_EQ(add(key_of('A')).error().message,
            "Failed to validate API key: error decoding response body: invalid type: integer `5`, expected a string");
  // Empty objects are enough for an add: missing permissions become an empty list and a missing
  // name becomes null.
  g_.fake.set("/v2/tokeninfo", Reply::json("{}"));
  g_.fake.set("/v2/account", Reply::json("{}"));
  auto bare = add(key_of('A'));
  ASSERT_TRUE(bare) << bare.error().message;
  EXPECT_EQ((*bare)["permissions"], json::array());
  EXPECT_EQ((*bare)["name"], nullptr);
  // Both replies still succeed, so only the stored row can refuse this add. The count of 1 shows
  // that the failed tries left no row.
  EXPECT_EQ(add(key_of('A')).error().message, "API key already exists");
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM api_keys"), 1);
}

TEST_F(ApiKeysTest, DefaultKeyRules) {
  ASSERT_TRUE(add(key_of('C')));
  ASSERT_TRUE(add(key_of('B')));
  ASSERT_TRUE(add(key_of('A')));
  EXPECT_EQ(default_id(), key_of('C'));
  // Times set by hand replace the clock's, since the three adds may fall in the same second. The
  // tie at 100 leaves the id to decide between A and B.
  g_.exec(fmt::format("UPDATE api_keys SET last_refreshed_at = 300 WHERE api_key_id = '{}'", key_of('C')));
  g_.exec(fmt::format("UPDATE api_keys SET last_refreshed_at = 100 WHERE api_key_id IN ('{}', '{}')", key_of('B'),
                      key_of('A')));
  // The default first even when it was refreshed last; then by time, then by id.
  EXPECT_EQ(ids(), (std::vector<std::string>{key_of('C'), key_of('A'), key_of('B')}));
  EXPECT_EQ((*g_.call("local_api_keys_get_default"))["api_key_id"], key_of('C'));
  // Row 1 is A, whose stored 100 counts seconds from 1970: 1 minute 40 seconds.
  EXPECT_EQ((*g_.call("local_api_keys_get_all"))[1]["last_refreshed_at"], "1970-01-01T00:01:40Z");

  ASSERT_EQ(*g_.call("local_api_keys_delete", {{"apiKeyId", key_of('C')}}), nullptr);
  EXPECT_EQ(default_id(), key_of('A'));  // equal times: the smaller id
  ASSERT_TRUE(g_.call("local_api_keys_set_default", {{"apiKeyId", key_of('B')}}));
  EXPECT_EQ(default_id(), key_of('B'));
  ASSERT_EQ(*g_.call("local_api_keys_delete", {{"apiKeyId", "not stored"}}), nullptr);
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM api_keys"), 2);

  // An unknown id is no error, but it takes the mark from B: two keys remain and none is the
  // default, which get_default answers with null.
  ASSERT_TRUE(g_.call("local_api_keys_set_default", {{"apiKeyId", "not stored"}}));
  EXPECT_EQ(*g_.call("local_api_keys_get_default"), nullptr);
  // A and B are still stored, so a new key becomes the default whenever no row has the mark, not
  // just in an empty table.
  auto next = add(key_of('D'));
  ASSERT_TRUE(next);
  EXPECT_EQ((*next)["is_default"], true);
  for (char c : {'A', 'B', 'D'}) ASSERT_TRUE(g_.call("local_api_keys_delete", {{"apiKeyId", key_of(c)}}));
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM api_keys"), 0);
  EXPECT_EQ(*g_.call("local_api_keys_get_all"), app::Json::array());
}

// Adds running at the same moment: the duplicate test, the default test and
// the insert are one transaction, so exactly one key ends up default.
TEST_F(ApiKeysTest, ConcurrentAddsLeaveOneDefault) {
  std::vector<std::future<Result<app::Json>>> adds;
  // The async policy gives each add its own thread; the default policy could put them off until
  // get() and run them one by one. The letter is captured by value because c changes with each
  // turn.
  for (char c : std::string("EFGHIJ")) adds.push_back(std::async(std::launch::async, [this, c] { return add(key_of(c)); }));
  // Competes with the first add of E. Either may win and the other gets the duplicate error, so
  // seven adds store six keys.
  adds.push_back(std::async(std::launch::async, [this] { return add(key_of('E')); }));
  int stored = 0;
  for (auto& result : adds) {
    auto answer = result.get();
    if (answer) {
      ++stored;
    } else {
      EXPECT_EQ(answer.error().message, "API key already exists");
    }
  }
  EXPECT_EQ(stored, 6);
  EXPECT_EQ(g_.number("SELECT COUNT(*) FROM api_keys WHERE is_default = 1"), 1);
}

TEST_F(ApiKeysTest, RefreshRewritesTheFactsButNotTheDefaultMark) {
  ASSERT_TRUE(add(key_of('A')));
  ASSERT_TRUE(add(key_of('B')));
  // A time far in the past makes the refreshed time certain to be greater, even if add and refresh
  // share a second.
  g_.exec("UPDATE api_keys SET last_refreshed_at = 5");
  g_.fake.set("/v2/tokeninfo", Reply::json(R"({"name":"Renamed","permissions":["guilds"]})"));
  auto refreshed = g_.call("local_api_keys_refresh", {{"apiKeyId", key_of('B')}});
  ASSERT_TRUE(refreshed) << refreshed.error().message;
  EXPECT_EQ((*refreshed)["name"], "Renamed");
  EXPECT_EQ((*refreshed)["permissions"], json::array({"guilds"}));
  EXPECT_EQ((*refreshed)["is_default"], false);
  EXPECT_GT(g_.number(fmt::format("SELECT last_refreshed_at FROM api_keys WHERE api_key_id = '{}'", key_of('B'))), 5);
  EXPECT_EQ(ids().back(), key_of('B'));

  EXPECT_EQ(g_.call("local_api_keys_refresh", {{"apiKeyId", key_of('Z')}}).error().message, "API key not found");
  // A stored key with more text behind it is not a stored id, so the command must fail at the
  // lookup, before it sends a request.
  const auto before = g_.fake.seen().size();
  EXPECT_EQ(g_.call("local_api_keys_refresh", {{"apiKeyId", key_of('A') + "\nX: 1"}}).error().message,
            "API key not found");
  EXPECT_EQ(g_.fake.seen().size(), before);
  // A tokeninfo failure reads "Failed to refresh" here and "Failed to validate" on an add, while
  // an account failure has the same text in both commands.
  g_.fake.set("/v2/tokeninfo", Reply::status_only(403));
  EXPECT_EQ(g_.call("local_api_keys_refresh", {{"apiKeyId", key_of('A')}}).error().message,
            "Failed to refresh API key: GW2 API returned status 403 Forbidden");
  g_.fake.set("/v2/tokeninfo", Reply::json("{}"));
  g_.fake.set("/v2/account", Reply::status_only(502));
  EXPECT_EQ(g_.call("local_api_keys_refresh", {{"apiKeyId", key_of('A')}}).error().message,
            "Failed to fetch account info: GW2 API returned status 502 Bad Gateway");
}

}  // namespace
}  // namespace brenk::api_keys
