// src/local_logs/debug/cache.cpp
// The process-wide cache of parses and the per-path build locks.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "app/app.h"
#include "local_logs/debug/debug.h"
#include "support/utf8.h"

namespace brenk::local_logs {

// A handle on one path's lock entry: counts its user from creation to
// destruction, and removes the entry when the last user goes.
class DebugDataCache::PathLockUse {
 public:
  // The user is counted before it waits for the permit, so a waiting get keeps the entry in the
  // map and later gets for the same path queue on the same mutex.
  PathLockUse(DebugDataCache& cache, const std::string& key) : cache_(cache), key_(key) {
    std::lock_guard guard(cache_.locks_mutex_);
    auto& slot = cache_.locks_[key_];
    if (!slot) slot = std::make_shared<PathLock>();
    ++slot->users;
    lock_ = slot;
  }
  PathLockUse(const PathLockUse&) = delete;
  PathLockUse& operator=(const PathLockUse&) = delete;
  ~PathLockUse() {
    // The permit goes back before the entry can be erased, so a get that then makes a fresh entry
    // with a new mutex never overlaps this holder.
    permit_.release();
    std::lock_guard guard(cache_.locks_mutex_);
    if (--lock_->users == 0) cache_.locks_.erase(key_);
  }
  asio::awaitable<void> acquire() { permit_ = co_await lock_->mutex.lock(); }

 private:
  DebugDataCache& cache_;
  std::string key_;
  // Shared with the map: the mutex outlives the erased entry until this handle is gone.
  std::shared_ptr<PathLock> lock_;
  Permit permit_;
};

// Gets of one path run one after another: of two that start together on an uncached file, the
// first parses and stores, and the second then finds that entry, if it was kept and the file is
// unchanged. Different keys do not wait for each other here.
asio::awaitable<Result<std::shared_ptr<const DebugLogData>>> DebugDataCache::get(app::App& app, std::string path) {
  using Data = std::shared_ptr<const DebugLogData>;
  const std::string key = to_utf8_lossy(path);
  PathLockUse lock(*this, key);
  co_await lock.acquire();

  // The stamp is taken before the parse. If the file changes meanwhile, the entry carries the old
  // stamp and the next get parses again.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    co_return make_error("Failed to read log metadata '{}': {}", path, std::system_category().message(errno));
  }
  if (info.st_mtim.tv_sec < 0) {
    co_return make_error("Failed to compute modified timestamp '{}': {}", path,
                         "the modification time lies before 1970-01-01 00:00:00 UTC");
  }
  const auto length = static_cast<std::uint64_t>(info.st_size);
  // Nanoseconds are cut, not rounded: 5 s and 250,999,999 ns give 5250.
  const std::int64_t modified_ms =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
  if (Data cached = lookup(key, length, modified_ms)) co_return cached;

  if (!is_valid_utf8(path)) co_return make_error("Invalid UTF-8 log path '{}'", path);
  auto parse = [&path]() -> Result<Data> {
    auto log = read_debug_log(path);
    if (!log) return std::move(log).error();
    return index_debug_log(std::move(log).value());
  };
  Result<Data> data = co_await app.runtime().run_blocking(parse);
  if (!data) co_return std::move(data).error();
  // Reached only by a successful parse, so a failure is not remembered and the next get tries
  // again. The last use of 0 is a placeholder that store fills in.
  store(key, Entry{length, modified_ms, *data, (*data)->memory_bytes(), 0});
  co_return std::move(data).value();
}

// A stale entry counts as a miss and stays until store replaces it.
std::shared_ptr<const DebugLogData> DebugDataCache::lookup(const std::string& key, std::uint64_t length,
                                                           std::int64_t modified_ms) {
  std::lock_guard guard(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end() || it->second.length != length || it->second.modified_ms != modified_ms) return nullptr;
  it->second.last_use = ++clock_;
  return it->second.data;
}

void DebugDataCache::store(const std::string& key, Entry entry) {
  std::lock_guard guard(mutex_);
  ++parses_;
  // The old entry goes first, so its bytes do not weigh against the new one, and it is dropped
  // even when the new one is too big to keep.
  if (auto old = entries_.find(key); old != entries_.end()) {
    bytes_ -= old->second.bytes;
    entries_.erase(old);
  }
  // A parse bigger than the whole budget is answered but not kept.
  if (entry.bytes > max_bytes_ || max_entries_ == 0) return;
  // Evicts the least recently used until both limits hold. With a budget of 100 and entries of 60
  // (older) and 30, a new 40 drops the 60 and leaves 70. Callers still holding evicted data keep
  // it alive, uncounted in bytes_.
  while (!entries_.empty() && (entries_.size() >= max_entries_ || bytes_ + entry.bytes > max_bytes_)) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.last_use < b.second.last_use; });
    bytes_ -= oldest->second.bytes;
    entries_.erase(oldest);
  }
  entry.last_use = ++clock_;
  bytes_ += entry.bytes;
  entries_.emplace(key, std::move(entry));
}

std::vector<std::string> DebugDataCache::cached_paths() const {
  std::lock_guard guard(mutex_);
  std::vector<std::pair<std::uint64_t, std::string>> by_use;
  for (const auto& [key, entry] : entries_) by_use.emplace_back(entry.last_use, key);
  // Sorting through reverse iterators puts the latest use first.
  std::sort(by_use.rbegin(), by_use.rend());
  std::vector<std::string> paths;
  for (auto& [use, key] : by_use) paths.push_back(std::move(key));
  return paths;
}

std::uint64_t DebugDataCache::cached_bytes() const {
  std::lock_guard guard(mutex_);
  return bytes_;
}

std::uint64_t DebugDataCache::parses() const {
  std::lock_guard guard(mutex_);
  return parses_;
}

std::size_t DebugDataCache::path_locks() const {
  std::lock_guard guard(locks_mutex_);
  return locks_.size();
}

DebugDataCache& debug_data_cache() {
  static DebugDataCache cache;
  return cache;
}

asio::awaitable<Result<std::shared_ptr<const DebugLogData>>> build_debug_summary(app::App& app, std::string path) {
  return debug_data_cache().get(app, std::move(path));
}

}  // namespace brenk::local_logs
