// bench/rss/feed_bench.cpp
// Reading feed documents and cleaning hostile items:
//   build/bench/rss/rss_bench
// Figures to compare: parse_feed_xml of 25 items (~250 KB) and of 500 items
// (~1 MiB), and each hostile 1 MiB item through both summaries.
#include <benchmark/benchmark.h>

#include <gumbo.h>

#include <functional>
#include <string>

#include "rss/feed.h"
#include "support/runtime.h"

namespace {

using namespace brenk::rss;

const FeedDefinition kFeed{"news", "News & Announcements", "https://forum.example.com/forum/32-news.xml/",
                           FeedKind::News};

// One forum-shaped item of about `bytes` bytes: paragraphs with links,
// formatting, images and an embedded player, as CDATA HTML.
std::string item(int index, std::size_t bytes) {
  std::string html = "<p>Hello <strong>everyone</strong>, here are the notes &amp; fixes.</p>";
  html += "<iframe width=\"560\" height=\"315\" data-embed-src=\"https://video.example/embed/" +
          std::to_string(index) + "\" allowfullscreen></iframe>";
  while (html.size() < bytes) {
    html += "<h3>Section</h3><ul><li>Fixed an issue where <em>skills</em> did not work.</li>"
            "<li>See <a href=\"/topic/" + std::to_string(index) + "/\" rel=\"external\">the topic</a>.</li></ul>"
            "<p>Some longer text&nbsp;to read, with an image <img src=\"https://img.example/a.png\" alt=\"a\"> "
            "and a line<br>break, repeated to fill the item.</p>\n";
  }
  return "<item><title>Release notes " + std::to_string(index) + "</title><link>https://forum.example.com/topic/" +
         std::to_string(index) + "/</link><description><![CDATA[" + html +
         "]]></description><pubDate>Tue, 10 Jun 2025 18:05:12 +0000</pubDate><dc:creator>Staff</dc:creator></item>";
}

std::string feed(int items, std::size_t total_bytes) {
  std::string doc = "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                    "<channel><title>News</title>";
  for (int i = 0; i < items; ++i) doc += item(i, total_bytes / static_cast<std::size_t>(items));
  return doc + "</channel></rss>";
}

void BM_ParseFeedXml(benchmark::State& state) {
  const std::string doc = feed(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    auto result = parse_feed_xml(kFeed, doc);
    if (!result || result->items.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
  state.counters["doc_bytes"] = static_cast<double>(doc.size());
}
BENCHMARK(BM_ParseFeedXml)->Args({25, 250 << 10})->Args({500, 1 << 20})->Unit(benchmark::kMillisecond);

// The same with the items' cleaning shared over a runtime's blocking pool,
// as a fetch reads a feed; wall time, since the work is on several threads.
asio::awaitable<void> on_blocking_pool(brenk::Runtime& runtime, std::function<void()> task) {
  co_await runtime.run_blocking(std::move(task));
}

void BM_ParseFeedXmlShared(benchmark::State& state) {
  const std::string doc = feed(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  brenk::Runtime runtime;
  const TaskSpreader spread = [&runtime](std::function<void()> task) {
    runtime.spawn(on_blocking_pool(runtime, std::move(task)), "bench");
  };
  for (auto _ : state) {
    auto result = parse_feed_xml(kFeed, doc, spread);
    if (!result || result->items.size() != static_cast<std::size_t>(state.range(0))) state.SkipWithError("parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_ParseFeedXmlShared)
    ->Args({25, 250 << 10})
    ->Args({500, 1 << 20})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parser alone on the same HTML, default allocator: the yardstick the
// reader's figures compare with on a machine whose load varies.
void BM_GumboAlone(benchmark::State& state) {
  const std::string doc = feed(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, doc.data(), doc.size());
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc.size()));
}
BENCHMARK(BM_GumboAlone)->Args({25, 250 << 10})->Args({500, 1 << 20})->Unit(benchmark::kMillisecond);

std::string fill(const std::string& piece, std::size_t bytes = 1 << 20) {
  std::string out;
  while (out.size() < bytes) out += piece;
  return out;
}

std::string hostile(int kind) {
  switch (kind) {
    case 0: return fill("<iframe data-embed-src=\"x ");
    case 1: return fill("<div>");
    case 2: return fill("<source data-src='");
    case 3: return fill("<b><i><u><s>");
    case 4: return fill("&amp;lt;b&amp;gt;");
    case 5: return fill("<");
    case 6: return fill("<p>x");
    case 7: return fill("<table><tr><td>");
    case 8: return fill("<svg><path/>");
    case 9: return fill("<a href=\"javascript:alert(1)\" onclick=x>y</a>");
    case 10: return fill("< br");
    default: return fill("<!--");
  }
}
const char* kHostileNames[] = {"iframe-lazy-unclosed", "nested-div", "source-lazy-unclosed", "formatting",
                               "double-escaped", "lt-only", "open-paragraphs", "nested-tables", "svg-paths",
                               "javascript-links", "broken-br", "comment-openers"};

void BM_HostileItem(benchmark::State& state) {
  const std::string html = hostile(static_cast<int>(state.range(0)));
  state.SetLabel(kHostileNames[state.range(0)]);
  for (auto _ : state) {
    benchmark::DoNotOptimize(feed_summary_text(html));
    benchmark::DoNotOptimize(feed_summary_html(html));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HostileItem)->DenseRange(0, 11)->Unit(benchmark::kMillisecond);

// The parser alone on each hostile item, default allocator: the part of the
// figure above that is the parser's own. The deeply nested items are left
// out: the nesting guard keeps them from the parser, which would take
// seconds on each.
void BM_HostileGumboAlone(benchmark::State& state) {
  const std::string html = hostile(static_cast<int>(state.range(0)));
  state.SetLabel(kHostileNames[state.range(0)]);
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HostileGumboAlone)
    ->Arg(0)->Arg(2)->Arg(4)->Arg(5)->Arg(6)->DenseRange(9, 11)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
