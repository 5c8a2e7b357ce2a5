// src/workers/full_scan.cpp
// The full scan of one directory tree, and the walk behind it.
#include <sys/stat.h>

#include <algorithm>
#include <thread>
#include <tuple>

#include <asio/experimental/awaitable_operators.hpp>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "pipeline/pipeline.h"
#include "support/utf8.h"
#include "tags/tags.h"
#include "workers/detail/scan_db.h"
#include "workers/detail/walk.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

spdlog::logger& log() { return logger("app_lib::workers::scanner"); }

void log_walk_issue(const detail::WalkIssue& issue) {
  const std::string path = to_utf8_lossy(issue.path);
  switch (issue.kind) {
    case detail::WalkIssueKind::UnreadableDirectory:
      log().warn("[Scanner] Skipping unreadable folder '{}': {}", path, issue.reason);
      break;
    case detail::WalkIssueKind::UnreadableEntry:
      log().warn("[Scanner] Skipping unreadable entry '{}': {}", path, issue.reason);
      break;
    case detail::WalkIssueKind::LinkLoop:
      log().warn("[Scanner] Skipping link loop at '{}'", path);
      break;
    case detail::WalkIssueKind::NotUtf8:
      log().warn("[Scanner] Skipping '{}': the name is not valid UTF-8", path);
      break;
    case detail::WalkIssueKind::AlreadyWalked:
      log().debug("[Scanner] Skipping '{}': already scanned through another path", path);
      break;
    case detail::WalkIssueKind::KernelFileSystem:
      log().warn("[Scanner] Skipping system folder '{}'", path);
      break;
  }
}

// Threads for walking a large tree and checking its files against the
// stored rows: the work is mostly waiting on the file system and on memory,
// and a few threads cut it to a fraction.
unsigned helper_threads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// For each candidate, whether `known` lacks it. Large lists are split among
// a few threads (the set is only read).
std::vector<uint8_t> mark_unknown(const std::vector<std::string>& candidates, const detail::PathSet& known) {
  std::vector<uint8_t> unknown(candidates.size());
  auto mark = [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) unknown[i] = known.contains(candidates[i]) ? 0 : 1;
  };
  const size_t threads = candidates.size() < 20000 ? 1 : helper_threads();
  const size_t slice = (candidates.size() + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) {
    pool.emplace_back(mark, std::min(candidates.size(), t * slice), std::min(candidates.size(), (t + 1) * slice));
  }
  mark(0, std::min(candidates.size(), slice));
  for (auto& thread : pool) thread.join();
  return unknown;
}

}  // namespace

std::vector<std::string> collect_log_files(const std::string& directory) {
  return detail::walk_log_files(directory, log_walk_issue, helper_threads());
}

void emit_engine_scanning(app::App& app, bool scanning) {
  try {
    app.emit("engine:scanning", scanning);
  } catch (const std::exception&) {
  }
}

