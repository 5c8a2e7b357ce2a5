// src/support/wal_commits.cpp
#include "support/wal_commits.h"

#include <sqlite3.h>

#include <mutex>
#include <unordered_map>
#include <vector>

#include "support/sqlite.h"

namespace brenk {
namespace {

using Observers = std::vector<std::function<void(int)>>;

// The observers by connection handle. An entry goes when its connection
// closes: SQLite frees a function's data then.
std::mutex g_mutex;
std::unordered_map<sqlite3*, Observers*> g_observers;

int on_wal(void* context, sqlite3*, const char*, int frames) {
  for (const auto& observer : *static_cast<Observers*>(context)) observer(frames);
  return SQLITE_OK;
}

struct Owner {
  sqlite3* handle;
  Observers* observers;
};

}  // namespace

void on_wal_commit(sqlite::Connection& db, std::function<void(int frames)> observer) {
  sqlite3* handle = db.handle();
  std::lock_guard lock(g_mutex);
  auto found = g_observers.find(handle);
  if (found == g_observers.end()) {
    auto* observers = new Observers;
    found = g_observers.emplace(handle, observers).first;
    sqlite3_wal_hook(handle, on_wal, observers);
    sqlite3_create_function_v2(
        handle, "brenk_wal_commit_observers", 0, SQLITE_UTF8, new Owner{handle, observers},
        [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }, nullptr, nullptr,
        [](void* data) {
          auto* owner = static_cast<Owner*>(data);
          {
            std::lock_guard lock(g_mutex);
            g_observers.erase(owner->handle);
          }
          delete owner->observers;
          delete owner;
        });
  }
  // The hook runs on the connection's thread, which is this one: the list
  // changes while no commit of `db` is under way.
  found->second->push_back(std::move(observer));
}

}  // namespace brenk
