// tests/local_logs/html_report_test.cpp
// The stored HTML report location, the two local-asset patterns, and the
// report made self-contained: file URLs both ways, inlining, the folders
// assets may come from, and reading the report file.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/prewritten.h"
#include "local_logs/html_report.h"
#include "testing/pipeline_app.h"
#include "testing/temp_dir.h"

namespace brenk::local_logs {
namespace {

using brenk::testing::PipelineApp;

// This command just reads the column: it does not check the file, start a parse or report an
// unknown path as an error.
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
    // Comparing the dumped JSON keeps a real null apart from a string, because a string would
    // carry its own quotes.
    EXPECT_EQ(answer->dump(), expected);
  }
}

// One subject and what the search should find in it. Groups before and after may be empty in a
// real match, as with a tag that ends right behind the address, so they can't serve as the sign
// for no match.
struct PatternCase {
  const char* subject;
  // The groups of the first match, "" for no match.
  const char* before;
  // An empty address is what marks a case as "no match", since a match always has one.
  const char* url;
  const char* after;
};

// Serves both patterns, which differ in the name of the address group: "href" for stylesheets and
// "src" for scripts.
void check(const LocalAssetRegex& regex, const char* url_group, const PatternCase& c) {
  SCOPED_TRACE(c.subject);
  auto m = regex.find(c.subject);
  if (std::string_view(c.url).empty()) {
    EXPECT_FALSE(m.has_value());
    return;
  }
  // Leaves this helper only, so the remaining cases of the calling loop still run.
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->groups["before"], c.before);
  EXPECT_EQ(m->groups[url_group], c.url);
  EXPECT_EQ(m->groups["after"], c.after);
  EXPECT_EQ(m->groups.size(), 3u);
}

TEST(LocalAssetPatterns, StylesheetLinks) {
  // The matching cases allow line breaks between attributes, either kind of quote and a query
  // after the extension. The others show the limits: tag name and extension are case-sensitive,
  // the address must be a file URL, and no blanks may surround the equals sign.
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
  // Only an element whose body is blank may match, because the body is replaced when the script is
  // inlined and code in it would be lost. A start tag without its end tag and the extension .mjs
  // do not match either.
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
  // The end offset points one past the match, so end minus start is its length. Replacing that
  // range removes the closing tag along with the opening one.
  EXPECT_EQ(page.substr(m->start, m->end - m->start), "<script src=\"file:///a.js\">\n</script>");
  // The second argument is where the search begins. Starting one character into the only match
  // finds nothing, which is how a loop over a page comes to its end.
  EXPECT_FALSE(local_script_regex().find(page, m->start + 1));
}

TEST(LocalAssetPatterns, CompiledOnceForEveryThread) {
  // Sized before the threads start, so that each writes to its own slot and no lock is needed.
  // Comparing addresses shows that all of them got the same object.
  std::vector<const LocalAssetRegex*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &local_stylesheet_regex(); });
  // All threads must be done before the slots are read below.
  for (auto& th : threads) th.join();
  for (const auto* p : seen) EXPECT_EQ(p, &local_stylesheet_regex());
}

TEST(HtmlState, StatusDefaultsToDiscoveredAndAMissingRowIsTheNoRowText) {
  PipelineApp t;
  t.exec("INSERT INTO evtcs (path, status, hash, html_path) VALUES ('/a', NULL, NULL, NULL), "
         "('/b', 'server_only', 'h', '/r/b.html')");
  auto a = select_html_state(t.db(), "/a");
  ASSERT_TRUE(a) << a.error().message;
  // Just the status has a default. A missing hash or report path stays empty, so callers can still
  // tell that there is none.
  EXPECT_EQ(a->status, "discovered");
  EXPECT_FALSE(a->hash);
  EXPECT_FALSE(a->html_path);
  auto b = select_html_state(t.db(), "/b");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->status, "server_only");
  EXPECT_EQ(b->hash, "h");
  EXPECT_EQ(b->html_path, "/r/b.html");
  // The trailing blank makes this another path. Unlike local_logs_get_html_path, which answers
  // null for an unknown row, this function returns an error, and the report commands pass its text
  // on unchanged.
  auto none = select_html_state(t.db(), "/b ");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no rows returned by a query that expected to return at least one row");
}

