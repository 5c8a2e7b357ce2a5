// tests/ei_process/release_test.cpp
// The release lookup and the three read-only parser commands, against a
// fake releases API on 127.0.0.1.
#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app/services.h"
#include "ei_process/ei_process.h"
#include "testing/game_app.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;
using brenk::fake::Reply;
using brenk::testing::GameApp;

// Drives the parser commands by name through a real app object whose GitHub address is replaced by
// a local fake. A test first stores a canned reply under the latest-release path or writes
// settings, then calls a command and compares the returned JSON or error text exactly, or by
// prefix where the tail varies. The path, archive address and reply body come from shared helpers,
// so a test changes just the part it is about. GoogleTest builds a new fixture for each test, so
// replies and settings do not carry over between tests.
class EiRelease : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, because ASSERT macros return from the function and a constructor
  // cannot use them. The address must be in place before a test body makes its first call.
  EiRelease() { EXPECT_TRUE(app::services(g_.app()).set(ServiceAddresses::kGithub, g_.fake.base()).has_value()); }

  std::string latest_path() const { return ei_repository_path() + "/releases/latest"; }
  std::string zipball(std::string_view ref) const {
    return g_.fake.base() + ei_repository_path() + "/zipball/" + std::string(ref);
  }
  // Goes through the JSON library, so line breaks or quotes in a tag or address are escaped here
  // and come out unchanged when the reply is parsed. The extra name key shows that unknown members
  // do no harm.
  std::string answer(std::string_view tag, std::string_view url) const {
    return nlohmann::json{{"tag_name", tag}, {"zipball_url", url}, {"name", "ignored"}}.dump();
  }
  // A one-line shell script stands in for the parser. The file is closed at the end of its
  // statement, before chmod sets the execute bits.
  void make_parser(const fs::path& dir) {
    fs::create_directories(dir);
    std::ofstream(dir / kEiExecutableName) << "#!/bin/sh\n";
    ::chmod((dir / kEiExecutableName).c_str(), 0755);
  }

  GameApp g_;
};

TEST_F(EiRelease, LatestVersionFromTheAnswer) {
  struct Case {
    const char* name;
    Reply reply;
    std::string expected;  // the version, or the error text (prefix when it ends in ": ")
    bool ok;
  };
  const std::string other_host = "http://127.0.0.2:1" + ei_repository_path() + "/zipball/v1";
  // The cases go from accepted answers to wrong JSON shapes, a body that is not JSON, HTTP error
  // statuses and size. The last body is 4 * 1048576 + 1 = 4194305 bytes, one byte over 4 MiB, and
  // is reported as a failed request, not as a parse error.
  const Case cases[] = {
      {"a release", Reply::json(answer("v3.12.0.0", zipball("v3.12.0.0"))), "v3.12.0.0", true},
      {"empty tag", Reply::json(answer("", zipball("v1"))), "", true},
      // Kept as published; it only reaches the front end as JSON text.
      {"tag with a line break", Reply::json(answer("v1\n[EI] forged", zipball("v1"))), "v1\n[EI] forged", true},
      {"an array", Reply::json("[]"), "Missing tag_name in GitHub API response", false},
      {"tag a number", Reply::json(R"({"tag_name":3,"zipball_url":"x"})"), "Missing tag_name in GitHub API response",
       false},
      {"null zipball", Reply::json(R"({"tag_name":"v1","zipball_url":null})"),
       "Missing zipball_url in GitHub API response", false},
      {"html page", Reply::html(), "Failed to parse GitHub API response: ", false},
      {"not found", Reply::status_only(404), "GitHub API returned status: 404 Not Found", false},
      {"rate limited", Reply::too_many(60), "GitHub API returned status: 429 Too Many Requests", false},
      {"over 4 MiB", Reply::oversized((4u << 20) + 1), "GitHub API request failed: ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the reply of the previous case, so the command has to ask the server again to pass
    // the next one.
    g_.fake.set(latest_path(), c.reply);
    auto got = g_.call("ei_get_latest_version");
    if (c.ok) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->dump(), (nlohmann::json{{"version", c.expected}}.dump()));
    } else if (c.expected.ends_with(": ")) {
      // An expected text ending in a colon and a space is a prefix: what follows is detail about
      // the particular failure, which the test does not pin down.
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().message.starts_with(c.expected)) << got.error().message;
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, c.expected);
    }
  }
  auto seen = g_.fake.seen(latest_path());
  // Stops here when nothing was recorded, since the next lines index the first request.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0].header("User-Agent"), "Brenk-Desktop");
  EXPECT_EQ(seen[0].method, "GET");
}

