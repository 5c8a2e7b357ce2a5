// tests/local_logs/html_report_test.cpp
// The stored HTML report location and the two local-asset patterns.
#include <gtest/gtest.h>

#include <thread>

#include "app/prewritten.h"
#include "local_logs/html_report.h"
#include "support/pipeline_app.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::PipelineApp;

TEST(HtmlPath, StoredPathAsReceivedOrNull) {
  PipelineApp t;
  t.exec("INSERT INTO evtcs (path, html_path) VALUES ('/logs/a.zevtc', '/gone/a.html'), ('/logs/b.zevtc', NULL)");
  const std::pair<std::string, std::string> cases[] = {
      {"/logs/a.zevtc", R"("/gone/a.html")"},  // the file need not exist
      {"/logs/b.zevtc", "null"},
      {"/logs/a.zevtc ", "null"},  // not trimmed
      {"", "null"},
      {"/logs/unknown.zevtc", "null"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    auto answer = t.call("local_logs_get_html_path", {{"path", path}});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->dump(), expected);
  }
}

struct PatternCase {
  const char* subject;
  // The groups of the first match, "" for no match.
  const char* before;
  const char* url;
  const char* after;
};

void check(const LocalAssetRegex& regex, const char* url_group, const PatternCase& c) {
  SCOPED_TRACE(c.subject);
  auto m = regex.find(c.subject);
  if (std::string_view(c.url).empty()) {
    EXPECT_FALSE(m.has_value());
    return;
  }
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->groups["before"], c.before);
  EXPECT_EQ(m->groups[url_group], c.url);
  EXPECT_EQ(m->groups["after"], c.after);
  EXPECT_EQ(m->groups.size(), 3u);
}

TEST(LocalAssetPatterns, StylesheetLinks) {
  const PatternCase cases[] = {
      {R"(<link rel="stylesheet" href="file:///c/a.css" />)", R"( rel="stylesheet" )", "file:///c/a.css", " /"},
      {R"(x<link href="file:///c/a.css?v=2.1">)", " ", "file:///c/a.css?v=2.1", ""},
      {"<link href='file:///c/a.css'>", " ", "file:///c/a.css", ""},
      {"<link href=\"file:///c/a.css'>", " ", "file:///c/a.css", ""},  // quotes of either kind
      {"<link\nrel=\"stylesheet\"\nhref=\"file:///c/a.css\"\nmedia=\"all\">", "\nrel=\"stylesheet\"\n",
       "file:///c/a.css", "\nmedia=\"all\""},
      {R"(<link href="file:///c/a.CSS">)", "", "", ""},
      {R"(<link href="https://x/a.css">)", "", "", ""},
      {R"(<link href="css/a.css">)", "", "", ""},
      {R"(<link href = "file:///c/a.css">)", "", "", ""},
      {R"(<LINK href="file:///c/a.css">)", "", "", ""},
  };
  for (const auto& c : cases) check(local_stylesheet_regex(), "href", c);
}

TEST(LocalAssetPatterns, ScriptElementsWithBlankBodies) {
  const PatternCase cases[] = {
      {R"(<script src="file:///c/a.js"></script>)", " ", "file:///c/a.js", ""},
      {"<script type=\"text/javascript\" src='file:///c/a.js?x=1' defer>\n  </script>", " type=\"text/javascript\" ",
       "file:///c/a.js?x=1", " defer"},
      {R"(<script src="file:///c/a.js">run();</script>)", "", "", ""},
      {R"(<script src="file:///c/a.mjs"></script>)", "", "", ""},
      {R"(<script src="file:///c/a.js">)", "", "", ""},
  };
  for (const auto& c : cases) check(local_script_regex(), "src", c);
  // The match covers the whole element, end tag included.
  const std::string page = "<p><script src=\"file:///a.js\">\n</script></p>";
  auto m = local_script_regex().find(page);
  ASSERT_TRUE(m);
  EXPECT_EQ(page.substr(m->start, m->end - m->start), "<script src=\"file:///a.js\">\n</script>");
  EXPECT_FALSE(local_script_regex().find(page, m->start + 1));
}

TEST(LocalAssetPatterns, CompiledOnceForEveryThread) {
  std::vector<const LocalAssetRegex*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &local_stylesheet_regex(); });
  for (auto& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, &local_stylesheet_regex());
}

}  // namespace
}  // namespace brenk::local_logs
