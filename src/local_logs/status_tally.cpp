// src/local_logs/status_tally.cpp
// The hooks behind StatusTally. A watched connection collects the status
// changes of its open transaction; the commit hook sets them aside, the WAL
// hook (called once the commit is in the file and the write lock is
// released) adds them to the figures, the rollback hook drops them.
//
// Telling our commits from another writer's: the tally's own connection
// reads `PRAGMA data_version`, which changes whenever any other connection
// has committed. A watched commit reads it in its commit hook, holding the
// write lock (a change since the last look is another writer's), and again
// in its WAL hook (the change is its own). While watched commits are
// between the two, nobody else looks; the last of them to finish looks
// for all. So a change seen at any other moment is another writer's.
// A load runs without stopping the writers; it is kept only when nothing
// happened meanwhile (no watched commit ended or was under way, no other
// writer was noticed), as the load's rows and the changes could overlap;
// otherwise it serves that one request and is tried again at the next.
//
// The same hooks keep the queue's bounds (what the claim's walks learned)
// honest. A committed change that could put a claimable or unsized row
// where a walk has already looked - a row becoming 'discovered', a
// 'discovered' row moving, changing size or path - raises the bounds to
// that row's start time (the rows above it are as they were); a change to
// the tags, which may free rows anywhere, or another writer's commit moves
// `epoch` on, and bounds of an older epoch know nothing. A raise moves the
// epoch on too, carrying the raised bounds along, so that a walk that
// looked before it cannot keep lower ones. A claim moves a row out of
// 'discovered' and leaves the bounds as they are.
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include "local_logs/status_tally.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string_view>

#include "app/app.h"
#include "app_db/app_db.h"
#include "support/sqlite.h"
#include "support/wal_commits.h"

namespace brenk::local_logs {

struct StatusTally::Core {
  Loader loader;
  int status_column = -1, path_column = -1, start_column = -1, size_column = -1;

  std::mutex mutex;  // guards everything below
  sqlite::Connection watcher;
  int64_t seen_version = -1;
  bool known = false;
  StatusFigures figures{};
  // Watched commits that changed rows, between their commit and WAL hooks.
  unsigned in_flight = 0;
  // Moves on with every event a load running meanwhile could miss: changes
  // added, a version taken as seen, the figures found out of date.
  uint64_t events = 0;
  uint64_t loads = 0;
  // Moves on with every change the queue's bounds depend on.
  uint64_t epoch = 0;
  QueueBounds bounds;
  uint64_t bounds_epoch = ~uint64_t{0};

  explicit Core(sqlite::Connection w) : watcher(std::move(w)) {}

  // Reads the watcher's data version: `ours` says whether a change since the
  // last look is a watched commit's. A version that cannot be read counts as
  // a change. With the mutex held.
  void look(bool ours) {
    std::optional<int64_t> now;
    if (auto stmt = watcher.prepare("PRAGMA data_version")) {
      if (auto row = stmt->step(); row && *row) now = stmt->column_int64(0);
    }
    if (!now || (!ours && *now != seen_version)) forget();
    seen_version = now.value_or(-1);
    ++events;
  }

  // Whether another writer has committed since the last look (nothing is
  // read while watched commits are on their way: the last one looks).
  void notice_other_writers() {
    if (in_flight == 0) look(false);
  }

  void forget() {
    known = false;
    ++events;
    ++epoch;
  }

  // Rows may now pass at `start` and below: no bound stays under it.
  void raise_bounds(int64_t start) {
    const bool current = bounds_epoch == epoch;
    ++epoch;
    if (!current) return;
    for (std::optional<int64_t>* bound : {&bounds.small, &bounds.unheld, &bounds.sized}) {
      if (*bound && **bound < start) *bound = start;
    }
    bounds_epoch = epoch;
  }
};

namespace {

// Per watched connection; used only on the thread that runs the connection.
struct Watched {
  std::shared_ptr<StatusTally::Core> core;
  bool wrote = false;  // the open transaction changed rows
  StatusFigures pending{};
  bool moves_bounds = false;           // ... in a way no bound survives
  std::optional<int64_t> raise_to;     // ... so that bounds rise to this start time
  bool in_flight = false;              // committed rows, WAL hook not yet run
  StatusFigures committing{};
  bool committing_moves_bounds = false;
  std::optional<int64_t> committing_raise_to;
};

bool is_discovered(sqlite3_value* status) {
  return status != nullptr && sqlite3_value_type(status) == SQLITE_TEXT &&
         std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(status)),
                          static_cast<size_t>(sqlite3_value_bytes(status))) == "discovered";
}

