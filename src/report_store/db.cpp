// src/report_store/db.cpp
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "groups/groups.h"
#include "local_logs/local_logs.h"
#include "report_store/detail/prepared_report.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::report_store::detail {
namespace {

constexpr std::string_view kSelectExistingPlayers =
    "SELECT account, profession_id FROM evtc_players WHERE evtc_hash = ?";

constexpr std::string_view kDeletePlayers = "DELETE FROM evtc_players WHERE evtc_hash = ?";

constexpr std::string_view kInsertPlayer =
    "INSERT INTO evtc_players\n"
    "        (evtc_hash, account, character_name, profession_id, guild_id, subgroup, has_commander_tag, dps, "
    "power_damage, condi_damage, breakbar_damage, damage_taken, barrier_damage_taken, evaded_count, dodge_count, "
    "blocked_count, down_count, dead_count, condition_cleanses_count, resurrect_count, is_dps, is_boondps, "
    "is_support, boon_type)\n"
    "         VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

constexpr std::string_view kUpsertGuild =
    "INSERT INTO guilds (guild_id, name, tag, status)\n"
    "         VALUES (?, NULL, NULL, 'pending')\n"
    "         ON CONFLICT (guild_id) DO UPDATE SET\n"
    "            status = CASE WHEN guilds.status IN ('fetched', 'processing') THEN guilds.status ELSE 'pending' "
    "END";

// 1 when the guild upsert below would leave the guild's row as it is.
constexpr std::string_view kGuildStaysAsItIs =
    "SELECT status IN ('fetched', 'processing', 'pending') FROM guilds WHERE guild_id = ?";

// The row writes of a store, inside the open transaction.
Result<bool> write_rows(sqlite::Connection& db, const PreparedReport& report) {
  // Professions an earlier run stored for these accounts: a report that
  // lacks a player's profession keeps the one known before.
  std::unordered_map<std::string, std::int64_t> previous;
  bool stored_before = false;
  {
    auto select = db.prepare(kSelectExistingPlayers);
    if (!select) return std::move(select).error();
    select->bind(1, report.hash);
    auto existing = map_existing_player_rows(*select);
    if (!existing) return std::move(existing).error();
    stored_before = !existing->empty();
    for (const auto& row : *existing) {
      if (row.account && row.profession_id) previous[normalize_account(*row.account)] = *row.profession_id;
    }
  }
  if (stored_before) {  // a first store of this hash has nothing to delete
    auto remove = db.prepare(kDeletePlayers);
    if (!remove) return std::move(remove).error();
    remove->bind(1, report.hash);
    BRENK_TRY(remove->run());
  }

  std::set<std::string> guild_ids;
  std::unordered_set<std::string_view> inserted;
  for (const auto& row : report.rows) {
    std::string_view account = trim_unicode(row.account);
    if (account.empty() || !inserted.insert(account).second) continue;
    if (row.guild_id) guild_ids.insert(*row.guild_id);
    std::optional<std::int64_t> profession = row.profession_id;
    if (!profession) {
      if (auto found = previous.find(std::string(account)); found != previous.end()) profession = found->second;
    }
    auto insert = db.prepare(kInsertPlayer);
    if (!insert) return std::move(insert).error();
    insert->bind_all(report.hash, account, row.character_name, profession, row.guild_id, row.subgroup,
                     row.has_commander_tag, row.dps, row.power_damage, row.condi_damage, row.breakbar_damage,
                     row.damage_taken, row.barrier_damage_taken, row.evaded_count.value_or(0),
                     row.dodge_count.value_or(0), row.blocked_count.value_or(0), row.down_count.value_or(0),
                     row.dead_count.value_or(0), row.condition_cleanses.value_or(0), row.resurrects.value_or(0),
                     row.is_dps, row.is_boondps, row.is_support, row.boon_type);
    BRENK_TRY(insert->run());
  }

  for (const auto& guild_id : guild_ids) {
    // A known guild that is pending, being fetched or fetched stays as it
    // is: the upsert would rewrite its row and status index entry with the
    // same values, two more pages for the WAL on every store.
    {
      auto known = db.prepare(kGuildStaysAsItIs);
      if (!known) return std::move(known).error();
      known->bind(1, guild_id);
      auto row = known->step();
      if (!row) return std::move(row).error();
      if (*row && known->column_int64(0) == 1) continue;
    }
    auto upsert = db.prepare(kUpsertGuild);
    if (!upsert) return std::move(upsert).error();
    upsert->bind(1, guild_id);
    BRENK_TRY(upsert->run());
  }

  const LogValues& v = report.values;
  local_logs::ParsedLogRow row;
  row.path = report.path;
  row.upload_queued = report.upload_queued;
  row.hash = report.hash;
  row.log_id = v.log_id;
  row.start_time = v.start_time;
  row.end_time = v.end_time;
  row.arc_build = v.arc_build;
  row.difficulty = v.difficulty;
  row.gw2_build = v.gw2_build;
  row.late_start = v.late_start;
  row.missing_pre_event = v.missing_pre_event;
  row.recorded_account = v.recorded_account;
  row.recorded_name = v.recorded_name;
  row.recorder_profession_id = report.recorder.profession_id;
  row.recorder_dps = report.recorder.dps;
  row.recorder_is_commander = report.recorder.is_commander;
  row.fractal_scale = v.fractal_scale;
  row.fractal_instabilities = v.fractal_instabilities;
  row.encounter_health_percent = v.encounter_health_percent;
  row.parser_version = v.parser_version;
  row.duration_ms = v.duration_ms;
  row.success = v.success;
  row.player_count = static_cast<std::int64_t>(report.rows.size());
  row.html_path = report.html_path;
  row.json_path = report.json_path;
  BRENK_TRY(local_logs::record_parsed_log(db, row));
  return !guild_ids.empty();
}

}  // namespace