TEST(HtmlFileUrls, FolderToUrl) {
  // Doubled slashes and "." segments are removed first. Bytes that would end or confuse the URL
  // are then written as % and two upper-case digits, one byte at a time, so the two bytes of an
  // accented letter become %C3%A9. The percent sign itself becomes %25, or decoding would not give
  // the folder back. Relative and empty folders have no file URL.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"/data/cache", "file:///data/cache"},
      {"/", "file:///"},
      {"/data//cache/./x", "file:///data/cache/x"},
      {"/a b/#x%/\xc3\xa9", "file:///a%20b/%23x%25/%C3%A9"},
      {"/q\"<>?`{}\x01\x7f", "file:///q%22%3C%3E%3F%60%7B%7D%01%7F"},
      {"/keep/-_.~!$&'()*+,;=:@[]", "file:///keep/-_.~!$&'()*+,;=:@[]"},
      {"relative/dir", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [dir, url] : cases) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(directory_file_url(dir), url);
  }
}

TEST(HtmlFileUrls, UrlToLocalPath) {
  // Dot segments are resolved even when encoded: in "/r/%2E%2e/x/./a.css" the second segment
  // cancels r and the single dot is dropped, leaving /x/a.css. Going up from the root stays at the
  // root. Query and fragment are cut off, backslashes count as slashes, and line breaks are
  // removed. An encoded NUL, a foreign host or another scheme gives no path.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file:///r/a%20b.css?v=3", "/r/a b.css"},
      {"file://localhost/r/a.css", "/r/a.css"},
      {"file://LocalHost/r/a.css", "/r/a.css"},
      {"file:///r/a.css#top", "/r/a.css"},
      {"file:///r/../x/a.css", "/x/a.css"},
      {"file:///r/%2E%2e/x/./a.css", "/x/a.css"},
      {"file:///../../a.css", "/a.css"},
      {"file:///r\\a.css", "/r/a.css"},
      {"file:///r/a\n.css", "/r/a.css"},
      // An encoded slash stays inside its segment; the folder check sees
      // the real path.
      {"file:///r/..%2Fx.css", "/r/../x.css"},
      {"file:///r/a%00.css", std::nullopt},
      {"file://other-host/r/a.css", std::nullopt},
      {"https://x/a.css", std::nullopt},
      {"file:/r/a.css", std::nullopt},
  };
  for (const auto& [url, path] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(file_url_to_path(url), path);
  }
}

// A view does not join with + to other strings, hence the std::string around it in the
// expectations below.
constexpr std::string_view kOverride =
    "<style>body{background-color:#141a16!important;padding-top:3rem!important;}</style>";

