// src/local_logs/db/select.cpp
// The shared row query of stored logs and the single-row read by path.
#include <fmt/format.h>

#include "app_db/app_db.h"
#include "local_logs/local_logs.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

constexpr std::string_view kColumns = R"(e.path,
e.hash,
e.hash_lower_bound,
e.hash_upper_bound,
e.status,
e.log_id,
e.start_time_unix,
e.end_time_unix,
e.duration_ms,
e.success,
e.encounter_health_percent,
e.player_count,
e.difficulty_id,
e.fractal_scale,
COALESCE(e.present_fractal_instabilities, '[]') AS present_fractal_instabilities,
e.recorder_profession_id AS profession_id,
e.recorder_dps AS dps,
e.gw2_build,
e.recorded_by,
e.recorded_account_by,
e.recorder_is_commander,
player_meta.player_search,
COALESCE(player_meta.player_search_items, '[]') AS player_search_items,
COALESCE(player_meta.players_json, '[]') AS players_json,
e.elite_insights_version,
e.arc_build,
e.status = 'uploaded' AS is_uploaded,
e.html_path,
e.dps_report_url,
e.last_error,
tag_meta.tag_search,
tag_meta.tag_ids)";

// The player aggregate's select list, shared by the literal query and the
// single-row read so that both build the same texts.
constexpr std::string_view kPlayerAggregate = R"(
        ep.evtc_hash,
        group_concat(trim(COALESCE(ep.account, '') || ' ' || COALESCE(ep.character_name, '')), ' ') AS player_search,
        (
            SELECT json_group_array(search_values.value)
            FROM (
                SELECT account AS value
                FROM evtc_players
                WHERE evtc_hash = ep.evtc_hash
                  AND account IS NOT NULL
                  AND trim(account) != ''
                UNION
                SELECT character_name AS value
                FROM evtc_players
                WHERE evtc_hash = ep.evtc_hash
                  AND character_name IS NOT NULL
                  AND trim(character_name) != ''
            ) AS search_values
        ) AS player_search_items,
        json_group_array(
            json_object(
                'account', ep.account,
                'characterName', ep.character_name,
                'professionId', ep.profession_id,
                'guildId', ep.guild_id,
                'subgroup', ep.subgroup,
                'hasCommanderTag', json(CASE WHEN ep.has_commander_tag = 1 THEN 'true' ELSE 'false' END),
                'dps', ep.dps
            )
        ) AS players_json)";

constexpr std::string_view kTagAggregate =
    "et.path, group_concat(t.name, ' ') AS tag_search, group_concat(t.tag_id, ',') AS tag_ids";

// The literal query aggregates every player row of the library before the
// outer WHERE picks one log (seconds at 100,000 logs). Here each aggregate is
// limited to the log first. Per group the rows reach json_group_array and
// group_concat in the same order as in the literal form: the players through
// the evtc_hash index (rowid order within a hash, as the literal's GROUP BY
// walks that index), the tags through the evtc_tags primary key order.
const std::string kByPath = fmt::format(R"(WITH target AS (
    SELECT hash FROM evtcs WHERE path = ?1
),
player_meta AS (
    SELECT{}
    FROM evtc_players ep INDEXED BY idx_evtc_players_evtc_hash
    WHERE ep.evtc_hash = (SELECT hash FROM target)
    GROUP BY ep.evtc_hash
),
tag_meta AS (
    SELECT {}
    FROM evtc_tags et
    INNER JOIN tags t ON t.tag_id = et.tag_id
    WHERE et.path = ?1
    GROUP BY et.path
)
SELECT
{}
FROM evtcs e
LEFT JOIN player_meta ON player_meta.evtc_hash = e.hash
LEFT JOIN tag_meta ON tag_meta.path = e.path
WHERE e.path = ?1)",
                                               kPlayerAggregate, kTagAggregate, kColumns);

}  // namespace

const std::string_view STORED_LOCAL_LOG_COLUMNS = kColumns;
const std::string_view PLAYER_META_SELECT_LIST = kPlayerAggregate;
const std::string_view TAG_META_SELECT_LIST = kTagAggregate;

std::string stored_local_log_query(std::string_view tag_join, std::string_view columns, std::string_view from_item) {
  return fmt::format(R"(WITH player_meta AS (
    SELECT{}
    FROM evtc_players ep
    GROUP BY ep.evtc_hash
),
tag_meta AS (
    SELECT {}
    FROM evtc_tags et
    INNER JOIN tags t ON t.tag_id = et.tag_id
    {}
    GROUP BY et.path
)
SELECT
{}
FROM {}
LEFT JOIN player_meta ON player_meta.evtc_hash = e.hash
LEFT JOIN tag_meta ON tag_meta.path = e.path)",
                     kPlayerAggregate, kTagAggregate, tag_join, columns, from_item);
}

std::string stored_local_log_by_path_reference_sql() {
  return stored_local_log_query("", STORED_LOCAL_LOG_COLUMNS, "evtcs e") + " WHERE e.path = ?";
}

std::string_view stored_local_log_by_path_sql() { return kByPath; }

Result<StoredLocalLog> select_stored_local_log(sqlite::Connection& db, std::string_view path) {
  auto stmt = db.prepare(kByPath);
  if (!stmt) return std::move(stmt).error();
  stmt->bind(1, path);
  auto row = stmt->step();
  if (!row) return std::move(row).error();
  if (!*row) return Error(std::string(sqlite::kRowNotFound));
  return read_stored_local_log(*stmt);
}

Result<StoredLocalLog> select_stored_local_log(app_db::AppDbPool& pool, std::string_view path) {
  auto lease = pool.acquire();
  if (!lease) return std::move(lease).error();
  return select_stored_local_log(lease->connection(), path);
}

}  // namespace brenk::local_logs