// The archive's address comes from the answer and its code is built and
// run: only the parser's own repository on the API's own host passes.
TEST_F(EiRelease, ArchiveAddressOutsideTheRepositoryIsRefused) {
  const std::string base = g_.fake.base();
  const std::string repo = ei_repository_path();
  const std::string refused[] = {
      "http://127.0.0.2:1" + repo + "/zipball/v1",           // another host
      base + "/repos/someone/else/zipball/v1",                // another repository
      base + repo + "/tarball/v1",                            // not the zip archive
      base + repo + "/zipball/",                              // no ref
      base + repo + "/zipball/../../../evil/zipball/v1",      // climbs out
      base + repo + "/zipball/v1?x=http://evil",              // a query
      base + repo + "/zipball/v1#frag",                       // a fragment
      base + repo + "/zipball/v1\r\nHost: evil",              // header injection
      "http://localhost:" + std::to_string(g_.fake.port()) + repo + "/zipball/v1",  // another host name
      "https://user@" + base.substr(7) + repo + "/zipball/v1",  // credentials, another scheme
  };
  for (const auto& url : refused) {
    SCOPED_TRACE(url);
    g_.fake.set(latest_path(), Reply::json(answer("v1", url)));
    auto got = g_.call("ei_check_updates");
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("Unexpected zipball_url in GitHub API response: "));
    // Matters for the entry with a carriage return and line feed: the message quotes the address,
    // yet must stay on one line.
    EXPECT_EQ(got.error().message.find('\n'), std::string::npos);
  }
  // The other side of the rule, checked directly without a request: dots, a slash inside the ref,
  // hyphen, underscore and plus must still pass.
  for (const auto& ref : {"v3.12.0.0", "release/3.1", "1.0.0-rc_1+b"}) {
    EXPECT_TRUE(check_zipball_url(zipball(ref), base).has_value()) << ref;
  }
}

TEST_F(EiRelease, NoAnswerIsARequestFailure) {
  // Overrides the address set by the constructor. Nothing is expected to listen on port 1, so the
  // connection itself fails and there is no HTTP status to report.
  ASSERT_TRUE(app::services(g_.app()).set(ServiceAddresses::kGithub, "http://127.0.0.1:1").has_value());
  auto got = g_.call("ei_get_latest_version");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().message.starts_with("GitHub API request failed: ")) << got.error().message;
}

TEST_F(EiRelease, UpdateIsAnyDifferenceFromTheStoredVersion) {
  g_.fake.set(latest_path(), Reply::json(answer("v3.12.0.0", zipball("v3.12.0.0"))));
  struct Case {
    const char* name;
    nlohmann::json stored;  // null: absent
    std::string expected;
  };
  const Case cases[] = {
      {"same", "v3.12.0.0", R"({"hasUpdate":false,"latestVersion":"v3.12.0.0","currentVersion":"v3.12.0.0"})"},
      {"newer stored", "v3.13.0.0", R"({"hasUpdate":true,"latestVersion":"v3.12.0.0","currentVersion":"v3.13.0.0"})"},
      {"prefix only", "v3.12.0", R"({"hasUpdate":true,"latestVersion":"v3.12.0.0","currentVersion":"v3.12.0"})"},
      {"absent", nullptr, R"({"hasUpdate":true,"latestVersion":"v3.12.0.0","currentVersion":null})"},
      {"a number", 3, R"({"hasUpdate":true,"latestVersion":"v3.12.0.0","currentVersion":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_.set_setting("eliteInsightsVersion", c.stored);
    auto got = g_.call("ei_check_updates");
    ASSERT_TRUE(got) << got.error().message;
    // Compares text, so the key order counts too: hasUpdate comes first, which is not
    // alphabetical.
    EXPECT_EQ(got->dump(), c.expected);
  }
}

TEST_F(EiRelease, InfoReportsTheConfiguredFolderAndTheParserFound) {
  g_.set_setting("eliteInsightsVersion", "v3.12.0.0");
  const fs::path empty = g_.dir() / "empty";
  fs::create_directories(empty);
  g_.set_setting("eliteInsightsPath", empty.string());

  auto absent = g_.call("ei_get_info");
  ASSERT_TRUE(absent) << absent.error().message;
  // Doubled braces are literal braces to fmt; the single pair inside the quotes takes the path.
  EXPECT_EQ(absent->dump(), fmt::format(R"({{"installed":false,"version":null,"path":"{}","executablePath":null}})",
                                        empty.string()));

  // Found in the default folder while the setting names another one.
  make_parser(g_.data_dir() / "EliteInsights");
  auto found = g_.call("ei_get_info");
  ASSERT_TRUE(found) << found.error().message;
  // Keeps insertion order. A plain json object would sort its keys and put executablePath first,
  // and the text comparison below would fail.
  nlohmann::ordered_json expected;
  expected["installed"] = true;
  expected["version"] = "v3.12.0.0";
  expected["path"] = empty.string();
  expected["executablePath"] = (g_.data_dir() / "EliteInsights" / kEiExecutableName).string();
  EXPECT_EQ(found->dump(), expected.dump());
  // Reading the local state must not cause a request to the releases API.
  EXPECT_TRUE(g_.fake.seen().empty());
}

}  // namespace
}  // namespace brenk::ei_process
