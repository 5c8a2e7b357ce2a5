// src/local_logs/pov_index.cpp
#include "local_logs/pov_index.h"

#include <algorithm>
#include <functional>

#include "app/app.h"

namespace brenk::local_logs {
namespace {

// An absent bound is looked up as this text, as the written lookup does.
constexpr std::string_view kNoBound = "~~NONE~~";

constexpr std::string_view kBounds =
    "SELECT rowid, hash_lower_bound, hash_upper_bound FROM evtcs "
    "WHERE hash_lower_bound IS NOT NULL OR hash_upper_bound IS NOT NULL";

std::uint64_t digest(std::string_view text) { return std::hash<std::string_view>{}(text); }

template <class Entry>
void add_rows(const std::vector<Entry>& entries, std::uint64_t key, std::vector<std::int64_t>& rowids) {
  auto first = std::lower_bound(entries.begin(), entries.end(), Entry{key, INT64_MIN});
  for (; first != entries.end() && first->digest == key; ++first) rowids.push_back(first->rowid);
}

}  // namespace

Status PovIndex::rebuild(sqlite::Connection& db) {
  version_.reset();
  lower_.clear();
  upper_.clear();
  auto stmt = db.prepare(kBounds);
  if (!stmt) return std::move(stmt).error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) break;
    const std::int64_t rowid = stmt->column_int64(0);
    // A value of another kind is indexed by its text: at worst a row the
    // lookup's own comparison then leaves out.
    if (!stmt->is_null(1)) lower_.push_back({digest(stmt->column_text(1)), rowid});
    if (!stmt->is_null(2)) upper_.push_back({digest(stmt->column_text(2)), rowid});
  }
  std::sort(lower_.begin(), lower_.end());
  std::sort(upper_.begin(), upper_.end());
  ++builds_;
  return {};
}

std::string PovIndex::candidates(const std::optional<std::string>& lower,
                                 const std::optional<std::string>& upper) const {
  std::vector<std::int64_t> rowids;
  add_rows(lower_, digest(lower ? std::string_view(*lower) : kNoBound), rowids);
  add_rows(upper_, digest(upper ? std::string_view(*upper) : kNoBound), rowids);
  std::sort(rowids.begin(), rowids.end());
  rowids.erase(std::unique(rowids.begin(), rowids.end()), rowids.end());
  std::string list = "[";
  for (std::int64_t rowid : rowids) {
    if (list.size() > 1) list += ',';
    list += std::to_string(rowid);
  }
  list += ']';
  return list;
}

Result<std::vector<LocalLogReportPov>> PovIndex::find(sqlite::Connection& db, std::string_view hash,
                                                      const std::optional<std::string>& lower,
                                                      const std::optional<std::string>& upper) {
  std::lock_guard lock(mutex_);
  // Read before the lookup's snapshot begins: if the figure is the same
  // afterwards, no commit came between the index's own read and the lookup.
  auto before = watcher_.read(db.path());
  if (!before) return std::move(before).error();
  // One read transaction: a rebuilt index and the lookup see the same rows.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx) return std::move(tx).error();
  if (version_ != *before) {
    BRENK_TRY(rebuild(db));
    // Labelled with the figure read before the table was: a commit that
    // came in between makes the next call build again.
    version_ = *before;
    auto povs = select_report_povs_among(db, hash, lower, upper, candidates(lower, upper));
    BRENK_TRY(tx->commit());
    return povs;
  }
  auto povs = select_report_povs_among(db, hash, lower, upper, candidates(lower, upper));
  if (!povs) return povs;
  auto after = watcher_.read(db.path());
  if (!after) return std::move(after).error();
  if (*after != *before) {
    // A commit raced the lookup, whose snapshot may hold rows the index has
    // not seen: this call reads the table, the next builds the index again.
    version_.reset();
    povs = select_report_povs(db, hash, lower, upper);
  }
  BRENK_TRY(tx->commit());
  return povs;
}

std::uint64_t PovIndex::builds() const {
  std::lock_guard lock(mutex_);
  return builds_;
}

PovIndex& pov_index(app::App& app) { return app.ensure_state<PovIndex>(); }

}  // namespace brenk::local_logs