// Whether a column's value differs before and after an update.
bool column_changed(sqlite3* db, int column) {
  sqlite3_value* before = nullptr;
  sqlite3_value* after = nullptr;
  if (sqlite3_preupdate_old(db, column, &before) != SQLITE_OK ||
      sqlite3_preupdate_new(db, column, &after) != SQLITE_OK || before == nullptr || after == nullptr) {
    return true;
  }
  const int type = sqlite3_value_type(before);
  if (type != sqlite3_value_type(after)) return true;
  switch (type) {
    case SQLITE_NULL:
      return false;
    case SQLITE_INTEGER:
      return sqlite3_value_int64(before) != sqlite3_value_int64(after);
    case SQLITE_FLOAT:
      return sqlite3_value_double(before) != sqlite3_value_double(after);
    default: {
      const int bytes = sqlite3_value_bytes(before);
      const void* a = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(before))
                                          : sqlite3_value_blob(before);
      const int after_bytes = sqlite3_value_bytes(after);
      const void* b = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_value_text(after))
                                          : sqlite3_value_blob(after);
      return bytes != after_bytes || (bytes > 0 && std::memcmp(a, b, static_cast<size_t>(bytes)) != 0);
    }
  }
}

// What an `evtcs` change does to the queue's bounds. It may put a claimable
// or unsized row where a walk has looked when the row is 'discovered'
// afterwards, and was not, or moved (start time, size) or took another path
// (which its tags follow): the bounds then rise to its start time. A row
// without a start time is walked every time; one whose start time is not an
// integer leaves no bound standing.
void follow_row(Watched& w, sqlite3* db, int op) {
  if (op == SQLITE_DELETE) return;
  const StatusTally::Core& core = *w.core;
  sqlite3_value* status = nullptr;
  if (sqlite3_preupdate_new(db, core.status_column, &status) != SQLITE_OK || !is_discovered(status)) return;
  if (op == SQLITE_UPDATE) {
    sqlite3_value* before = nullptr;
    if (sqlite3_preupdate_old(db, core.status_column, &before) == SQLITE_OK && is_discovered(before) &&
        !column_changed(db, core.start_column) && !column_changed(db, core.size_column) &&
        !column_changed(db, core.path_column)) {
      return;
    }
  }
  sqlite3_value* start = nullptr;
  if (sqlite3_preupdate_new(db, core.start_column, &start) != SQLITE_OK || start == nullptr) {
    w.moves_bounds = true;
    return;
  }
  const int type = sqlite3_value_type(start);
  if (type == SQLITE_NULL) return;
  if (type != SQLITE_INTEGER) {
    w.moves_bounds = true;
    return;
  }
  const int64_t at = sqlite3_value_int64(start);
  if (!w.raise_to || *w.raise_to < at) w.raise_to = at;
}

// Adds `sign` to the figures that a row with this status counts in.
void count(StatusFigures& figures, sqlite3_value* status, int64_t sign) {
  if (status == nullptr || sqlite3_value_type(status) != SQLITE_TEXT) return;
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(status));
  const std::string_view value(text, static_cast<size_t>(sqlite3_value_bytes(status)));
  if (value == "discovered") figures[0] += sign;
  else if (value == "upload_queued") figures[1] += sign, figures[3] += sign;
  else if (value == "processing") figures[2] += sign;
  else if (value == "parsed") figures[3] += sign;
  else if (value == "uploaded") figures[4] += sign;
  else if (value == "failed") figures[5] += sign;
}

