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

//! The task the queue loop starts per claimed row: run_job_task, then the
//! live mark goes and `finished` is cancelled (also when the task ends by an
//! exception or is destroyed).
asio::awaitable<void> job_task(app::App& app, LiveJob live, Permit permit, JobFactory job_factory,
                               CancellationToken token, std::shared_ptr<TrackedChildren> tracked_children,
                               CancellationToken finished);

}  // namespace brenk::engine::detail
