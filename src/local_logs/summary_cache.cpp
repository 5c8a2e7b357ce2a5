// src/local_logs/summary_cache.cpp
// Kept summary passes. A pass answers only what a fresh one would: it is
// keyed by the filter and by the database's data version, which a
// connection of our own that never writes reads before every use; any
// commit by another connection changes it and retires every kept pass.
#include <algorithm>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/app.h"
#include "app_db/app_db.h"
#include "local_logs/data_version.h"
#include "local_logs/summary_pass.h"

namespace brenk::local_logs {
namespace {

using PassResult = Result<std::shared_ptr<const SummaryPass>>;

// Few entries: the pages of a view ask for one filter, and a changed
// filter rarely comes back before the data changes.
constexpr std::size_t kKeptPasses = 4;

struct SummaryCache {
  std::mutex mutex;
  DataVersionWatcher watcher;
  DataVersion version;
  struct Entry {
    std::string key;
    std::shared_future<PassResult> pass;
  };
  std::deque<Entry> entries;  // newest first
  //! Connections that passes read on, while no pass uses them.
  std::vector<std::unique_ptr<sqlite::Connection>> idle_readers;
};

// Connections a pass reads on: its own and up to three more, as cores
// allow; reading and decoding the player rows is most of a pass, and more
// readers would contend with the grouping thread and the engine.
std::size_t wanted_readers() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores >= 8 ? 4 : cores >= 4 ? 2 : 1;
}

// How the pass's connections open: as the pool's, with a smaller page
// cache (every commit elsewhere empties it before the next pass anyway).
// They are the pass's own, so that a pass of a few seconds never holds one
// of the pool's few connections from the engine.
sqlite::OpenOptions reader_options() {
  sqlite::OpenOptions options;
  options.create = false;
  options.setup = app_db::connection_pragmas();
  options.setup.emplace_back("PRAGMA cache_size = -4096");
  return options;
}

std::string cache_key(std::string_view where, const std::vector<SqlParam>& binds) {
  std::string key(where);
  for (const auto& bind : binds) {
    if (const auto* text = std::get_if<std::string>(&bind)) {
      key += fmt::format("\x1ft{}:{}", text->size(), *text);
    } else {
      key += fmt::format("\x1fi{}", std::get<std::int64_t>(bind));
    }
  }
  return key;
}

// Takes idle readers, opening more up to the wanted number; a reader that
// fails to open is left out (the pass reads with fewer, or on the pool's).
std::vector<std::unique_ptr<sqlite::Connection>> take_readers(SummaryCache& cache, const std::filesystem::path& path) {
  std::vector<std::unique_ptr<sqlite::Connection>> out;
  {
    std::lock_guard lock(cache.mutex);
    while (!cache.idle_readers.empty() && out.size() < wanted_readers()) {
      if (cache.idle_readers.back()->path() == path) out.push_back(std::move(cache.idle_readers.back()));
      cache.idle_readers.pop_back();
    }
  }
  while (out.size() < wanted_readers()) {
    auto reader = sqlite::Connection::open(path, reader_options());
    if (!reader) break;
    out.push_back(std::make_unique<sqlite::Connection>(std::move(*reader)));
  }
  return out;
}

void give_back(SummaryCache& cache, std::vector<std::unique_ptr<sqlite::Connection>> readers) {
  std::lock_guard lock(cache.mutex);
  for (auto& reader : readers) {
    if (cache.idle_readers.size() < wanted_readers()) cache.idle_readers.push_back(std::move(reader));
  }
}

PassResult compute(SummaryCache& cache, app_db::AppDbPool& pool, const std::string& where,
                   const std::vector<SqlParam>& binds) {
  try {
    auto readers = take_readers(cache, pool.path());
    std::optional<app_db::AppDbPool::Lease> lease;
    if (readers.empty()) {
      auto pooled = pool.acquire();
      if (!pooled) return std::move(pooled).error();
      lease.emplace(std::move(*pooled));
    }
    sqlite::Connection& own = lease ? lease->connection() : *readers.front();
    PassReaders options;
    for (std::size_t i = lease ? 0 : 1; i < readers.size(); ++i) options.connections.push_back(readers[i].get());
    options.data_version = [&cache, path = pool.path()]() {
      std::lock_guard lock(cache.mutex);
      return cache.watcher.read(path);
    };
    auto pass = run_summary_pass(own, where, binds, PassRead::kChoose, options);
    give_back(cache, std::move(readers));
    if (!pass) return std::move(pass).error();
    return std::shared_ptr<const SummaryPass>(std::make_shared<SummaryPass>(std::move(*pass)));
  } catch (const std::exception& e) {
    return make_error("{}", e.what());
  }
}

// The pass of a filter at the database's current version: a kept one, or
// one another call is taking; else a fresh one, or with `only_kept` none
// (a null pass).
PassResult kept_or_fresh(SummaryCache& cache, app_db::AppDbPool& pool, const std::string& where,
                         const std::vector<SqlParam>& binds, bool only_kept = false) {
  const std::string key = cache_key(where, binds);
  std::unique_lock lock(cache.mutex);
  auto version = cache.watcher.read(pool.path());
  if (!version) return std::move(version).error();
  if (*version != cache.version) {
    cache.entries.clear();
    cache.version = *version;
  }
  for (const auto& entry : cache.entries) {
    if (entry.key != key) continue;
    auto pass = entry.pass;
    lock.unlock();
    return pass.get();  // kept, or being taken by another call
  }
  if (only_kept) return std::shared_ptr<const SummaryPass>();
  std::promise<PassResult> promise;
  cache.entries.push_front({key, promise.get_future().share()});
  if (cache.entries.size() > kKeptPasses) cache.entries.pop_back();
  const DataVersion taken_at = cache.version;
  lock.unlock();

  PassResult pass = compute(cache, pool, where, binds);
  promise.set_value(pass);
  if (!pass) {
    // A failure is not kept: the next call tries again.
    lock.lock();
    if (cache.version == taken_at) {
      std::erase_if(cache.entries, [&](const auto& entry) { return entry.key == key; });
    }
  }
  return pass;
}

}  // namespace

