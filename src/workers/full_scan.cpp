// src/workers/full_scan.cpp
// The full scan of one directory tree, and the walk behind it.
#include <sys/stat.h>

#include "app/app.h"
#include "app/logging.h"
#include "app_db/app_db.h"
#include "engine/engine.h"
#include "support/utf8.h"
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
  }
}

}  // namespace

std::vector<std::string> collect_log_files(const std::string& directory) {
  return detail::walk_log_files(directory, log_walk_issue);
}

void emit_engine_scanning(app::App& app, bool scanning) {
  try {
    app.emit("engine:scanning", scanning);
  } catch (const std::exception&) {
  }
}

asio::awaitable<uint64_t> run_full_scan(app::App& app, std::string directory) {
  engine::EngineState& state = engine::engine_state(app);
  auto scan_lock = co_await state.scan_lock_.lock();
  state.scanning_.store(true);
  state.scan_progress_.store(0);
  emit_engine_scanning(app, true);
  co_await engine::emit_engine_status(app);

  std::vector<std::string> candidates;
  try {
    // Jobs are named before they are awaited: g++ 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto walk = [&directory] { return collect_log_files(directory); };
    candidates = co_await app.runtime().run_blocking(std::move(walk));
  } catch (const std::exception& e) {
    log().error("[Scanner] Walking '{}' failed: {}", directory, e.what());
  }
  const uint64_t total = candidates.size();
  log().info("[Scanner] Initial scan found {} files in '{}'", total, directory);

  uint64_t added = 0;
  auto pool = app_db::app_db_pool(app);
  if (!candidates.empty() && pool) {
    log().info("[Scanner] Inserting {} candidate paths into DB", total);
    // Rows already known need neither a stat nor an insert, which keeps a
    // rescan of an unchanged library close to the cost of the walk itself.
    auto read_known = [pool = *pool, &directory]() mutable {
      auto lease = pool.acquire();
      if (!lease) return std::unordered_set<std::string>();
      return detail::known_paths_under(lease->connection(), directory).value_or(std::unordered_set<std::string>());
    };
    auto known = co_await app.runtime().run_blocking(std::move(read_known));
    uint64_t reported = 0;
    bool all_committed = true;
    std::vector<std::string> new_paths;
    for (size_t begin = 0; begin < candidates.size(); begin += kScanChunk) {
      const size_t end = std::min(candidates.size(), begin + kScanChunk);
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
        state.scan_progress_.store(reported);
        app.emit("scanner:progress", nlohmann::json{{"discovered", reported}});
        co_await engine::emit_engine_status(app);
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
        auto tags = detail::active_tag_ids(lease->connection());
        if (tags && !tags->empty()) detail::tag_paths(lease->connection(), new_paths, *tags);
      };
      co_await app.runtime().run_blocking(std::move(tag));
      app.emit("local_logs:refresh_requested");
      state.wake_queue();
    }
  }

  app.emit("scanner:complete", nlohmann::json{{"total", total}, {"newFiles", added}});
  state.scanning_.store(false);
  state.scan_progress_.store(0);
  emit_engine_scanning(app, false);
  co_await engine::emit_engine_status(app);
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
