// src/engine/detail/jobs.h
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/detail/work.h"

namespace brenk::engine::detail {

//! One job's mark in EngineState::live_jobs_: the path counts as worked on
//! until the mark goes away. Move-only; any thread.
class LiveJob {
 public:
  using Paths = Locked<std::map<std::string, uint32_t>>;
  //! Marks `path` (taking the lock).
  static LiveJob mark(std::shared_ptr<Paths> paths, std::string path);
  LiveJob(LiveJob&& other) noexcept = default;
  LiveJob& operator=(LiveJob&& other) noexcept;
  LiveJob(const LiveJob&) = delete;
  ~LiveJob() { release(); }
  const std::string& path() const { return path_; }
  //! Removes the mark (once).
  void release();

 private:
  LiveJob(std::shared_ptr<Paths> paths, std::string path) : paths_(std::move(paths)), path_(std::move(path)) {}
  std::shared_ptr<Paths> paths_;
  std::string path_;
};

//! Notes whether a write of the queue (a claim, a job's outcome) worked. The
//! first failure of an episode is logged ("Cannot <what>, retrying until it
//! works") and shown in the status as `queueError`; the first write that
//! works after it ends the episode. Any thread of the runtime.
asio::awaitable<void> note_queue_write(app::App& app, const Status& outcome, std::string_view what);

//! The wait before the next try after the `failures`-th failed write in a
//! row: `first`, doubled with each failure, at most 30 s.
std::chrono::steady_clock::duration write_retry_wait(std::chrono::steady_clock::duration first, uint32_t failures);

//! The task the queue loop starts per claimed row: run_job_task, then the
//! live mark goes and `finished` is cancelled (also when the task ends by an
//! exception or is destroyed).
asio::awaitable<void> job_task(app::App& app, LiveJob live, Permit permit, JobFactory job_factory,
                               CancellationToken token, std::shared_ptr<TrackedChildren> tracked_children,
                               CancellationToken finished);

}  // namespace brenk::engine::detail