asio::awaitable<Result<std::shared_ptr<const SummaryPass>>> summary_pass_for(app::App& app,
                                                                             const LocalLogsQueryParams& params) {
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  std::vector<SqlParam> binds;
  std::string where = build_fast_log_filter_clause(params, binds);
  auto* cache = &app.ensure_state<SummaryCache>();
  auto job = [cache, pool = std::move(*pool), where = std::move(where), binds = std::move(binds)]() mutable {
    return kept_or_fresh(*cache, pool, where, binds);
  };
  PassResult pass = co_await app.runtime().run_blocking(std::move(job));
  co_return pass;
}

asio::awaitable<Result<std::optional<LocalBossDetail>>> summary_boss_detail_for(app::App& app,
                                                                              const LocalLogsQueryParams& params,
                                                                              std::int64_t log_id) {
  using Answer = Result<std::optional<LocalBossDetail>>;
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  // The boss's row and its players come from its own logs alone: a filter
  // that leaves the boss out has no row for it, and one that keeps it
  // answers the same over the boss's logs as over all of them.
  const bool left_out = params.bosses && !params.bosses->empty() &&
                        std::find(params.bosses->begin(), params.bosses->end(), log_id) == params.bosses->end();
  LocalLogsQueryParams narrowed = params;
  narrowed.bosses = std::vector<std::int64_t>{log_id};
  std::vector<SqlParam> binds, narrowed_binds;
  std::string where = build_fast_log_filter_clause(params, binds);
  std::string narrowed_where = build_fast_log_filter_clause(narrowed, narrowed_binds);
  auto* cache = &app.ensure_state<SummaryCache>();
  auto job = [cache, pool = std::move(*pool), where = std::move(where), binds = std::move(binds), left_out,
              narrowed_where = std::move(narrowed_where), narrowed_binds = std::move(narrowed_binds),
              log_id]() mutable -> Answer {
    auto kept = kept_or_fresh(*cache, pool, where, binds, /*only_kept=*/true);
    if (!kept) return std::move(kept).error();
    if (*kept) return (*kept)->boss_detail(log_id);
    {
      // The filter's own statement must still be one the database takes.
      auto lease = pool.acquire();
      if (!lease) return std::move(lease).error();
      BRENK_TRY(check_summary_filter(lease->connection(), where, binds));
    }
    if (left_out) return std::optional<LocalBossDetail>();
    auto pass = kept_or_fresh(*cache, pool, narrowed_where, narrowed_binds);
    if (!pass) return std::move(pass).error();
    return (*pass)->boss_detail(log_id);
  };
  Answer answer = co_await app.runtime().run_blocking(std::move(job));
  co_return answer;
}

}  // namespace brenk::local_logs
