// src/support/wal_commits.h
// Several parts following one connection's commits. SQLite gives a
// connection one WAL hook; the first observer takes it for all of them.
#pragma once

#include <functional>

namespace brenk::sqlite {
class Connection;
}

namespace brenk {

//! Calls `observer(frames)` on the connection's thread once each commit of
//! `db` is in the write-ahead log and its write lock released (`frames`:
//! the log's length), after the observers added before it. The first one
//! takes the connection's WAL hook, so SQLite's own automatic checkpoint no
//! longer runs on it: an observer must take that over. Not while `db` runs
//! a statement.
void on_wal_commit(sqlite::Connection& db, std::function<void(int frames)> observer);

}  // namespace brenk