void on_preupdate(void* context, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64,
                  sqlite3_int64) {
  auto* w = static_cast<Watched*>(context);
  w->wrote = true;
  if (std::strcmp(schema, "main") != 0) return;
  if (std::strcmp(table, "tags") == 0 || std::strcmp(table, "evtc_tags") == 0) w->moves_bounds = true;
  if (std::strcmp(table, "evtcs") != 0) return;
  if (!w->moves_bounds) follow_row(*w, db, op);
  const int column = w->core->status_column;
  sqlite3_value* value = nullptr;
  if ((op == SQLITE_DELETE || op == SQLITE_UPDATE) && sqlite3_preupdate_old(db, column, &value) == SQLITE_OK) {
    count(w->pending, value, -1);
  }
  value = nullptr;
  if ((op == SQLITE_INSERT || op == SQLITE_UPDATE) && sqlite3_preupdate_new(db, column, &value) == SQLITE_OK) {
    count(w->pending, value, +1);
  }
}

int on_commit(void* context) {
  auto* w = static_cast<Watched*>(context);
  StatusTally::Core& core = *w->core;
  std::lock_guard lock(core.mutex);
  // A commit that never reached its WAL hook nor a rollback: its changes may
  // or may not be in the file, so the figures are loaded again.
  if (w->in_flight) {
    w->in_flight = false;
    --core.in_flight;
    core.forget();
  }
  core.notice_other_writers();
  if (w->wrote) {
    w->in_flight = true;
    ++core.in_flight;
    w->committing = w->pending;
    w->committing_moves_bounds = w->moves_bounds;
    w->committing_raise_to = w->raise_to;
  }
  w->wrote = false;
  w->pending = {};
  w->moves_bounds = false;
  w->raise_to.reset();
  return 0;
}

void on_rollback(void* context) {
  auto* w = static_cast<Watched*>(context);
  w->wrote = false;
  w->pending = {};
  w->moves_bounds = false;
  w->raise_to.reset();
  if (!w->in_flight) return;
  std::lock_guard lock(w->core->mutex);
  w->in_flight = false;
  --w->core->in_flight;
  ++w->core->epoch;  // whatever that commit did is not followed
}

void on_wal(Watched* w) {
  StatusTally::Core& core = *w->core;
  std::lock_guard lock(core.mutex);
  if (w->in_flight) {
    for (size_t i = 0; i < core.figures.size(); ++i) core.figures[i] += w->committing[i];
    if (w->committing_moves_bounds) {
      ++core.epoch;
    } else if (w->committing_raise_to) {
      core.raise_bounds(*w->committing_raise_to);
    }
    w->in_flight = false;
    --core.in_flight;
  }
  if (core.in_flight == 0) core.look(true);
}

}  // namespace

Result<std::shared_ptr<StatusTally>> StatusTally::open(const std::filesystem::path& database, Loader loader) {
  sqlite::OpenOptions options;
  options.create = false;
  options.setup = {"PRAGMA busy_timeout = 5000"};
  auto watcher = sqlite::Connection::open(database, options);
  if (!watcher) return std::move(watcher).error();
  auto core = std::make_shared<Core>(std::move(*watcher));
  core->loader = std::move(loader);
  for (auto [name, column] : {std::pair{"status", &core->status_column}, std::pair{"path", &core->path_column},
                               std::pair{"start_time_unix", &core->start_column},
                               std::pair{"file_size_bytes", &core->size_column}}) {
    auto columns = core->watcher.prepare("SELECT cid FROM pragma_table_info('evtcs') WHERE name = ?");
    if (!columns) return std::move(columns).error();
    columns->bind(1, std::string_view(name));
    auto row = columns->step();
    if (!row) return std::move(row).error();
    if (!*row) return make_error("the table evtcs has no {} column", name);
    *column = static_cast<int>(columns->column_int64(0));
  }
  return std::shared_ptr<StatusTally>(new StatusTally(std::move(core)));
}

namespace {

// The tally watching each connection, for the queue's walks on it.
struct Watching {
  std::mutex mutex;
  std::map<sqlite3*, std::weak_ptr<StatusTally::Core>> tallies;
};
Watching& watching() {
  static Watching* all = new Watching;
  return *all;
}

// Lives as long as the watched connection.
struct Keeper {
  std::shared_ptr<Watched> watched;
  sqlite3* handle = nullptr;
  ~Keeper() {
    std::lock_guard lock(watching().mutex);
    watching().tallies.erase(handle);
  }
};

}  // namespace

