// src/report_store/detail/prepared_report.h
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report_store/log_values.h"
#include "report_store/player_records.h"
#include "report_store/report_store.h"
#include "support/result.h"

namespace brenk::sqlite {
class Connection;
}

namespace brenk::report_store::detail {

//! Everything one store writes, computed before a connection is taken so
//! that the write lock is held only for the statements.
struct PreparedReport {
  std::string path;
  std::string hash;
  LogValues values;
  std::vector<ReportPlayerRow> rows;
  RecorderValues recorder;
  bool upload_queued = false;  //!< next status upload_queued, else parsed
  std::optional<std::string> html_path;
  std::optional<std::string> json_path;
};

//! Derives every value of a store from the report. `upload_on` is whether
//! an automatic upload setting is on; `now_unix` the current time.
PreparedReport prepare_report(std::string path, std::string hash, const ei_json::JsonLog& log,
                              std::optional<std::string> html_path, std::optional<std::string> json_path,
                              bool upload_on, std::int64_t now_unix);

//! Writes players, guilds and the log's row and recomputes the log's group
//! matches in one BEGIN IMMEDIATE transaction, the matches under a savepoint
//! of their own. Blocking. Fails with the database's text; a failure of the
//! writes leaves everything as it was, a failed recompute keeps the log's
//! earlier matches while the report is still committed.
Result<StoreOutcome> write_report(sqlite::Connection& db, const PreparedReport& report);

}  // namespace brenk::report_store::detail
