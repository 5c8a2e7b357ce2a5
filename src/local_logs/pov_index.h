// src/local_logs/pov_index.h
// The other recordings of a fight without reading every log. No database
// index covers the hash bounds, so the written lookup reads the whole log
// table for each report (a third of a second at 100,000 logs). This index
// in memory knows, per bound, which rows hold it: built from one read of
// the table, and built again once the database's data version has moved.
#pragma once

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_logs/data_version.h"
#include "local_logs/report.h"
#include "support/result.h"
#include "support/sqlite.h"

namespace brenk::app {
class App;
}

namespace brenk::local_logs {

class PovIndex {
 public:
  //! The rows select_report_povs gives for the same arguments, read on `db`
  //! (a connection to the file at db.path() outside any transaction); the
  //! first call, and the first after any commit, reads the table once.
  //! Calls are serialised. Blocking; any thread.
  Result<std::vector<LocalLogReportPov>> find(sqlite::Connection& db, std::string_view hash,
                                              const std::optional<std::string>& lower,
                                              const std::optional<std::string>& upper);

  //! Times the index was built; for tests and benchmarks.
  std::uint64_t builds() const;

 private:
  //! A bound's 64-bit digest and a row holding it. Two texts sharing a
  //! digest only add a row the lookup's own condition then drops.
  struct Entry {
    std::uint64_t digest;
    std::int64_t rowid;
    auto operator<=>(const Entry&) const = default;
  };
  Status rebuild(sqlite::Connection& db);
  std::string candidates(const std::optional<std::string>& lower, const std::optional<std::string>& upper) const;

  mutable std::mutex mutex_;
  DataVersionWatcher watcher_;
  std::optional<DataVersion> version_;  // absent: to be built
  std::vector<Entry> lower_;
  std::vector<Entry> upper_;
  std::uint64_t builds_ = 0;
};

//! The application's one index. Any thread.
PovIndex& pov_index(app::App& app);

}  // namespace brenk::local_logs