void StatusTally::watch(sqlite::Connection& db) {
  auto watched = std::make_shared<Watched>();
  watched->core = core_;
  on_wal_commit(db, [w = watched.get()](int) { on_wal(w); });
  sqlite3* handle = db.handle();
  sqlite3_preupdate_hook(handle, on_preupdate, watched.get());
  sqlite3_commit_hook(handle, on_commit, watched.get());
  sqlite3_rollback_hook(handle, on_rollback, watched.get());
  {
    std::lock_guard lock(watching().mutex);
    watching().tallies[handle] = core_;
  }
  // SQLite frees a function's data when the connection closes: the hooks'
  // state lives exactly as long as the connection.
  auto* keeper = new Keeper{std::move(watched), handle};
  sqlite3_create_function_v2(
      handle, "brenk_status_tally", 0, SQLITE_UTF8, keeper,
      [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_null(context); }, nullptr, nullptr,
      [](void* data) { delete static_cast<Keeper*>(data); });
}

QueueLook look_at_queue(sqlite::Connection& db) {
  QueueLook look;
  {
    std::lock_guard lock(watching().mutex);
    auto it = watching().tallies.find(db.handle());
    if (it != watching().tallies.end()) look.core = it->second.lock();
  }
  if (!look.core) return look;
  StatusTally::Core& core = *look.core;
  std::lock_guard lock(core.mutex);
  core.notice_other_writers();
  if (core.in_flight != 0) {
    look.core = nullptr;
    return look;
  }
  look.epoch = core.epoch;
  if (core.bounds_epoch == core.epoch) look.bounds = core.bounds;
  return look;
}

bool keep_queue_bounds(const QueueLook& look, const QueueBounds& learned) {
  if (!look.core) return true;
  StatusTally::Core& core = *look.core;
  std::lock_guard lock(core.mutex);
  core.notice_other_writers();
  if (core.in_flight != 0 || core.epoch != look.epoch) return false;
  core.bounds = learned;
  core.bounds_epoch = core.epoch;
  return true;
}

std::optional<StatusFigures> StatusTally::held() {
  std::lock_guard lock(core_->mutex);
  core_->notice_other_writers();
  if (!core_->known) return std::nullopt;
  return core_->figures;
}

Result<StatusFigures> StatusTally::figures(sqlite::Connection& db) {
  uint64_t events = 0;
  {
    std::lock_guard lock(core_->mutex);
    core_->notice_other_writers();
    if (core_->known) return core_->figures;
    events = core_->events;
    if (core_->in_flight != 0) return core_->loader(db);  // not to be kept: see the head of the file
  }
  auto loaded = core_->loader(db);
  if (!loaded) return loaded;
  std::lock_guard lock(core_->mutex);
  if (core_->in_flight == 0 && core_->events == events) {
    core_->figures = *loaded;
    core_->known = true;
    ++core_->loads;
  }
  return loaded;
}

uint64_t StatusTally::loads() const {
  std::lock_guard lock(core_->mutex);
  return core_->loads;
}

namespace {

// The application's tally, made on first use.
struct TallySlot {
  std::mutex mutex;
  std::shared_ptr<StatusTally> tally;
};

}  // namespace

std::shared_ptr<StatusTally> app_status_tally(app::App& app, const StatusTally::Loader& loader) {
  TallySlot& slot = app.ensure_state<TallySlot>();
  std::lock_guard lock(slot.mutex);
  if (slot.tally) return slot.tally;
  auto pool = app_db::app_db_pool(app);
  if (!pool) return nullptr;
  auto opened = StatusTally::open(pool->path(), loader);
  if (!opened) return nullptr;
  slot.tally = std::move(*opened);
  app_db::add_connection_setup(pool->path(), [tally = std::weak_ptr<StatusTally>(slot.tally)](sqlite::Connection& db) {
    if (auto alive = tally.lock()) alive->watch(db);
  });
  return slot.tally;
}

std::shared_ptr<StatusTally> existing_status_tally(app::App& app) {
  TallySlot& slot = app.ensure_state<TallySlot>();
  std::lock_guard lock(slot.mutex);
  return slot.tally;
}

}  // namespace brenk::local_logs
