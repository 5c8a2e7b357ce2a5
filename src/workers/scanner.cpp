// src/workers/scanner.cpp
// The scanner task: follows `scanDirectories`, watches the trees, and turns
// files that have gone quiet into 'discovered' rows.
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <asio/use_awaitable.hpp>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "pipeline/pipeline.h"
#include "local_logs/local_logs.h"
#include "settings/settings.h"
#include "support/utf8.h"
#include "workers/detail/dir_watcher.h"
#include "workers/detail/scan_db.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

spdlog::logger& log() { return logger("app_lib::workers::scanner"); }

// Files named by recent watcher events, with the time of the last event that
// named them. The watcher threads write it directly as events arrive (so no
// event is dropped however many come at once); the task takes the settled
// entries out.
class PendingFiles {
 public:
  void touch(const std::vector<std::string>& paths, TimeSource::TimePoint when) {
    std::lock_guard lock(mutex_);
    for (const auto& path : paths) {
      if (is_log_file(path)) pending_[path] = when;
    }
  }
  // Entries quiet for at least `settle` at `now`, removed from the map.
  std::vector<std::string> take_settled(TimeSource::TimePoint now, TimeSource::Duration settle) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> settled;
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->second < now && now - it->second >= settle) {
        settled.push_back(it->first);
        it = pending_.erase(it);
      } else {
        ++it;
      }
    }
    return settled;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, TimeSource::TimePoint> pending_;
};

// The watcher's handler. Access, removal and other events say nothing about
// a file being written; creation and modification refresh its quiet time.
void forward_watch_event(PendingFiles& pending, const TimeSource& clock, const detail::WatchEvent& event) {
  using Kind = detail::WatchEventKind;
  if (event.kind != Kind::Create && event.kind != Kind::Modify && event.kind != Kind::Any) return;
  pending.touch(event.paths, clock.now());
}

// "[\"/a\", \"/logs\"]": the list as the log line shows it.
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quote_text(items[i]);
  }
  return out + "]";
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directories to watch: the string elements of `scanDirectories` that
// name existing directories, without repeats, sorted byte-wise. An
// unreadable store or a value that is not an array gives none.
std::vector<std::string> read_scan_directories(app::App& app) {
  std::vector<std::string> dirs;
  for (std::string& dir : settings::scan_directories(app)) {
    if (!is_directory(dir)) continue;
    if (std::find(dirs.begin(), dirs.end(), dir) != dirs.end()) continue;
    dirs.push_back(std::move(dir));
  }
  std::sort(dirs.begin(), dirs.end());
  return dirs;
}

class Scanner {
 public:
  Scanner(app::App& app, ScannerOptions options)
      : app_(app),
        options_(options),
        clock_(options.clock ? options.clock : system_time_source()),
        pending_(std::make_shared<PendingFiles>()) {}

  asio::awaitable<void> run() {
    const TimeSource& clock = *clock_;
    // The scanner runs as long as the process: nothing cancels its ticks.
    const CancellationToken never;
    TimeSource::TimePoint next_poll = clock.now();
    TimeSource::TimePoint next_flush = next_poll;
    while (true) {
      if (clock.now() >= next_poll) {
        co_await poll_directories();
        next_poll = advance(next_poll, options_.poll_period);
      }
      if (clock.now() >= next_flush) {
        co_await flush();
        next_flush = advance(next_flush, options_.flush_period);
      }
      (void)co_await clock.sleep_until(std::min(next_poll, next_flush), never);
    }
  }

 private:
  // The next tick of a period; ticks missed while the task was busy are not
  // made up for in a burst.
  TimeSource::TimePoint advance(TimeSource::TimePoint tick, TimeSource::Duration period) const {
    tick += period;
    const auto now = clock_->now();
    return tick > now ? tick : now + period;
  }

  asio::awaitable<void> poll_directories() {
    std::vector<std::string> dirs = co_await app_.runtime().run_blocking([this] { return read_scan_directories(app_); });
    if (dirs == current_) co_return;
    if (dirs.empty()) {
      co_await app_.runtime().run_blocking([this] { watchers_.clear(); });
      current_.clear();
      pending_->clear();
      log().info("[Scanner] Scan directories cleared, watchers stopped");
      co_return;
    }
    log().info("[Scanner] Directories set to {}, rescanning", debug_list(dirs));
    // Old watchers go first (their threads end), so nothing they saw reaches
    // the fresh pending map; every tree is then watched and scanned afresh.
    auto pending = std::make_shared<PendingFiles>();
    // Named before it is awaited: g++ 12 destroys a lambda temporary inside
    // a co_await expression twice.
    auto start_watchers = [this, &dirs, &pending] {
      watchers_.clear();
      for (const auto& dir : dirs) {
        auto watcher = detail::RecursiveWatcher::create(
            [pending, clock = clock_](detail::WatchEvent event) {
              forward_watch_event(*pending, *clock, event);
            },
            [](const std::string& problem) { log().warn("[Scanner] {}", problem); });
        if (!watcher) {
          log().error("[Scanner] Failed to create watcher for '{}': {}", dir, watcher.error().message);
          continue;
        }
        if (auto watched = (*watcher)->watch(dir); !watched) {
          log().error("[Scanner] Failed to watch '{}': {}", dir, watched.error().message);
          continue;
        }
        watchers_.push_back(std::move(*watcher));
      }
    };
    co_await app_.runtime().run_blocking(std::move(start_watchers));
    pending_ = std::move(pending);
    current_ = dirs;
    for (const auto& dir : dirs) app_.runtime().spawn(discard(run_full_scan(app_, dir)), "full scan");
  }

  static asio::awaitable<void> discard(asio::awaitable<uint64_t> scan) { co_await std::move(scan); }

  asio::awaitable<void> flush() {
    std::vector<std::string> settled = pending_->take_settled(clock_->now(), options_.settle_time);
    for (const auto& path : settled) {
      if (!is_valid_utf8(path)) {
        // Its text could not name the file again: leave it to the user.
        log().warn("[Scanner] Skipping '{}': the name is not valid UTF-8", to_utf8_lossy(path));
        continue;
      }
      auto added = co_await app_db::with_connection(
          app_, [&path](sqlite::Connection& db) { return detail::insert_discovered(db, path); });
      if (!added || !*added) continue;
      pipeline::pipeline_state(app_).wake_queue();
      log().debug("[Scanner] New file discovered: {}", path);
      co_await local_logs::emit_log_row_updated(app_, path);
    }
  }

  app::App& app_;
  const ScannerOptions options_;
  const std::shared_ptr<const TimeSource> clock_;
  std::vector<std::string> current_;
  std::vector<std::unique_ptr<detail::RecursiveWatcher>> watchers_;
  std::shared_ptr<PendingFiles> pending_;
};

}  // namespace

asio::awaitable<void> run_scanner(app::App& app, ScannerOptions options) {
  Scanner scanner(app, options);
  co_await scanner.run();
}


}  // namespace brenk::workers
