// tests/local_logs/library_fixture.h
// A small hand-made library for the log list and summary tests: seven logs
// (one not hashed, one without start time), players with two characters of
// one account in a log, a player row left by a deleted log, two tags, a
// roster and a guild group with their stored matches, and four patch eras
// (by build, by date, a disabled one by build, two sharing a build).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "groups/groups.h"
#include "local_logs/local_logs.h"
#include "support/sqlite_sum.h"
#include "testing/pipeline_app.h"

namespace brenk::testing {

inline constexpr const char* kSmallLibrarySql = R"(
DELETE FROM patches;
INSERT INTO evtcs (path, hash, status, log_id, start_time_unix, duration_ms, success, recorder_dps,
                   recorder_profession_id, gw2_build, recorded_by, recorded_account_by, difficulty_id,
                   player_count, html_path, fractal_scale, recorder_is_commander) VALUES
  ('/l/a.zevtc', 'ha', 'parsed', 100, 1000, 60000, 1, 500.5, 5, 150, 'Ranger Char', 'Alice.1234', 1, 2, '/h/a.html', 10, 1),
  ('/l/b.zevtc', 'hb', 'uploaded', 100, 2000, 70000, 0, 300.0, 2, 0, NULL, 'Bob.1', 0, 3, NULL, 20, 0),
  ('/l/c.zevtc', 'hc', 'parsed', 200, 3000, 50000, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 1, '/h/c.html', NULL, 0),
  ('/l/d.zevtc', NULL, 'discovered', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0),
  ('/l/e.zevtc', 'he', 'parsed', NULL, 3000, 40000, 1, 800.0, 5, 160, 'Ranger Char', 'Alice.1234', 4, 1, NULL, 30, 0),
  ('/l/f.zevtc', 'hf', 'failed', 300, 500, 90000, 0, 100.0, 8, 170, 'Dora', 'Dora.9', 2, 0, NULL, 40, 0),
  ('/l/g.zevtc', 'hg', 'upload_queued', 200, 2500, 80000, NULL, 200.0, 1, -5, 'Gil', 'Gil.7', 12, 0, NULL, 50, 0);
INSERT INTO guilds (guild_id, name, tag, emblem_json, status) VALUES
  ('g1', 'Guild One', 'G1', '{"bg":1}', 'fetched'), ('g2', NULL, NULL, NULL, 'pending');
INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, guild_id, subgroup, dps,
                          is_dps, is_boondps, is_support, boon_type, power_damage, evaded_count) VALUES
  ('ha', 'Alice.1234', 'Ranger Char', 5, 'g1', 1, 500.5, 1, 0, 0, NULL, 1000.0, 2),
  ('ha', 'Bob.1', 'Bob Guard', 1, 'g1', 1, 100.0, 0, 1, 0, 1187, 10.0, 1),
  ('hb', 'Bob.1', 'Bob Guard', 1, 'g1', 1, 200.0, 0, 0, 1, 30328, 20.0, 0),
  ('hb', 'Bob.1', 'Bob Necro', 8, 'g1', 2, 300.0, 1, 0, 0, NULL, 30.0, 0),
  ('hb', 'Carol.2', NULL, NULL, 'g2', 2, NULL, 0, 0, 0, NULL, NULL, 0),
  ('hc', 'Alice.1234', 'Alice Mes', 7, NULL, 1, 50.0, 0, 0, 1, 1187, 5.0, 3),
  ('he', 'Alice.1234', 'Ranger Char', 5, 'g1', 1, 800.0, 1, 0, 0, NULL, 2000.0, 0),
  ('hz', 'Alice.1234', 'Ghost', 3, 'g1', 1, 1.0, 1, 0, 0, NULL, 1.0, 9);
INSERT INTO tags (tag_id, name) VALUES ('t1', 'Raid Night'), ('t2', 'Practice');
INSERT INTO evtc_tags (path, tag_id) VALUES ('/l/a.zevtc', 't1'), ('/l/a.zevtc', 't2'), ('/l/c.zevtc', 't1'),
  ('/l/d.zevtc', 't2');
INSERT INTO groups (group_id, name, min_players, guild_id) VALUES (1, 'Static', 1, NULL), (2, 'Guild run', 2, 'g1');
INSERT INTO group_members (group_id, account_name) VALUES (1, 'Alice.1234');
INSERT INTO patches (patch_id, name, from_date, until_date, min_game_build, disabled) VALUES
  (1, 'Era 1', 0, 2500, 150, 0), (2, 'Era 2', 2500, 10000, 0, 0), (3, 'Era 3', 0, 10000, 160, 1), (4, 'Era 4', 900, 950, 150, 0);
)";

