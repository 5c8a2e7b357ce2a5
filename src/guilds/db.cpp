// src/guilds/db.cpp
// The guild worker's statements on `guilds`.
#include <unordered_set>

#include "guilds/guilds.h"
#include "support/sqlite.h"

namespace brenk::guilds {

namespace {

// The lowest pending ids, the rows of
//   SELECT guild_id FROM guilds WHERE status = 'pending' ORDER BY guild_id LIMIT ?
// That form reads the table row of every pending guild and sorts them (about
// 20 ms for 25,000 pending). This one collects the pending row ids from the
// status index alone and walks the primary key's index in id order until the
// first of them: both covering, no table reads, no sort (about 5 ms). With n
// guilds waiting for their next try, the first n + 1 rows hold the answer.
constexpr std::string_view kSelectNext =
    "SELECT a.guild_id FROM guilds AS a INDEXED BY sqlite_autoindex_guilds_1\n"
    "    WHERE +a.rowid IN (SELECT rowid FROM guilds WHERE status = 'pending')\n"
    "    ORDER BY a.guild_id LIMIT ?";
constexpr std::string_view kClaim = "UPDATE guilds SET status = 'processing' WHERE guild_id = ? AND status = 'pending'";
constexpr std::string_view kRelease = "UPDATE guilds SET status = 'pending' WHERE guild_id = ?";
constexpr std::string_view kStore =
    "UPDATE guilds SET name = ?, tag = ?, emblem_json = ?, status = 'fetched' WHERE guild_id = ?";
constexpr std::string_view kResetProcessing = "UPDATE guilds SET status = 'pending' WHERE status = 'processing'";

}  // namespace

Result<std::optional<std::string>> select_next_pending_guild(sqlite::Connection& db,
                                                             const std::vector<std::string>& waiting) {
  auto stmt = db.prepare(kSelectNext);
  if (!stmt) return std::move(stmt).error();
  const std::unordered_set<std::string_view> skipped(waiting.begin(), waiting.end());
  stmt->bind(1, static_cast<std::int64_t>(waiting.size() + 1));
  while (true) {
    auto row = stmt->step();
    if (!row) return std::move(row).error();
    if (!*row) return std::optional<std::string>();
    auto id = stmt->get<std::string>(0);
    if (!id) return std::move(id).error();
    if (!skipped.contains(*id)) return std::optional<std::string>(std::move(*id));
  }
}

Result<bool> claim_guild(sqlite::Connection& db, std::string_view guild_id) {
  auto changed = db.execute(kClaim, guild_id);
  if (!changed) return std::move(changed).error();
  return *changed > 0;
}

Status release_guild(sqlite::Connection& db, std::string_view guild_id) {
  auto changed = db.execute(kRelease, guild_id);
  if (!changed) return std::move(changed).error();
  return {};
}

Status store_fetched_guild(sqlite::Connection& db, std::string_view guild_id, const std::optional<std::string>& name,
                           const std::optional<std::string>& tag, const std::optional<std::string>& emblem_json) {
  auto changed = db.execute(kStore, name, tag, emblem_json, guild_id);
  if (!changed) return std::move(changed).error();
  return {};
}

Result<std::int64_t> reset_processing_guilds(sqlite::Connection& db) { return db.execute(kResetProcessing); }

}  // namespace brenk::guilds
