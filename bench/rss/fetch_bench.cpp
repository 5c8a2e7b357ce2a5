// bench/rss/fetch_bench.cpp
// A fetch over loopback against parsing alone: the forum-shaped 25-item
// feed served by the fake forum, fetched past its cooldown each time (the
// clock moves 301 s per round), parsed, stored and answered. The stages of
// that path are timed alone too (the stale copy's read, the request, the
// decoding and parse, the store), so a gap between the whole and its parse
// can be traced to its stage.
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
#include "rss/cache.h"
#include "rss/detail/charset.h"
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

// The request alone: connection, request, the 266 KB answer, handed back to the runtime.
void BM_RequestOnly(benchmark::State& state) {
  Setup setup;
  const auto feed = *rss::find_feed_definition(rss::feed_definitions(*setup.app), "news");
  std::string label;
  for (auto _ : state) {
    auto response = setup.app->runtime().block_on(rss::rss_http_client(*setup.app).fetch(rss::feed_request(feed)));
    if (!response || !response->ok() || response->body.empty()) {
      state.SkipWithError("request");
      break;
    }
    label = std::to_string(response->body.size()) + " bytes, encoding " +
            std::string(response->header("Content-Encoding").value_or("none"));
  }
  state.SetLabel(label);
}
BENCHMARK(BM_RequestOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a fetch does with the body once it has it: decoding and the parse.
void BM_DecodeAndParse(benchmark::State& state) {
  const std::string doc = forum_feed();
  const rss::FeedDefinition feed{"news", "News", "https://forum.example.com/x/", rss::FeedKind::News};
  for (auto _ : state) {
    const std::string text = rss::detail::decode_body(doc, "");
    benchmark::DoNotOptimize(rss::parse_feed_xml(feed, text));
  }
}
BENCHMARK(BM_DecodeAndParse)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cache's two ends of a fetch: the stale copy read first, the new one stored last.
void BM_ReadStaleAndStore(benchmark::State& state) {
  Setup setup;
  auto pool = app_db::app_db_pool(*setup.app);
  const auto feed = *rss::find_feed_definition(rss::feed_definitions(*setup.app), "news");
  const auto parsed = rss::parse_feed_xml(feed, forum_feed());
  auto lease = pool->acquire();
  if (!parsed || !lease || !rss::store_cached_feed(lease->connection(), feed, *parsed, setup.now.load())) {
    state.SkipWithError("setup");
    return;
  }
  const bool read = state.range(0) == 0;
  for (auto _ : state) {
    if (read) {
      auto cached = rss::read_cached_feed(lease->connection(), feed, rss::Instant{setup.now.load() + 301, 0});
      if (!cached || !*cached) state.SkipWithError("read");
    } else if (!rss::store_cached_feed(lease->connection(), feed, *parsed, setup.now.load())) {
      state.SkipWithError("store");
    }
  }
}
BENCHMARK(BM_ReadStaleAndStore)->Arg(0)->Arg(1)->ArgName("store")->Unit(benchmark::kMillisecond)->UseRealTime();

// The same parse handed to the runtime's blocking pool, as a fetch runs it.
void BM_ParseOnBlockingPool(benchmark::State& state) {
  Setup setup;
  const std::string doc = forum_feed();
  const rss::FeedDefinition feed{"news", "News", "https://forum.example.com/x/", rss::FeedKind::News};
  auto& runtime = setup.app->runtime();
  for (auto _ : state) {
    auto parsed = runtime.block_on([&]() -> asio::awaitable<Result<rss::FeedResult>> {
      co_return co_await runtime.run_blocking([&] { return rss::parse_feed_xml(feed, doc); });
    }());
    if (!parsed) state.SkipWithError("parse");
  }
}
BENCHMARK(BM_ParseOnBlockingPool)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseOnly(benchmark::State& state) {
  const std::string doc = forum_feed();
  const rss::FeedDefinition feed{"news", "News", "https://forum.example.com/x/", rss::FeedKind::News};
  for (auto _ : state) benchmark::DoNotOptimize(rss::parse_feed_xml(feed, doc));
}
BENCHMARK(BM_ParseOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
