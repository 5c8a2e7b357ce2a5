// tests/rss/invoke_test.cpp
// A feed fetched by hand: brenk-invoke as a child process against a fake
// forum; the second call is answered from the cache.
#include <sys/wait.h>

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_services.h"
#include "testing/temp_dir.h"

namespace {

// Runs the program as a child process with a fake forum behind it and checks that two equal feed
// requests in one run cost the forum one request. The reply is registered before the command
// starts, the command line names the fake's base address, and the answer lines the child prints
// are parsed back into JSON.
TEST(RssFetchByHand, FetchesThenAnswersFromTheCache) {
  brenk::testing::TempDir home;
  brenk::fake::FakeServices forum;
  brenk::fake::Reply reply;
  reply.body = "<rss><channel><title>Forum</title><item><title>Hello</title></item></channel></rss>";
  reply.content_type = "application/rss+xml";
  forum.set("/forum/32-news-and-announcements.xml/", reply);
  // Both XDG directories point into the temp directory, which keeps the user's own data and config
  // out of the run. The doubled braces are fmt's escape, so the child receives {"feedId":"news"}.
  const std::string command = fmt::format(
      "env XDG_DATA_HOME='{0}' XDG_CONFIG_HOME='{0}/config' '{1}' --no-background --service forum={2} "
      "rss_fetch_feed '{{\"feedId\":\"news\"}}' rss_fetch_feed '{{\"feedId\":\"news\"}}' 2>/dev/null",
      home.path().string(), BRENK_INVOKE_PATH, forum.base());
  FILE* out = ::popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, out)) > 0;) text.append(buffer, n);
  // pclose returns a wait status, from which the exit code has to be extracted. The output is read
  // to its end first, as a child facing a full pipe would block.
  EXPECT_EQ(WEXITSTATUS(::pclose(out)), 0) << text;

  std::vector<nlohmann::json> answers;
  const std::string prefix = "answer rss_fetch_feed ";
  std::size_t start = 0;
  // Only text ended by a newline counts as a line; an unfinished rest is passed over.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line.starts_with(prefix)) answers.push_back(nlohmann::json::parse(line.substr(prefix.size())));
  }
  // An assertion, because the checks below index both answers.
  ASSERT_EQ(answers.size(), 2u) << text;
  EXPECT_EQ(answers[0]["result"]["fromCache"], false);
  EXPECT_EQ(answers[1]["result"]["fromCache"], true);
  EXPECT_EQ(answers[1]["result"]["result"]["items"][0]["title"], "Hello");
  EXPECT_EQ(forum.seen().size(), 1u);
}

}  // namespace
