// src/local_logs/status_tally.h
// The queue's status figures kept in memory, so that a status snapshot costs
// the same on a library of a million logs as on an empty one.
//
// The figures are loaded once by the statements that define them, then
// changed by every status change that a watched connection commits: a hook
// sees each `evtcs` row's status before and after an insert, update or
// delete, the changes of a transaction wait until it has committed, and a
// rollback drops them. Any other writer to the file (a second process, a
// connection this process did not hand to watch()) is noticed through
// `PRAGMA data_version` on a connection of the tally's own that never
// writes; the figures are then loaded again.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "support/result.h"

namespace brenk::app {
class App;
}
namespace brenk::sqlite {
class Connection;
}

namespace brenk::local_logs {

//! Rows of `evtcs` with `status` 'discovered', 'upload_queued',
//! 'processing', 'parsed' or 'upload_queued', 'uploaded', 'failed', in this
//! order (a row waiting for upload counts in the second and the fourth).
//! Other statuses and NULL are in none.
using StatusFigures = std::array<int64_t, 6>;

class StatusTally {
 public:
  //! Reads the figures from the table (the statements that define them).
  using Loader = std::function<Result<StatusFigures>(sqlite::Connection&)>;

  //! A tally of the database file at `database`, with its own watching
  //! connection. Nothing is loaded until figures() is first asked.
  static Result<std::shared_ptr<StatusTally>> open(const std::filesystem::path& database, Loader loader);

  //! Follows the commits of `db` (a connection of this process to the same
  //! file), beside its other commit observers (support/wal_commits.h).
  void watch(sqlite::Connection& db);

  //! The figures held in memory, or none when they are not known (never
  //! loaded, or another writer has committed since). Quick.
  std::optional<StatusFigures> held();

  //! The figures: the held ones, or loaded through `db` when not known.
  //! Blocking.
  Result<StatusFigures> figures(sqlite::Connection& db);

  //! How many times the figures have been loaded from the table.
  uint64_t loads() const;

  struct Core;

 private:
  explicit StatusTally(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
};

//! What earlier walks of the queue learned about its 'discovered' rows, as
//! start times (the order the queue is walked in, newest first): every such
//! row that starts later than `small` is held back by a tag or larger than
//! `small_log_limit`; later than `unheld`, held back; later than `sized`, has
//! a size. None knows nothing. Rows without a start time are outside all
//! three. A walk may start at the bound instead of at the newest row.
struct QueueBounds {
  int64_t small_log_limit = 0;
  std::optional<int64_t> small, unheld, sized;
};

//! The bounds as they stand for a walk about to run on `db`, and the moment
//! they belong to. They know nothing when `db` is not watched by a tally, or
//! a watched commit is on its way, or another writer has committed since
//! they were learned.
struct QueueLook {
  QueueBounds bounds;
  uint64_t epoch = 0;
  std::shared_ptr<StatusTally::Core> core;
};
QueueLook look_at_queue(sqlite::Connection& db);
//! Whether the rows a walk saw after `look` are still the rows the bounds
//! describe (nothing that could move a bound was committed since); if so,
//! `learned` is kept for later walks. Always true for a look that knew
//! nothing; when false, the walk must run again without bounds.
bool keep_queue_bounds(const QueueLook& look, const QueueBounds& learned);

//! The tally of the application's database, made on first use (loading
//! nothing yet) and watching every pooled connection from then on; none
//! while there is no database. Blocking.
std::shared_ptr<StatusTally> app_status_tally(app::App& app, const StatusTally::Loader& loader);
//! The tally app_status_tally made, if any.
std::shared_ptr<StatusTally> existing_status_tally(app::App& app);

}  // namespace brenk::local_logs
