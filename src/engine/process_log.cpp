// src/engine/process_log.cpp
// The body of every processing job: one log file from its row to stored
// report data.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include "app/app.h"
#include "support/logging.h"
#include "app_db/app_db.h"
#include "ei_json/ei_json.h"
#include "ei_process/ei_process.h"
#include "engine/detail/db.h"
#include "engine/detail/work.h"
#include "local_logs/local_logs.h"
#include "engine/detail/file_hash.h"
#include "report_store/report_store.h"
#include "support/sqlite.h"
#include "support/utf8.h"

namespace brenk::engine {
namespace {

namespace fs = std::filesystem;

spdlog::logger& log() { return logger("app_lib::engine::queue"); }

// glibc 2.36 declares neither wrapper with C linkage; the system calls are plain.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

std::string display_name(const std::string& path) {
  const std::string name = fs::path(path).filename().string();
  return !name.empty() && is_valid_utf8(name) ? name : to_utf8_lossy(path);
}

}  // namespace

asio::awaitable<Result<ei_process::EiRunOutput>> run_elite_insights(std::string log_path,
                                                                    std::shared_ptr<TrackedChildren> tracked_children,
                                                                    std::filesystem::path exe,
                                                                    std::filesystem::path config) {
  ei_process::ChildTracker tracker;
  if (tracked_children) {
    tracker.track = [tracked_children, log_path](std::uint32_t pid) {
      tracked_children->with([&](auto& children) { children.insert_or_assign(pid, log_path); });
    };
    tracker.untrack = [tracked_children](std::uint32_t pid) {
      tracked_children->with([&](auto& children) { children.erase(pid); });
    };
  }
  auto result = co_await ei_process::run_elite_insights_with(log_path, tracker, exe, config);
  co_return result;
}

bool signal_tracked_child(TrackedChildren& tracked_children, uint32_t pid, int signal) {
  // The runner removes an id before it reaps the child, and needs this lock
  // to do so: while the lock is held and the id is present, the number still
  // names our child (running or a zombie), so the pidfd opened here is that
  // child's for good.
  const int pidfd = tracked_children.with([&](auto& children) {
    return children.count(pid) != 0 ? open_pidfd(static_cast<pid_t>(pid)) : -1;
  });
  if (pidfd < 0) return false;
  const bool sent = pidfd_signal(pidfd, signal) == 0;
  ::close(pidfd);
  return sent;
}

asio::awaitable<Status> process_evtc(app::App& app, std::string path, std::filesystem::path ei_exe,
                                     std::filesystem::path config_path,
                                     std::shared_ptr<TrackedChildren> tracked_children, bool keep_outputs) {
  log().debug("[Queue] Processing: {}", display_name(path));
  co_await local_logs::emit_log_row_updated(app, path);

  Result<std::string> hash = fail("");
  try {
    auto hash_job = [file = fs::path(path)] { return hash_file_blake3(file); };
    hash = co_await app.runtime().run_blocking(std::move(hash_job));
  } catch (const std::exception& error) {
    co_return fail("spawn_blocking failed for hash: {}", error.what());
  }
  if (!hash) co_return std::move(hash).error();

  auto duplicate_check = [&path, &hash](sqlite::Connection& db) {
    return detail::select_duplicate_path(db, *hash, path);
  };
  auto duplicate = co_await app_db::with_connection(app, std::move(duplicate_check));
  if (!duplicate) co_return std::move(duplicate).error();
  if (*duplicate) co_return fail("Duplicate log: same content already exists at '{}'", **duplicate);

  // Held to the end, so that the row's recorded outputs are those of the
  // last run that wrote them.
  std::string output_key = ei_process::output_name_key(path);
  const KeyedAsyncMutex::Held outputs = co_await engine_state(app).output_names.lock(std::move(output_key));
  auto run = co_await run_elite_insights(path, std::move(tracked_children), ei_exe, config_path);
  if (!run) co_return std::move(run).error();
  if (!run->json_path) co_return fail("EI produced no JSON for '{}'", path);

  auto plan_job = [&app, &path, &run, keep_outputs] {
    return ei_process::plan_outputs(app, path, *run, keep_outputs);
  };
  const ei_process::OutputPlan plan = co_await app.runtime().run_blocking(std::move(plan_job));
  if (!plan.json_path) co_return fail("EI produced no JSON for '{}'", path);

  Result<ei_json::JsonLog> report = fail("");
  try {
    auto read_job = [&plan] { return ei_json::read_ei_json(*plan.json_path); };
    report = co_await app.runtime().run_blocking(std::move(read_job));
  } catch (const std::exception& error) {
    report = fail("spawn_blocking failed while reading EI JSON: {}", error.what());
  }

  // A report that cannot be read is disposed of by the same keep rule as one
  // that can: otherwise every failed log leaves its outputs behind, hundreds
  // of megabytes for large reports.
  auto dispose_job = [&plan] { return ei_process::dispose_outputs(plan); };
  ei_process::KeptPaths kept = co_await app.runtime().run_blocking(std::move(dispose_job));
  if (!report) co_return std::move(report).error();

  if (kept.html || kept.json) {
    auto record = [&kept, &path](sqlite::Connection& db) -> Status {
      return local_logs::set_output_paths(db, path, kept.html, kept.json);
    };
    // Failures leave the columns as they were; the store below writes them.
    (void)co_await app_db::with_connection(app, std::move(record));
    co_await local_logs::emit_log_row_updated(app, path);
  }

  auto stored = co_await report_store::store_report_data(app, path, std::move(*hash), std::move(*report),
                                                               std::move(kept.html), std::move(kept.json));
  if (!stored) co_return std::move(stored).error();
  EngineState& state = engine_state(app);
  if (stored->upload_queued) state.wake_upload();
  if (stored->guilds_seeded) state.wake_guild();
  co_return Status{};
}

asio::awaitable<Status> process_log_by_hand(app::App& app, std::string path, std::filesystem::path ei_exe,
                                            std::filesystem::path config_path) {
  co_return co_await process_evtc(app, std::move(path), std::move(ei_exe), std::move(config_path),
                                  engine_state(app).tracked_children, true);
}

}  // namespace brenk::engine
