// bench/rss/fetch_bench.cpp
// A fetch over loopback against parsing alone: the forum-shaped 25-item
// feed served by the fake forum, fetched past its cooldown each time (the
// clock moves 301 s per round), parsed, stored and answered.
//   build/bench/rss/rss_fetch_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/services.h"
#include "app_db/app_db.h"
#include "fake_services.h"
#include "rss/rss.h"
#include "shell/shell.h"

namespace {

using namespace brenk;

std::string forum_feed() {
  std::string doc = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>News</title>";
  for (int i = 0; i < 25; ++i) {
    std::string html;
    while (html.size() < (10 << 10)) {
      html += "<p>Some longer text&nbsp;to read, with <a href=\"/t/1\">a link</a>, an image <img src=\"a.png\"> "
              "and a line<br>break.</p><ul><li>Fixed <em>skills</em>.</li></ul>\n";
    }
    doc += "<item><title>Notes " + std::to_string(i) + "</title><link>/topic/" + std::to_string(i) +
           "/</link><description><![CDATA[" + html + "]]></description><pubDate>Tue, 10 Jun 2025 18:05:12 +0000"
           "</pubDate></item>";
  }
  return doc + "</channel></rss>";
}

struct Setup {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("rss_fetch_bench_" + std::to_string(::getpid()));
  std::unique_ptr<app::App> app;
  fake::FakeServices forum;
  std::atomic<std::int64_t> now{1'800'000'000};

  Setup() {
    app = std::make_unique<app::App>(app::AppPaths::with_dirs(dir / "data", dir / "config"),
                                     std::make_shared<NullEventSink>());
    (void)shell::open_database(*app);
    (void)app::services(*app).set(ServiceAddresses::kForum, forum.base());
    fake::Reply reply;
    reply.body = forum_feed();
    reply.content_type = "application/rss+xml";
    forum.set("/forum/32-news-and-announcements.xml/", reply);
    rss::feed_clock(*app).now = [this] { return rss::Instant{now.load(), 0}; };
  }
  ~Setup() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
};

void BM_LoopbackFetch(benchmark::State& state) {
  Setup setup;
  auto pool = app_db::app_db_pool(*setup.app);
  const auto feed = *rss::find_feed_definition(rss::feed_definitions(*setup.app), "news");
  for (auto _ : state) {
    setup.now += 301;
    auto outcome = setup.app->runtime().block_on(rss::fetch_feed_cached(*setup.app, *pool, feed));
    if (!outcome || !outcome->result || outcome->result->from_cache) state.SkipWithError("fetch");
  }
}
BENCHMARK(BM_LoopbackFetch)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOnly(benchmark::State& state) {
  const std::string doc = forum_feed();
  const rss::FeedDefinition feed{"news", "News", "https://forum.example.com/x/", rss::FeedKind::News};
  for (auto _ : state) benchmark::DoNotOptimize(rss::parse_feed_xml(feed, doc));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
