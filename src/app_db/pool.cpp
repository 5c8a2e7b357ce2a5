// src/app_db/pool.cpp
#include <condition_variable>
#include <deque>
#include <mutex>

#include <map>
#include <string>
#include <unordered_map>

#include "app_db/app_db.h"
#include "app_db/checkpointer.h"
#include "app_db/connection_setup.h"

namespace brenk::app_db {

namespace {
using Clock = std::chrono::steady_clock;

// The connection setups by database file, for every pool of the process.
struct Setups {
  std::mutex mutex;
  std::map<std::string, std::vector<std::function<void(sqlite::Connection&)>>> by_database;
};
Setups& setups() {
  static Setups instance;
  return instance;
}

struct Idle {
  std::unique_ptr<sqlite::Connection> connection;
  Clock::time_point created;
  Clock::time_point idle_since;
};
}  // namespace

struct AppDbPool::Shared {
  PoolOptions options;
  // Every connection's automatic checkpoint, off the committing call.
  std::shared_ptr<Checkpointer> checkpointer;
  std::mutex mutex;
  std::condition_variable returned;
  std::deque<Idle> idle;  // most recently used at the back
  unsigned open = 0;      // idle + leased
  // Connection setups that have run on each open connection.
  std::unordered_map<const sqlite::Connection*, size_t> setups_run;

  // Runs the setups of the pool's file that have not run on `connection`
  // yet; with the mutex held.
  void catch_up(sqlite::Connection& connection) {
    Setups& all = setups();
    std::lock_guard lock(all.mutex);
    auto found = all.by_database.find(options.path.string());
    if (found == all.by_database.end()) return;
    size_t& done = setups_run[&connection];
    for (; done < found->second.size(); ++done) found->second[done](connection);
  }

  Result<std::unique_ptr<sqlite::Connection>> connect() {
    sqlite::OpenOptions open_options;
    open_options.setup = connection_pragmas();
    auto connection = sqlite::Connection::open(options.path, open_options);
    if (!connection) return std::move(connection).error();
    Checkpointer::hand_over(checkpointer, *connection);
    return std::make_unique<sqlite::Connection>(std::move(*connection));
  }

  // Closes idle connections past their idle time or lifetime, keeping the
  // minimum open. Called with the mutex held.
  void reap(Clock::time_point now) {
    for (auto it = idle.begin(); it != idle.end() && open > options.min_connections;) {
      if (now - it->idle_since >= options.idle_timeout || now - it->created >= options.max_lifetime) {
        setups_run.erase(it->connection.get());
        it = idle.erase(it);
        --open;
      } else {
        ++it;
      }
    }
  }
};

const std::vector<std::string>& connection_pragmas() {
  static const std::vector<std::string> pragmas{
      // The busy time-out first: switching to WAL waits for other writers.
      "PRAGMA busy_timeout = 30000",
      "PRAGMA foreign_keys = ON",
      "PRAGMA journal_mode = WAL",
      "PRAGMA synchronous = NORMAL",
      // 16 MiB of page cache per connection (negative: KiB). No memory
      // map: SQLite drops a connection's map whenever another connection
      // has committed since its last read, so under the engine's steady
      // writes every small statement paid an unmap (a TLB flush on every
      // core) and the page faults of mapping again; that was a third of the
      // engine's CPU per log.
      "PRAGMA cache_size = -16384",
      "PRAGMA mmap_size = 0",
      // Sorts, DISTINCT sets and materialized subqueries in memory: a
      // temporary file goes through a cache of its own of a mere 2 MiB, so a
      // list sorted by a key without an index, far into the order, read and
      // wrote its sorted tree through that file several times over.
      "PRAGMA temp_store = MEMORY",
      // Checkpoint every 8,000 pages (32 MiB of WAL) instead of 1,000: the
      // index pages that every stored log touches again are then copied into
      // the database once per checkpoint rather than every few logs, with
      // fewer syncs. A WAL grown past 64 MiB is cut back to that size when
      // it starts over. A pool hands its connections' checkpoint to a
      // thread of its own at the same length (checkpointer.h).
      "PRAGMA wal_autocheckpoint = " + std::to_string(kWalCheckpointFrames),
      "PRAGMA journal_size_limit = 67108864",
  };
  return pragmas;
}

Result<AppDbPool> AppDbPool::open(PoolOptions options) {
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->checkpointer = std::make_shared<Checkpointer>(shared->options.path);
  if (shared->options.max_connections == 0) shared->options.max_connections = 1;
  auto first = shared->connect();
  if (!first) return std::move(first).error();
  auto now = Clock::now();
  shared->idle.push_back({std::move(*first), now, now});
  shared->open = 1;
  return AppDbPool(std::move(shared));
}

Result<AppDbPool::Lease> AppDbPool::acquire() {
  auto& pool = *shared_;
  auto deadline = Clock::now() + pool.options.acquire_timeout;
  std::unique_lock lock(pool.mutex);
  for (;;) {
    pool.reap(Clock::now());
    while (!pool.idle.empty()) {
      Idle entry = std::move(pool.idle.back());
      pool.idle.pop_back();
      // The check before handing a connection out: one left inside a
      // transaction (a body that failed half-way) is rolled back first.
      if (!entry.connection->autocommit() && !entry.connection->exec("ROLLBACK")) {
        pool.setups_run.erase(entry.connection.get());
        --pool.open;
        continue;
      }
      pool.catch_up(*entry.connection);
      return Lease(shared_, std::move(entry.connection), entry.created);
    }
    if (pool.open < pool.options.max_connections) {
      ++pool.open;
      lock.unlock();
      auto connection = pool.connect();
      lock.lock();
      if (!connection) {
        --pool.open;
        pool.returned.notify_one();
        return std::move(connection).error();
      }
      pool.catch_up(**connection);
      return Lease(shared_, std::move(*connection), Clock::now());
    }
    if (pool.returned.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
      return Error(std::string(kPoolTimedOut));
    }
  }
}

const std::filesystem::path& AppDbPool::path() const { return shared_->options.path; }

unsigned AppDbPool::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->open;
}

AppDbPool::Lease::Lease(Lease&& other) noexcept
    : pool_(std::move(other.pool_)), connection_(std::move(other.connection_)), created_(other.created_) {}

AppDbPool::Lease::~Lease() {
  if (!pool_ || !connection_) return;
  {
    std::lock_guard lock(pool_->mutex);
    auto now = Clock::now();
    pool_->idle.push_back({std::move(connection_), created_, now});
  }
  pool_->returned.notify_one();
}

void add_connection_setup(const std::filesystem::path& database, std::function<void(sqlite::Connection&)> setup) {
  Setups& all = setups();
  std::lock_guard lock(all.mutex);
  all.by_database[database.string()].push_back(std::move(setup));
}

}  // namespace brenk::app_db
