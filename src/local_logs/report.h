// src/local_logs/report.h
// The detail view of one stored log: its row, its players with their
// per-phase damage, the phases and the whole parser document, and the other
// recordings of the same fight.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "local_logs/local_logs.h"
#include "support/result.h"

namespace brenk::local_logs {

//! The report row's own columns; field order is the JSON key order.
struct LocalLogReportLog {
  std::string path;
  std::string hash;
  std::optional<std::string> html_path;
  bool is_uploaded = false;
  std::optional<int64_t> log_id;
  std::optional<int64_t> difficulty_id;
  std::optional<int64_t> start_time_unix;
  std::optional<int64_t> duration_ms;
  std::optional<bool> success;
  std::optional<std::string> recorded_by;
  std::optional<std::string> recorded_account_by;
  std::optional<int64_t> gw2_build;
  std::optional<std::string> elite_insights_version;
  int64_t player_count = 0;
  std::optional<double> encounter_health_percent;
  bool operator==(const LocalLogReportLog&) const = default;
};

//! The row as load_report_row reads it: the written columns, and the three
//! that steer the report. `player_count` is still the column (absent: NULL).
struct ReportRow {
  LocalLogReportLog log;
  std::optional<int64_t> player_count;
  std::optional<std::string> hash_lower_bound;
  std::optional<std::string> hash_upper_bound;
  std::optional<std::string> json_path;
};

struct LocalLogReportPhase {
  std::optional<std::string> name;
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  std::optional<bool> success;
  std::optional<bool> is_cm;
  std::optional<bool> is_legendary_cm;
  bool operator==(const LocalLogReportPhase&) const = default;
};

//! Another stored log sharing a hash bound with the reported one.
struct LocalLogReportPov {
  std::string path;
  std::string hash;
  std::optional<int64_t> duration_ms;
  std::optional<std::string> recorded_by;
  std::optional<std::string> recorded_account_by;
  std::optional<bool> success;
  bool operator==(const LocalLogReportPov&) const = default;
};

struct LocalLogReport {
  LocalLogReportLog log;
  std::vector<StoredLocalLogPlayer> players;
  std::vector<LocalLogReportPhase> phases;
  std::vector<LocalLogReportPov> povs;
  //! The parser document (object members in key order), absent without one.
  std::optional<nlohmann::json> ei_json;
};

//! The report as JSON text: log, players, phases, povs, eiJson; non-finite
//! numbers as null. Valid UTF-8 (bad bytes in stored texts are replaced).
std::string serialize_local_log_report(const LocalLogReport& report);

//! The row whose `filter` column ("hash" or "path") equals `value`. A failing
//! statement or no row is "Log not found: {}" with the database's text; a
//! column that does not decode fails with the database's text alone.
//! Blocking.
Result<ReportRow> load_report_row(sqlite::Connection& db, std::string_view filter, std::string_view value);

//! The log's players by hash, in account then character order, each column
//! that does not decode left at its default. Blocking.
Result<std::vector<StoredLocalLogPlayer>> select_report_players(sqlite::Connection& db, std::string_view hash);

//! The other logs whose lower bound equals `lower` or whose upper bound
//! equals `upper` (an absent bound matches nothing), newest first. Blocking.
Result<std::vector<LocalLogReportPov>> select_report_povs(sqlite::Connection& db, std::string_view hash,
                                                          const std::optional<std::string>& lower,
                                                          const std::optional<std::string>& upper);

//! select_report_povs limited to the rows whose rowids the JSON array
//! `rowids` lists; the same rows when it lists every row the written lookup
//! finds. Blocking.
Result<std::vector<LocalLogReportPov>> select_report_povs_among(sqlite::Connection& db, std::string_view hash,
                                                                const std::optional<std::string>& lower,
                                                                const std::optional<std::string>& upper,
                                                                std::string_view rowids);

namespace detail {
std::string_view report_povs_sql();
std::string_view report_povs_among_sql();
}  // namespace detail

//! The stored parser document at `json_path`: a regular file only (opened
//! without blocking, so a FIFO cannot hang the caller), at most 256 MiB plain
//! and inflated. Any failure gives no document. Blocking.
std::optional<nlohmann::json> read_report_document(const std::string& json_path);

//! The per-player damage lists and phases drawn from the document, attached
//! to `report` (players by account exactly as stored, then by character
//! name). Pure.
void attach_report_document(LocalLogReport& report, nlohmann::json document);

//! The whole report of the log whose `filter` column equals `value`:
//! "Unsupported report filter" for a filter other than "hash" and "path",
//! then the pool's texts and the texts above. The document is read on the
//! blocking pool, like the statements.
asio::awaitable<Result<LocalLogReport>> build_local_log_report(app::App& app, std::string_view filter,
                                                               std::string value);

//! `hash` trimmed ("Log hash is required" when blank), then the report by hash.
asio::awaitable<Result<LocalLogReport>> get_report_by_hash(app::App& app, std::string hash);

//! local_logs_get_report_by_hash, _by_id and _by_path.
std::vector<app::CommandSpec> report_commands();

}  // namespace brenk::local_logs
