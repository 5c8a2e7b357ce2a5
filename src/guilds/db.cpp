// src/guilds/db.cpp
// The guild worker's statements on `guilds`.
#include <nlohmann/json.hpp>

#include "guilds/guilds.h"
#include "support/sqlite.h"

namespace brenk::guilds {

namespace {

constexpr std::string_view kSelectNext =
    "SELECT guild_id FROM guilds WHERE status = 'pending' ORDER BY guild_id LIMIT 1";
// The same, leaving out guilds that wait for their next try.
constexpr std::string_view kSelectNextExcept =
    "SELECT guild_id FROM guilds WHERE status = 'pending'\n"
    "    AND guild_id NOT IN (SELECT value FROM json_each(?))\n"
    "    ORDER BY guild_id LIMIT 1";
constexpr std::string_view kClaim = "UPDATE guilds SET status = 'processing' WHERE guild_id = ? AND status = 'pending'";
constexpr std::string_view kRelease = "UPDATE guilds SET status = 'pending' WHERE guild_id = ?";
constexpr std::string_view kStore =
    "UPDATE guilds SET name = ?, tag = ?, emblem_json = ?, status = 'fetched' WHERE guild_id = ?";
constexpr std::string_view kResetProcessing = "UPDATE guilds SET status = 'pending' WHERE status = 'processing'";

}  // namespace

Result<std::optional<std::string>> select_next_pending_guild(sqlite::Connection& db,
                                                             const std::vector<std::string>& waiting) {
  auto stmt = db.prepare(waiting.empty() ? kSelectNext : kSelectNextExcept);
  if (!stmt) return std::move(stmt).error();
  if (!waiting.empty()) stmt->bind(1, nlohmann::json(waiting).dump());
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return std::optional<std::string>();
  auto id = stmt->get<std::string>(0);
  if (!id) return std::move(id).error();
  return std::optional<std::string>(std::move(*id));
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
