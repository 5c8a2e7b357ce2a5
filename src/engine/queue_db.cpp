// src/engine/queue_db.cpp
// The queue's rules on top of the row changes local_logs owns: which rows
// a claim may take, the size backfill, a row's status.
#include "engine/detail/db.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"
#include "support/files.h"

namespace brenk::engine {
namespace {

local_logs::ClaimRules claim_rules(bool backlog, int64_t now_unix) {
  return local_logs::ClaimRules{backlog, now_unix - kBacklogWindowSeconds, kSmallLogLimit};
}

}  // namespace

namespace detail {

std::vector<std::string_view> claim_statements() { return local_logs::claim_statements(); }

Result<std::optional<std::string>> claim_next_evtc_literal(sqlite::Connection& db, bool backlog, int64_t now_unix) {
  return local_logs::claim_next_row_literal(db, claim_rules(backlog, now_unix));
}

}  // namespace detail

Result<int> backfill_file_sizes(sqlite::Connection& db) {
  auto paths = local_logs::select_unsized_discovered(db, kBackfillBatch);
  if (!paths) return std::move(paths).error();
  int sized = 0;
  for (const std::string& path : *paths) {
    // A file that is gone or unreadable counts as small.
    const int64_t size = file_size_of(path).value_or(0);
    auto changed = local_logs::set_file_size(db, path, size);
    if (changed) ++sized;
  }
  return sized;
}

Result<std::optional<std::string>> claim_next_evtc(sqlite::Connection& db, bool backlog, int64_t now_unix) {
  return local_logs::claim_next_row(db, claim_rules(backlog, now_unix));
}

Result<std::optional<std::string>> select_evtc_status(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare("SELECT status FROM evtcs WHERE path = ? LIMIT 1");
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto status = stmt->get<std::optional<std::string>>(0);
  if (!status) return std::move(status).error();
  return std::move(*status);
}

}  // namespace brenk::engine