PreparedReport prepare_report(std::string path, std::string hash, const ei_json::JsonLog& log,
                              std::optional<std::string> html_path, std::optional<std::string> json_path,
                              bool upload_on, std::int64_t now_unix) {
  PreparedReport report;
  report.path = std::move(path);
  report.hash = std::move(hash);
  report.values = derive_log_values(log);
  report.rows = build_player_rows(log);
  report.recorder = find_recording_player(report.values.recorded_account, report.values.recorded_name, report.rows);
  report.upload_queued = upload_on && report.values.start_time && *report.values.start_time >= now_unix - 86400;
  report.html_path = std::move(html_path);
  report.json_path = std::move(json_path);
  return report;
}

Result<StoreOutcome> write_report(sqlite::Connection& db, const PreparedReport& report) {
  StoreOutcome outcome;
  outcome.upload_queued = report.upload_queued;
  // IMMEDIATE takes the write lock before the first read, so concurrent
  // stores queue on the busy time-out instead of failing half-way.
  auto transaction = sqlite::Transaction::begin(db, sqlite::Transaction::Mode::Immediate);
  if (!transaction) return std::move(transaction).error();
  auto written = write_rows(db, report);
  if (!written) return std::move(written).error();  // rolled back by the transaction
  outcome.guilds_seeded = *written;

  // The matches are recomputed in the same transaction, under a savepoint:
  // one commit per store instead of two (each commit writes its pages to
  // the WAL again, and the pages both touch twice). A failing recompute is
  // undone back to the savepoint, so the report still commits while the
  // log's earlier matches and state row stand as they were, never a state
  // row without its matches; its failure is the store's result.
  BRENK_TRY(db.exec("SAVEPOINT recompute_matches"));
  Status recomputed = groups::recompute_matches_for_paths(db, {report.path});
  if (!recomputed) {
    // After some failures (an I/O error, a full disk) SQLite has rolled the
    // whole transaction back by itself: nothing was stored.
    if (db.autocommit()) return std::move(recomputed).error();
    BRENK_TRY(db.exec("ROLLBACK TO recompute_matches"));
  }
  BRENK_TRY(db.exec("RELEASE recompute_matches"));
  // A failed COMMIT is rolled back too: a pooled connection must never go
  // back to the pool inside an open transaction holding the write lock.
  BRENK_TRY(transaction->commit());
  if (!recomputed) return std::move(recomputed).error();
  return outcome;
}

}  // namespace brenk::report_store::detail
