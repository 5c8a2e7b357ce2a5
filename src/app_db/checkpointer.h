// src/app_db/checkpointer.h
// The write-ahead log's automatic checkpoint, run on a thread of its own.
//
// SQLite checkpoints in the connection whose commit filled the log: that
// call then copies thousands of pages into the database file and waits for
// two syncs, which made a command that changes a few thousand rows take
// three or four times as long every few calls. Here the commit only asks;
// a thread with a connection of its own runs the same passive checkpoint
// (never blocking writers or readers), with the same syncs, soon after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace brenk::sqlite {
class Connection;
}

namespace brenk::app_db {

//! Log length, in frames, past which a commit asks for a checkpoint (32 MiB
//! of 4 KiB pages): what `PRAGMA wal_autocheckpoint` sets on every pooled
//! connection.
inline constexpr int kWalCheckpointFrames = 8000;

class Checkpointer {
 public:
  //! Checkpoints the database file at `database`; opens its connection on
  //! the first request.
  explicit Checkpointer(std::filesystem::path database);
  //! Lets a checkpoint under way finish, then stops.
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  //! Asks for a checkpoint; requests made before it starts are served by
  //! one. Quick; any thread (a connection's WAL hook).
  void request();
  //! Checkpoints run so far (complete or not).
  std::uint64_t runs() const;

  //! Makes `db` ask this checkpointer once a commit leaves the log at
  //! kWalCheckpointFrames or more, in place of checkpointing itself (its
  //! first commit observer, support/wal_commits.h).
  static void hand_over(const std::shared_ptr<Checkpointer>& checkpointer, sqlite::Connection& db);

 private:
  void run();

  std::filesystem::path database_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::uint64_t runs_ = 0;
  std::thread thread_;
};

}  // namespace brenk::app_db