// A report folder and a second allowed folder (the log data cache), with a
// few assets, and a folder outside both.
class InlineAssets : public ::testing::Test {
 protected:
  InlineAssets() {
    namespace fs = std::filesystem;
    testing::write_file(dir_ / "report" / "a b.css", "p{color:red}");
    // Contains two script end tags, one with a blank before the bracket, because a browser ends
    // the element at either of them.
    testing::write_file(dir_ / "report" / "ei.js", "if(a</script>b){}</script >");
    testing::write_file(dir_ / "cache" / "c.css", "q{}");
    testing::write_file(dir_ / "outside" / "secret.css", "SECRET");
    // A lone byte E9 is an accented letter in Latin-1 but not valid UTF-8, so this file must not
    // end up in the page.
    testing::write_file(dir_ / "report" / "latin1.css", "\xe9t\xe9");
    // The link itself lies in an allowed folder while its target does not, so a check of the
    // written path alone would accept it.
    fs::create_symlink(dir_ / "outside" / "secret.css", dir_ / "report" / "link.css");
    EXPECT_EQ(::mkfifo((dir_ / "report" / "fifo.css").c_str(), 0600), 0);
    // The roots are stored with links resolved. A file's real path can then be compared with them
    // even where the temporary directory is itself reached through a link.
    policy_.roots = {fs::canonical(dir_ / "report").string(), fs::canonical(dir_ / "cache").string()};
  }
  // Starts from the canonical folder too. The part passed in is appended without encoding, so the
  // cases can place sequences such as %2F or %00 in the URL themselves.
  std::string url(std::string_view rel) const {
    return *directory_file_url(std::filesystem::canonical(dir_.path()).string()) + "/" + std::string(rel);
  }
  // The base address is a fixed text, so the expected pages do not depend on where the temporary
  // directory lies.
  std::string run(const std::string& html) const { return inline_local_assets(html, "file:///base", policy_); }

  testing::TempDir dir_;
  LocalAssetPolicy policy_;
};

TEST_F(InlineAssets, LinksAndScriptsBecomeInlineElements) {
  struct Case {
    const char* name;
    std::string body;      // inside <head>
    std::string expected;  // the head's contents after inlining, before the override
  };
  // In the script case two blanks remain where src stood, one from the text before it and one from
  // the text after. Each "</script" in the code becomes "<\/script", which keeps the element open
  // to its real end. An asset that can't be used leaves its element exactly as written, and using
  // one file twice inlines it twice.
  const Case cases[] = {
      {"stylesheet in apostrophes with a query", "<link rel='stylesheet' href='" + url("report/a%20b.css?v=3") + "'>",
       "<style>p{color:red}</style>"},
      {"stylesheet of the cache folder", "<link href=\"" + url("cache/c.css") + "\" />", "<style>q{}</style>"},
      {"script: attributes kept, src dropped, end tags escaped",
       "<script type=\"text/javascript\" src=\"" + url("report/ei.js") + "\" defer>\n</script>",
       "<script type=\"text/javascript\"  defer>if(a<\\/script>b){}<\\/script ></script>"},
      {"script with a body", "<script src=\"" + url("report/ei.js") + "\">go()</script>",
       "<script src=\"" + url("report/ei.js") + "\">go()</script>"},
      {"not a file URL", "<link href=\"https://x/a.css\">", "<link href=\"https://x/a.css\">"},
      {"missing file", "<link href=\"" + url("report/none.css") + "\">", "<link href=\"" + url("report/none.css") + "\">"},
      {"not UTF-8", "<link href=\"" + url("report/latin1.css") + "\">",
       "<link href=\"" + url("report/latin1.css") + "\">"},
      {"the same file twice", "<link href='" + url("cache/c.css") + "'><link href='" + url("cache/c.css") + "'>",
       "<style>q{}</style><style>q{}</style>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run("<head>" + c.body + "</head><body></body>"),
              "<head>" + c.expected + std::string(kOverride) + "<base href=\"file:///base\"></head><body></body>");
  }
}

TEST_F(InlineAssets, OnlyFilesInsideTheAllowedFoldersAreTakenIn) {
  const std::string cases[] = {
      url("report/..%2Foutside/secret.css"),       // an encoded slash climbs out
      url("report/%2e%2e/outside/secret.css"),     // encoded dots
      url("report/a%20b.css%00.css"),              // a NUL before the extension
      url("outside/secret.css"),                   // simply elsewhere
      url("report/link.css"),                      // a link inside that points out
      url("report/fifo.css"),                      // not a regular file (and never waited on)
      "file://elsewhere" + url("report/a%20b.css").substr(7),  // another host
  };
  for (const auto& href : cases) {
    SCOPED_TRACE(href);
    const std::string link = "<link href=\"" + href + "\">";
    const std::string out = run(link);
    // Looks for the content of the outside file, so it would catch a leak wherever in the page it
    // landed.
    EXPECT_EQ(out.find("SECRET"), std::string::npos);
    // The page has no head, so base and override go to the front and the link must follow them
    // unchanged.
    EXPECT_EQ(out.rfind("<base href=\"file:///base\">" + std::string(kOverride) + link, 0), 0u) << out;
  }
}

