// src/local_logs/log_filter.h
// The filter of the log list and the summaries: its parameter record, its
// JSON forms, and the WHERE clause with its bound values. Included through
// local_logs.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::sqlite {
class Connection;
class Stmt;
}  // namespace brenk::sqlite

namespace brenk::local_logs {

//! The filter the front end sends, every field optional. Field order is the
//! JSON key order and the order of the values in the array form.
struct LocalLogsQueryParams {
  std::optional<std::string> query;
  std::optional<std::string> tag;
  std::optional<std::int64_t> profession_id;
  std::optional<std::int64_t> patch_id;
  std::optional<std::string> date_from;
  std::optional<std::string> date_to;
  std::optional<std::vector<std::string>> dates;
  std::optional<std::vector<std::string>> modes;
  std::optional<std::vector<std::string>> result;
  std::optional<std::string> status;
  std::optional<std::vector<std::int64_t>> bosses;
  std::optional<std::vector<std::int64_t>> groups;
  std::optional<std::string> sort_by;
  std::optional<bool> sort_desc;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  bool operator==(const LocalLogsQueryParams&) const = default;
};

//! Index of a field in declaration order (0 = `query` ... 15 = `offset`).
using QueryParamsField = int;
//! The field a JSON key names: the 16 camelCase names and the aliases
//! profession_id, patch_id, date_from, date_to, sort_by, sort_desc; none for
//! any other key (such keys are ignored).
std::optional<QueryParamsField> local_logs_query_params_field(std::string_view key);
//! The camelCase key of a field.
std::string_view local_logs_query_params_key(QueryParamsField field);

//! Reads a JSON object (or an array of the 16 values in field order). Null
//! or a missing key is absent. Fails with the decoder's message: a wrong
//! type ("invalid type: ..., expected ..."), an integer outside i64, or
//! "duplicate field `{camelCase key}`" when a field is named twice (also
//! once by its alias).
Result<LocalLogsQueryParams> deserialize_local_logs_query_params(const nlohmann::json& value);
//! Every field absent: no filter, default order, default page.
LocalLogsQueryParams default_query_params();

//! The field writers: each sets its camelCase key on `out`, null when absent.
void write_query_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_tag_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_profession_id_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_patch_id_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_date_from_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_date_to_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_dates_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_modes_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_result_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_status_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_bosses_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_groups_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_sort_by_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_sort_desc_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_limit_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
void write_offset_field(nlohmann::ordered_json& out, const LocalLogsQueryParams& params);
//! All 16 keys in field order (the saved-filter form).
nlohmann::ordered_json serialize_local_logs_query_params(const LocalLogsQueryParams& params);

//! One value bound to a "?": a text or a signed 64-bit integer.
using SqlParam = std::variant<std::string, std::int64_t>;

//! The free-text query split at '|' into alternatives and each at '&' into
//! terms, each term trimmed and lower-cased; empty terms and alternatives
//! without terms are dropped.
std::vector<std::vector<std::string>> split_filter_terms(std::string_view query);

//! Full Unicode lower-casing (the context rules of capital I with dot and
//! final sigma included), as the free-text terms and the account search use.
std::string lower_full_unicode(std::string_view text);

//! Unix seconds of local midnight of a "%Y-%m-%d" day, in the process's
//! time zone (TZ). None when the text is not a whole date, the day does not
//! exist, or a clock change skips or repeats that midnight.
std::optional<std::int64_t> parse_filter_date(std::string_view text);

//! The WHERE text for `params` over the log row `e` (empty, or "WHERE "
//! and the conditions joined by " AND "); its values are appended to
//! `binds` in placeholder order. Sorting and paging fields play no part.
std::string build_log_filter_clause(const LocalLogsQueryParams& params, std::vector<SqlParam>& binds);

//! The same logs through statements SQLite runs faster: each free-text
//! source is searched once per statement instead of once per log, and the
//! era's build and date bounds are worked out once (the patch id is bound
//! five times). Use it where nothing but the rows matters.
std::string build_fast_log_filter_clause(const LocalLogsQueryParams& params, std::vector<SqlParam>& binds);

//! `count` placeholders separated by ", " ("?, ?, ?"), for an IN list.
std::string sql_placeholders(std::size_t count);

//! "SQL placeholder count ({}) did not match parameter count ({})" when the
//! '?' characters of `sql` and the values differ; otherwise nothing.
Status check_placeholder_count(std::string_view sql, const std::vector<SqlParam>& binds);
//! Checks the count, prepares `sql` (not cached: filter texts vary) and binds
//! `binds` in order. Fails with the count text or SQLite's message.
Result<sqlite::Stmt> prepare_with_binds(sqlite::Connection& db, std::string_view sql,
                                        const std::vector<SqlParam>& binds);

}  // namespace brenk::local_logs
