// src/local_logs/summary_cache.cpp
// Kept summary passes. A pass answers only what a fresh one would: it is
// keyed by the filter and by the database's data version, which a
// connection of our own that never writes reads before every use; any
// commit by another connection changes it and retires every kept pass.
#include <deque>
#include <future>
#include <mutex>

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
};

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

PassResult compute(app_db::AppDbPool& pool, const std::string& where, const std::vector<SqlParam>& binds) {
  try {
    auto lease = pool.acquire();
    if (!lease) return std::move(lease).error();
    auto pass = run_summary_pass(lease->connection(), where, binds);
    if (!pass) return std::move(pass).error();
    return std::shared_ptr<const SummaryPass>(std::make_shared<SummaryPass>(std::move(*pass)));
  } catch (const std::exception& e) {
    return make_error("{}", e.what());
  }
}

PassResult kept_or_fresh(SummaryCache& cache, app_db::AppDbPool& pool, const std::string& where,
                         const std::vector<SqlParam>& binds) {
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
  std::promise<PassResult> promise;
  cache.entries.push_front({key, promise.get_future().share()});
  if (cache.entries.size() > kKeptPasses) cache.entries.pop_back();
  const DataVersion taken_at = cache.version;
  lock.unlock();

  PassResult pass = compute(pool, where, binds);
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

}  // namespace brenk::local_logs