TEST_F(InlineAssets, SizeCapsLeaveTheRestAsWritten) {
  testing::write_file(dir_ / "report" / "big.css", std::string(100, 'x'));
  testing::write_file(dir_ / "report" / "mid.css", std::string(60, 'y'));
  // With 80 bytes per file and 100 per report, the 100-byte file fails on its own limit. It must
  // not be charged to the total, or the first 60-byte file would no longer fit. The second 60-byte
  // file would bring the sum to 120 and stays a link.
  policy_.max_asset_bytes = 80;
  policy_.max_total_bytes = 100;
  const std::string big = "<link href='" + url("report/big.css") + "'>";
  const std::string mid = "<link href='" + url("report/mid.css") + "'>";
  const std::string out = run(big + mid + mid);
  // Over the per-file cap: kept; the first 60 bytes fit the report's budget,
  // the second would pass it.
  EXPECT_EQ(out, "<base href=\"file:///base\">" + std::string(kOverride) + big + "<style>" + std::string(60, 'y') +
                     "</style>" + mid);
}

TEST_F(InlineAssets, OverrideAndBaseElementPlacement) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string base = "<base href=\"file:///base\">";
  const std::string o(kOverride);
  // Insertion happens at the first head end tag, so the stray one in the first case is left alone.
  // Without a head the two elements go to the very front in the opposite order, base before
  // override, and that holds for an empty page as well. A base element that is recognized is kept,
  // and just the override is added.
  const Case cases[] = {
      {"head", "<html><head><title>t</title></head><body></body></head>",
       "<html><head><title>t</title>" + o + base + "</head><body></body></head>"},
      {"no head end", "<p>x</p>", base + o + "<p>x</p>"},
      {"base already there", "<head><base href=\"file:///x/\"></head>", "<head><base href=\"file:///x/\">" + o + "</head>"},
      {"base in apostrophes is not one", "<head><base href='x'></head>", "<head><base href='x'>" + o + base + "</head>"},
      {"empty", "", base + o},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.in), c.out);
  }
}

TEST(ReportFile, OnlyARegularUtf8FileIsRead) {
  testing::TempDir dir;
  testing::write_file(dir / "ok.html", "<p>caf\xc3\xa9</p>");
  // Here the byte E9 is followed directly by "<", which can't continue a UTF-8 sequence, so the
  // text is invalid. The good file spells the same letter with two bytes.
  testing::write_file(dir / "bad.html", "<p>caf\xe9</p>");
  std::filesystem::create_directories(dir / "folder.html");
  ASSERT_EQ(::mkfifo((dir / "fifo.html").c_str(), 0600), 0);
  // An empty error text marks the one file that should be read. The message for the missing file
  // is the system's own wording, while a folder and a FIFO share one answer although both names
  // end in .html.
  const std::pair<std::string, std::string> cases[] = {
      {"ok.html", ""},
      {"missing.html", "No such file or directory"},
      {"folder.html", "Not a regular file"},
      {"fifo.html", "Not a regular file"},  // answered at once, no writer awaited
      {"bad.html", "The report is not valid UTF-8 text"},
  };
  for (const auto& [name, error] : cases) {
    SCOPED_TRACE(name);
    auto text = read_report_file((dir / name).string());
    if (error.empty()) {
      ASSERT_TRUE(text) << text.error().message;
      EXPECT_EQ(*text, "<p>caf\xc3\xa9</p>");
    } else {
      ASSERT_FALSE(text);
      EXPECT_EQ(text.error().message, error);
    }
  }
}

}  // namespace
}  // namespace brenk::local_logs
