// src/app_db/checkpointer.cpp
#include "app_db/checkpointer.h"

#include <sqlite3.h>

#include <optional>

#include "support/sqlite.h"
#include "support/wal_commits.h"

namespace brenk::app_db {

Checkpointer::Checkpointer(std::filesystem::path database)
    : database_(std::move(database)), thread_([this] { run(); }) {}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Checkpointer::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  wake_.notify_one();
}

std::uint64_t Checkpointer::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void Checkpointer::run() {
  std::optional<sqlite::Connection> db;
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) break;
    requested_ = false;
    lock.unlock();
    if (!db) {
      sqlite::OpenOptions options;
      options.create = false;
      // Syncs as the pooled connections would have run it.
      options.setup = {"PRAGMA synchronous = NORMAL"};
      if (auto opened = sqlite::Connection::open(database_, options)) db.emplace(std::move(*opened));
    }
    // Passive, as SQLite's own: pages that readers still need stay in the
    // log for the next request. A failure (the file gone, a checkpoint of
    // another process under way) is left for that request too.
    if (db) (void)sqlite3_wal_checkpoint_v2(db->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
    ++runs_;
  }
  lock.unlock();
  // Closed on this thread, which opened it: should it be the last
  // connection to the file, SQLite checkpoints and removes the log here.
  db.reset();
}

void Checkpointer::hand_over(const std::shared_ptr<Checkpointer>& checkpointer, sqlite::Connection& db) {
  on_wal_commit(db, [checkpointer](int frames) {
    if (frames >= kWalCheckpointFrames) checkpointer->request();
  });
}

}  // namespace brenk::app_db