asio::awaitable<uint64_t> run_full_scan(app::App& app, std::string directory) {
  pipeline::PipelineState& state = pipeline::pipeline_state(app);
  auto scan_lock = co_await state.scan_lock.lock();
  state.scanning.store(true);
  state.scan_progress.store(0);
  emit_engine_scanning(app, true);

  // The walk and the read of the rows already stored under the directory run
  // side by side on the blocking pool. Rows already known need neither a
  // stat nor an insert, which keeps a rescan of an unchanged library close to
  // the cost of the walk itself.
  auto pool = app_db::app_db_pool(app);
  std::vector<std::string> candidates;
  detail::PathSet known;
  std::vector<uint8_t> unknown;
  try {
    using namespace asio::experimental::awaitable_operators;
    // Jobs are named before they are awaited: g++ 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto walk = [&directory] { return collect_log_files(directory); };
    auto read_known = [&pool, &directory] {
      if (!pool) return detail::PathSet();
      auto lease = pool->acquire();
      if (!lease) return detail::PathSet();
      auto known = detail::known_paths_under(lease->connection(), directory);
      return known ? std::move(*known) : detail::PathSet();
    };
    // The status that announces the scan is built alongside (its event still
    // comes before any event of the scan's progress).
    auto announcing = state.announce_status(app);
    auto walking = app.runtime().run_blocking(std::move(walk));
    auto reading = app.runtime().run_blocking(std::move(read_known));
    std::tie(candidates, known) = co_await (std::move(announcing) && std::move(walking) && std::move(reading));
    auto check = [&candidates, &known] { return mark_unknown(candidates, known); };
    unknown = co_await app.runtime().run_blocking(std::move(check));
  } catch (const std::exception& e) {
    log().error("[Scanner] Walking '{}' failed: {}", directory, e.what());
    candidates.clear();
    unknown.clear();
  }
  const uint64_t total = candidates.size();
  log().info("[Scanner] Initial scan found {} files in '{}'", total, directory);

  uint64_t added = 0;
  if (!candidates.empty() && pool) {
    log().info("[Scanner] Inserting {} candidate paths into DB", total);
    uint64_t reported = 0;
    bool all_committed = true;
    std::vector<std::string> new_paths;
    for (size_t begin = 0; begin < candidates.size(); begin += kScanChunk) {
      const size_t end = std::min(candidates.size(), begin + kScanChunk);
      const bool all_known = std::none_of(unknown.begin() + static_cast<long>(begin),
                                          unknown.begin() + static_cast<long>(end), [](uint8_t u) { return u != 0; });
      if (all_known) continue;  // nothing to insert: no connection, no transaction
      auto insert = [pool = *pool, &candidates, &known, begin, end]() mutable {
        auto lease = pool.acquire();
        if (!lease) {
          detail::ChunkOutcome failed;
          failed.error = std::move(lease).error();
          failed.stage = detail::ChunkOutcome::Stage::Begin;
          return failed;
        }
        return detail::insert_chunk(lease->connection(), candidates, begin, end, known);
      };
      auto outcome = co_await app.runtime().run_blocking(std::move(insert));
      added += outcome.added;
      // A chunk holds at most 500 candidates, so at most one report falls
      // due per chunk, at the exact count where it fell due.
      if (added - reported >= kScanChunk) {
        reported += kScanChunk;
        state.scan_progress.store(reported);
        app.emit("scanner:progress", nlohmann::json{{"discovered", reported}});
        co_await state.announce_status(app);
      }
      if (outcome.error) {
        switch (outcome.stage) {
          case detail::ChunkOutcome::Stage::Begin:
            log().error("[Scanner] Failed to begin bulk insert transaction: {}", outcome.error->message);
            break;
          case detail::ChunkOutcome::Stage::Insert:
            log().error("[Scanner] Bulk insert failed: {}", outcome.error->message);
            break;
          case detail::ChunkOutcome::Stage::Commit:
            log().error("[Scanner] Failed to commit bulk insert transaction: {}", outcome.error->message);
            break;
        }
        all_committed = false;
        break;
      }
      for (auto& path : outcome.new_paths) new_paths.push_back(std::move(path));
    }
    if (all_committed && !new_paths.empty()) {
      auto tag = [pool = *pool, &new_paths]() mutable {
        auto lease = pool.acquire();
        if (!lease) return;
        auto active = tags::active_tag_ids(lease->connection());
        if (active && !active->empty()) tags::tag_paths(lease->connection(), new_paths, *active);
      };
      co_await app.runtime().run_blocking(std::move(tag));
      app.emit("local_logs:refresh_requested");
      state.wake_queue();
    }
  }

  app.emit("scanner:complete", nlohmann::json{{"total", total}, {"newFiles", added}});
  state.scanning.store(false);
  state.scan_progress.store(0);
  emit_engine_scanning(app, false);
  co_await state.announce_status(app);
  co_return added;
}

nlohmann::ordered_json files_scan_zevtc(const std::string& scan_dir) {
  using Json = nlohmann::ordered_json;
  auto failure = [](std::string error) {
    Json j = Json::object();
    j["success"] = false;
    j["files"] = Json::array();
    j["count"] = 0;
    j["error"] = std::move(error);
    return j;
  };
  struct stat st {};
  if (::stat(scan_dir.c_str(), &st) != 0) return failure("Directory does not exist: " + scan_dir);
  if (!S_ISDIR(st.st_mode)) return failure("Path is not a directory: " + scan_dir);
  std::vector<std::string> files = collect_log_files(scan_dir);
  const size_t count = files.size();
  Json j = Json::object();
  j["success"] = true;
  j["files"] = std::move(files);
  j["count"] = count;
  j["error"] = nullptr;
  return j;
}

}  // namespace brenk::workers