//! The app with brenk.db open and the small library stored.
class SmallLibrary : public PipelineApp {
 public:
  SmallLibrary() {
    exec(kSmallLibrarySql);
    std::vector<std::string> paths;
    auto stmt = db().prepare("SELECT path FROM evtcs");
    while (*stmt->step()) paths.push_back(stmt->column_text(0));
    EXPECT_TRUE(groups::recompute_matches_for_paths(db(), paths).has_value());
  }

  //! The paths of the logs that `params` selects, in list order (every log
  //! when no limit is given). The faster clause must select the same.
  std::vector<std::string> paths_for(const local_logs::LocalLogsQueryParams& params) {
    auto written = paths_with(params, &local_logs::build_log_filter_clause);
    EXPECT_EQ(paths_with(params, &local_logs::build_fast_log_filter_clause), written);
    return written;
  }

 private:
  using Builder = std::string (*)(const local_logs::LocalLogsQueryParams&, std::vector<local_logs::SqlParam>&);
  std::vector<std::string> paths_with(const local_logs::LocalLogsQueryParams& params, Builder build) {
    std::vector<local_logs::SqlParam> binds;
    const std::string where = build(params, binds);
    auto page = local_logs::select_local_logs_page(
        db(), where, local_logs::log_order_clause(params.sort_by, params.sort_desc.value_or(false)), binds,
        params.limit.value_or(0), params.offset.value_or(0));
    EXPECT_TRUE(page.has_value()) << page.error().message;
    std::vector<std::string> out;
    if (page) {
      for (const auto& log : page->logs) out.push_back(log.path);
    }
    return out;
  }
};

//! One damage column of the cancelling-damage logs: its JSON name and its
//! value in each log (NULL read as 0.0).
struct CancellingDamage {
  const char* name;
  std::array<std::optional<double>, 5> values;

  //! The column's sum the way given; the two ways differ for every column.
  double sum(bool compensated) const {
    sqlite::RealSum total(compensated);
    for (const auto& value : values) total.add(value.value_or(0.0));
    return total.value();
  }
};

//! The damage of account "Sum.1" in five logs, each column's values such
//! that adding them plainly (SUM() before SQLite 3.43.0) and with carried
//! rounding errors (from 3.43.0 on) give different sums. Hashes, logs and
//! rows are in one order, so every form meets the rows in it (and the
//! values read the same backwards besides).
inline const CancellingDamage kCancellingDamage[] = {
    {"powerDamage", {1e16, 1.0, -2e16, 1.0, 1e16}},
    {"condiDamage", {0.7, 1e15, -2e15, 1e15, 0.7}},
    {"breakbarDamage", {12345.678, 1e15, -2e15, 1e15, 12345.678}},
    {"damageTaken", {1e15, 0.3, -2e15, 0.3, 1e15}},
    {"barrierDamageTaken", {1.0, std::nullopt, 1e16, std::nullopt, 1.0}},
};

//! Stores the cancelling-damage logs ("hash-0".."hash-4", parsed).
inline void add_cancelling_damage_logs(sqlite::Connection& db) {
  const auto& d = kCancellingDamage;
  for (std::size_t log = 0; log < d[0].values.size(); ++log) {
    const std::string hash = fmt::format("hash-{}", log);
    EXPECT_TRUE(db.execute("INSERT INTO evtcs (path, hash, log_id, success, status) VALUES (?, ?, 100, 1, 'parsed')",
                           fmt::format("/logs/{}.zevtc", log), hash));
    EXPECT_TRUE(db.execute("INSERT INTO evtc_players (evtc_hash, account, character_name, profession_id, "
                           "power_damage, condi_damage, breakbar_damage, damage_taken, barrier_damage_taken) "
                           "VALUES (?, 'Sum.1', 'Summer', 1, ?, ?, ?, ?, ?)",
                           hash, d[0].values[log], d[1].values[log], d[2].values[log], d[3].values[log],
                           d[4].values[log]));
  }
}

//! Parses a JSON filter, failing the test when it does not read.
inline local_logs::LocalLogsQueryParams filter(const char* json_text) {
  auto params = local_logs::deserialize_local_logs_query_params(nlohmann::json::parse(json_text));
  EXPECT_TRUE(params.has_value()) << json_text;
  return params.value_or(local_logs::default_query_params());
}

}  // namespace brenk::testing
