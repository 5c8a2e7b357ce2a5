// src/local_logs/db/evtcs_writes.cpp
#include "local_logs/evtcs_writes.h"

#include "support/sqlite.h"

namespace brenk::local_logs {

// Puts each failed log back to 'discovered' with its claim, retries and error cleared, so it
// starts over as if never tried.
Result<int64_t> reset_failed_logs(sqlite::Connection& db) {
  return db.execute(
      "UPDATE evtcs\n"
      "SET status = 'discovered',\n"
      "claimed_at = NULL,\n"
      "retry_count = 0,\n"
      "last_error = NULL\n"
      "WHERE status = 'failed'");
}

// Keeps the row but forgets both local file paths. A path without a row changes nothing and still
// succeeds.
Status set_server_only(sqlite::Connection& db, std::string_view path) {
  auto changed = db.execute(
      "UPDATE evtcs SET html_path = NULL,\n"
      "json_path = NULL,\n"
      "status = 'server_only'\n"
      "WHERE path = ?",
      path);
  if (!changed) return std::move(changed).error();
  return {};
}

// Tags go first: if that statement fails, the log's own row has not been touched.
Status delete_log_rows(sqlite::Connection& db, std::string_view path) {
  auto tags = db.execute("DELETE FROM evtc_tags WHERE path = ?", path);
  if (!tags) return std::move(tags).error();
  auto rows = db.execute("DELETE FROM evtcs WHERE path = ?", path);
  if (!rows) return std::move(rows).error();
  return {};
}

}  // namespace brenk::local_logs
