// src/local_logs/summary_records.cpp
// Row readers and JSON writers of the summary records, and the embedded
// per-profession counts of a summary row.
#include <cmath>
#include <set>

#include <sqlite3.h>

#include "local_logs/summaries.h"

namespace brenk::local_logs {
namespace {

// ---- strict columns: a missing column or another storage class fails,
// a NULL reads as the zero value.

template <class T>
Result<T> strict(const sqlite::Stmt& row, std::string_view name) {
  // A missing column has a negative index and skips the NULL shortcut, so row.get is what reports
  // it. The shortcut is needed because a NULL would otherwise reach a read for a plain T: here it
  // gives 0, 0.0 or an empty string.
  const int column = row.column_index(name);
  if (column >= 0 && row.is_null(column)) return T{};
  return row.get<T>(name);
}

// Unlike strict, a NULL stays absent instead of turning into a zero value, so callers can tell "no
// value" from 0 or an empty text.
template <class T>
Result<std::optional<T>> strict_optional(const sqlite::Stmt& row, std::string_view name) {
  return row.get<std::optional<T>>(name);
}

// ---- lenient columns: anything unreadable gives `fallback`.

std::optional<std::int64_t> lenient_int(const sqlite::Stmt& row, std::string_view name) {
  // Three outcomes: a missing column or another storage class gives nullopt, a NULL gives a
  // present 0, an integer gives itself. A caller's value_or therefore acts only on the unreadable
  // cases.
  const int column = row.column_index(name);
  if (column < 0) return std::nullopt;
  if (row.is_null(column)) return 0;
  // The storage class is checked first because SQLite converts on request: the text '12abc' would
  // otherwise read as 12. A real such as 3.0 is refused as well.
  if (row.column_type(column) != SQLITE_INTEGER) return std::nullopt;
  return row.column_int64(column);
}
std::optional<double> lenient_real(const sqlite::Stmt& row, std::string_view name) {
  const int column = row.column_index(name);
  if (column < 0) return std::nullopt;
  const int type = row.column_type(column);
  if (type == SQLITE_NULL) return 0.0;
  // Integers are accepted beside floats, since SQLite may hold or compute a whole number as an
  // integer; 5 reads as 5.0. Text and blobs are unreadable.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return row.column_double(column);
}
std::optional<std::string> lenient_text(const sqlite::Stmt& row, std::string_view name) {
  const int column = row.column_index(name);
  if (column < 0) return std::nullopt;
  const int type = row.column_type(column);
  // NULL is a present empty string here, while lenient_optional_text below makes it absent. Choose
  // between the two by whether the caller must see that difference.
  if (type == SQLITE_NULL) return std::string();
  if (type != SQLITE_TEXT) return std::nullopt;
  return row.column_text(column);
}
// An optional text column: NULL and unreadable values are both absent.
std::optional<std::string> lenient_optional_text(const sqlite::Stmt& row, std::string_view name) {
  const int column = row.column_index(name);
  if (column < 0 || row.column_type(column) != SQLITE_TEXT) return std::nullopt;
  return row.column_text(column);
}

// JSON has no NaN or infinity, so a non-finite value is written as null rather than left to the
// JSON writer.
OrderedJson real(double value) { return std::isfinite(value) ? OrderedJson(value) : OrderedJson(nullptr); }
// Absent values become null, so the key stays in the object. Doubles go on through real(), which
// means a present but non-finite one also ends as null.
template <class T>
OrderedJson optional(const std::optional<T>& value) {
  if (!value) return nullptr;
  if constexpr (std::is_same_v<T, double>) return real(*value);
  else return OrderedJson(*value);
}

// Keeps the order of counts and does not merge entries. A count without a profession is written
// with "professionId": null, a form that read_count_element reads back.
OrderedJson profession_counts_json(const std::vector<LocalSummaryProfessionCount>& counts) {
  OrderedJson list = OrderedJson::array();
  for (const auto& c : counts) {
    OrderedJson item = OrderedJson::object();
    item["professionId"] = optional(c.profession_id);
    item["count"] = c.count;
    list.push_back(std::move(item));
  }
  return list;
}

// The parser stores non-negative integers as unsigned, so the upper bound needs its own check:
// 9223372036854775807 passes, 9223372036854775808 does not, although both are integers to the
// library. Negative ones are already signed 64-bit. 3.0 is a float and fails.
bool fits_i64(const nlohmann::json& v) {
  return v.is_number_integer() && (!v.is_number_unsigned() || v.get<std::uint64_t>() <= INT64_MAX);
}

// One element of the embedded counts: {"professionId": id|null, "count": n}
// (other keys skipped) or [id|null, n].
std::optional<LocalSummaryProfessionCount> read_count_element(const nlohmann::json& element) {
  // Both shapes are reduced to two pointers into element, so the checks below are written once. A
  // pointer left null means that the object lacked the key; an array must have exactly two items,
  // which makes [5] or [5, 2, 1] unreadable.
  const nlohmann::json* id = nullptr;
  const nlohmann::json* count = nullptr;
  if (element.is_object()) {
    if (auto it = element.find("professionId"); it != element.end()) id = &*it;
    if (auto it = element.find("count"); it != element.end()) count = &*it;
  } else if (element.is_array() && element.size() == 2) {
    id = &element[0];
    count = &element[1];
  } else {
    return std::nullopt;
  }
  // The count is mandatory, the id is not: {"count": 3}, {"professionId": null, "count": 3} and
  // [null, 3] all give a count of 3 without a profession, while {"professionId": 5} is refused.
  if (count == nullptr || !fits_i64(*count)) return std::nullopt;
  LocalSummaryProfessionCount out;
  out.count = count->get<std::int64_t>();
  if (id != nullptr && !id->is_null()) {
    // An id that is present but not a 64-bit integer, such as "5" or 2.5, refuses the element;
    // treating it as absent would move its count to the entry without a profession.
    if (!fits_i64(*id)) return std::nullopt;
    out.profession_id = id->get<std::int64_t>();
  }
  return out;
}

}  // namespace

// Reads the scalar columns and leaves profession_counts empty, so it also suits a statement that
// has no such column. It stops at the first column that fails and returns that error; a
// half-filled record never gets out.
Result<LocalPlayerSummary> read_player_totals_row(const sqlite::Stmt& row) {
  LocalPlayerSummary s;
  auto take_int = [&](std::int64_t& field, std::string_view name) -> Status {
    auto v = strict<std::int64_t>(row, name);
    if (!v) return std::move(v).error();
    field = *v;
    return {};
  };
  auto take_real = [&](double& field, std::string_view name) -> Status {
    auto v = strict<double>(row, name);
    if (!v) return std::move(v).error();
    field = *v;
    return {};
  };
  auto account = strict<std::string>(row, "account");
  if (!account) return std::move(account).error();
  s.account = std::move(*account);
  BRENK_TRY(take_int(s.evtc_count, "evtc_count"));
  BRENK_TRY(take_real(s.appearance_pct, "appearance_pct"));
  BRENK_TRY(take_int(s.dps_count, "dps_count"));
  BRENK_TRY(take_int(s.boondps_count, "boondps_count"));
  BRENK_TRY(take_int(s.support_count, "support_count"));
  BRENK_TRY(take_int(s.quickness_count, "quickness_count"));
  BRENK_TRY(take_int(s.alacrity_count, "alacrity_count"));
  BRENK_TRY(take_real(s.power_damage, "power_damage"));
  BRENK_TRY(take_real(s.condi_damage, "condi_damage"));
  BRENK_TRY(take_real(s.breakbar_damage, "breakbar_damage"));
  BRENK_TRY(take_real(s.damage_taken, "damage_taken"));
  BRENK_TRY(take_real(s.barrier_damage_taken, "barrier_damage_taken"));
  BRENK_TRY(take_int(s.evaded_count, "evaded_count"));
  BRENK_TRY(take_int(s.dodge_count, "dodge_count"));
  BRENK_TRY(take_int(s.blocked_count, "blocked_count"));
  BRENK_TRY(take_int(s.down_count, "down_count"));
  BRENK_TRY(take_int(s.dead_count, "dead_count"));
  BRENK_TRY(take_int(s.condition_cleanses_count, "condition_cleanses_count"));
  BRENK_TRY(take_int(s.resurrect_count, "resurrect_count"));
  return s;
}

Result<LocalPlayerSummary> read_player_summary_row(const sqlite::Stmt& row) {
  auto s = read_player_totals_row(row);
  if (!s) return s;
  // Two kinds of bad data part ways here: a missing column or a wrong storage class fails the row,
  // but text that is not a valid list of counts just gives an empty list. NULL gives an empty list
  // too.
  auto counts = strict_optional<std::string>(row, "profession_counts");
  if (!counts) return std::move(counts).error();
  s->profession_counts = parse_profession_counts(*counts);
  return s;
}

Result<LocalGuildSummary> read_guild_summary_row(const sqlite::Stmt& row) {
  LocalGuildSummary s;
  auto id = strict<std::string>(row, "guild_id");
  if (!id) return std::move(id).error();
  s.guild_id = std::move(*id);
  // The loop pairs pointers to members with column names. An initializer list needs one element
  // type, so the fields are grouped by type: a new column joins the loop of its own type or needs
  // another loop. NULL stays absent in this group.
  for (auto [field, name] : {std::pair{&s.guild_tag, "guild_tag"}, std::pair{&s.guild_name, "guild_name"},
                             std::pair{&s.emblem_json, "emblem_json"}}) {
    auto v = strict_optional<std::string>(row, name);
    if (!v) return std::move(v).error();
    *field = std::move(*v);
  }
  // Counts are strict: a NULL reads as 0, unlike the optional texts above.
  for (auto [field, name] : {std::pair{&s.evtc_count, "evtc_count"}, std::pair{&s.player_count, "player_count"},
                             std::pair{&s.character_count, "character_count"}}) {
    auto v = strict<std::int64_t>(row, name);
    if (!v) return std::move(v).error();
    *field = *v;
  }
  return s;
}

// Each loop covers fields of one type and one NULL rule. The first bad column ends the read, so
// the order of the loops also decides which error is reported when several are bad.
Result<LocalBossSummary> read_boss_summary_row(const sqlite::Stmt& row) {
  LocalBossSummary s;
  for (auto [field, name] : {std::pair{&s.log_id, "log_id"}, std::pair{&s.evtc_count, "evtc_count"},
                             std::pair{&s.unique_players, "unique_players"},
                             std::pair{&s.success_count, "success_count"}, std::pair{&s.fail_count, "fail_count"}}) {
    auto v = strict<std::int64_t>(row, name);
    if (!v) return std::move(v).error();
    *field = *v;
  }
  // NULL durations stay absent and later print as null, so a boss without such a value does not
  // seem to have one of 0 ms. The time_spent sums below take NULL as 0 instead.
  for (auto [field, name] : {std::pair{&s.fastest_success_ms, "fastest_success_ms"},
                             std::pair{&s.slowest_success_ms, "slowest_success_ms"}}) {
    auto v = strict_optional<std::int64_t>(row, name);
    if (!v) return std::move(v).error();
    *field = *v;
  }
  for (auto [field, name] : {std::pair{&s.avg_success_duration_ms, "avg_success_duration_ms"},
                             std::pair{&s.avg_fail_duration_ms, "avg_fail_duration_ms"}}) {
    auto v = strict_optional<double>(row, name);
    if (!v) return std::move(v).error();
    *field = *v;
  }
  for (auto [field, name] : {std::pair{&s.time_spent_ms, "time_spent_ms"},
                             std::pair{&s.time_spent_success_ms, "time_spent_success_ms"},
                             std::pair{&s.time_spent_fail_ms, "time_spent_fail_ms"}}) {
    auto v = strict<std::int64_t>(row, name);
    if (!v) return std::move(v).error();
    *field = *v;
  }
  return s;
}

// Cannot report a failure: each unreadable column falls back to its zero value and the rest of the
// row is still used. The boss's own row is read strictly, so a misspelled column name fails there
// but goes unnoticed here.
LocalBossDetailPlayer read_boss_player_row(const sqlite::Stmt& row) {
  LocalBossDetailPlayer p;
  p.account = lenient_text(row, "account").value_or("");
  p.evtc_count = lenient_int(row, "evtc_count").value_or(0);
  p.appearance_pct = lenient_real(row, "appearance_pct").value_or(0.0);
  p.success_count = lenient_int(row, "success_count").value_or(0);
  p.fail_count = lenient_int(row, "fail_count").value_or(0);
  p.dps_count = lenient_int(row, "dps_count").value_or(0);
  p.boondps_count = lenient_int(row, "boondps_count").value_or(0);
  p.support_count = lenient_int(row, "support_count").value_or(0);
  p.quickness_count = lenient_int(row, "quickness_count").value_or(0);
  p.alacrity_count = lenient_int(row, "alacrity_count").value_or(0);
  p.profession_counts = parse_profession_counts(lenient_optional_text(row, "profession_counts"));
  return p;
}

// No value_or here, so an unreadable column stays absent and serialize_player_character writes
// null for it. A NULL column is different: it arrives as an empty name or as 0.
LocalPlayerCharacter read_player_character_row(const sqlite::Stmt& row) {
  return {lenient_text(row, "character_name"), lenient_int(row, "profession_id")};
}

// The profession may stay absent, but the count always has a number: unreadable becomes 0.
LocalSummaryProfessionCount read_profession_count_row(const sqlite::Stmt& row) {
  return {lenient_int(row, "profession_id"), lenient_int(row, "count").value_or(0)};
}

LocalSummaryBossCount read_boss_count_row(const sqlite::Stmt& row) {
  return {lenient_int(row, "log_id").value_or(0), lenient_int(row, "evtc_count").value_or(0),
          lenient_int(row, "success_count").value_or(0), lenient_int(row, "fail_count").value_or(0)};
}

// All or nothing: [[5, 2], {"professionId": null, "count": 1}] gives two entries in that order,
// while [[5, 2], [7]] gives none, because a partial list would pass for a complete one. Callers
// cannot tell bad text from an absent or empty list.
std::vector<LocalSummaryProfessionCount> parse_profession_counts(const std::optional<std::string>& text) {
  if (!text) return {};
  // Only the two known keys may not repeat inside an element object (an
  // object right inside the top-level array).
  std::vector<bool> is_object;
  // A stack kept in step with is_object: one entry per open container, holding the known keys seen
  // in it so far. Both must be pushed and popped together, or keys.back() would belong to another
  // level.
  std::vector<std::set<std::string>> keys;
  bool repeated = false;
  // The check runs during parsing because the finished value cannot show a repeat: for {"count":
  // 1, "count": 2} the library keeps a single "count".
  auto check = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start || event == E::array_start) {
      is_object.push_back(event == E::object_start);
      keys.emplace_back();
    } else if (event == E::object_end || event == E::array_end) {
      if (!is_object.empty()) is_object.pop_back();
      if (!keys.empty()) keys.pop_back();
    } else if (event == E::key && is_object.size() == 2 && !is_object[0]) {
      // Depth two under an outer array means the key sits directly in an element. So [{"count": 1,
      // "count": 2}] is caught, but in [{"x": {"count": 1, "count": 2}, "count": 3}] the inner
      // pair is at depth three and is skipped like the rest of "x".
      const auto key = parsed.get<std::string>();
      // insert(...).second is false when the key was already in the set. A flag records this
      // because returning false from the callback would merely drop the member and let the parse
      // succeed.
      if ((key == "professionId" || key == "count") && !keys.back().insert(key).second) repeated = true;
    }
    // True keeps the parsed value; the callback observes and filters nothing out.
    return true;
  };
  // With exceptions off, malformed text comes back as a discarded value, tested on the next line,
  // instead of throwing through a row reader that reports errors by Result.
  const nlohmann::json value = nlohmann::json::parse(*text, check, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated || !value.is_array()) return {};
  std::vector<LocalSummaryProfessionCount> out;
  for (const auto& element : value) {
    auto count = read_count_element(element);
    if (!count) return {};
    out.push_back(*count);
  }
  return out;
}

// Adds the key to the caller's object, after the keys already there, so where it is called decides
// where the list appears. An empty list is written as [], not left out.
void write_profession_counts(OrderedJson& out, const std::vector<LocalSummaryProfessionCount>& counts) {
  out["professionCounts"] = profession_counts_json(counts);
}

// Like write_profession_counts, appends its key to an object under construction; the entries keep
// the order of counts.
void serialize_boss_counts(OrderedJson& out, const std::vector<LocalSummaryBossCount>& counts) {
  OrderedJson list = OrderedJson::array();
  for (const auto& c : counts) {
    OrderedJson item = OrderedJson::object();
    item["logId"] = c.log_id;
    item["evtcCount"] = c.evtc_count;
    item["successCount"] = c.success_count;
    item["failCount"] = c.fail_count;
    list.push_back(std::move(item));
  }
  out["bossCounts"] = std::move(list);
}

namespace {
// The player fields from `dpsCount` on, shared by the summary and the detail
// (which puts `characterCount` before them).
void write_player_counts(OrderedJson& out, const LocalPlayerSummary& s) {
  out["dpsCount"] = s.dps_count;
  out["boondpsCount"] = s.boondps_count;
  out["supportCount"] = s.support_count;
  out["quicknessCount"] = s.quickness_count;
  out["alacrityCount"] = s.alacrity_count;
  // The damage figures are doubles and go through real(), so a non-finite sum turns into null; the
  // integer counts need no such step.
  out["powerDamage"] = real(s.power_damage);
  out["condiDamage"] = real(s.condi_damage);
  out["breakbarDamage"] = real(s.breakbar_damage);
  out["damageTaken"] = real(s.damage_taken);
  out["barrierDamageTaken"] = real(s.barrier_damage_taken);
  out["evadedCount"] = s.evaded_count;
  out["dodgeCount"] = s.dodge_count;
  out["blockedCount"] = s.blocked_count;
  out["downCount"] = s.down_count;
  out["deadCount"] = s.dead_count;
  out["conditionCleansesCount"] = s.condition_cleanses_count;
  out["resurrectCount"] = s.resurrect_count;
}
}  // namespace

// The order of the calls is the order of the keys: head fields, shared counts, then the
// professions.
OrderedJson serialize_player_summary(const LocalPlayerSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["account"] = s.account;
  out["evtcCount"] = s.evtc_count;
  out["appearancePct"] = real(s.appearance_pct);
  write_player_counts(out, s);
  write_profession_counts(out, s.profession_counts);
  return out;
}

OrderedJson serialize_player_detail(const LocalPlayerDetail& d) {
  OrderedJson out = OrderedJson::object();
  out["account"] = d.totals.account;
  out["evtcCount"] = d.totals.evtc_count;
  out["appearancePct"] = real(d.totals.appearance_pct);
  // Set between the head fields and the shared counts, which is why write_player_counts begins
  // only at dpsCount.
  out["characterCount"] = d.character_count;
  write_player_counts(out, d.totals);
  // The professions come from the detail itself; the list inside d.totals is not written.
  write_profession_counts(out, d.profession_counts);
  OrderedJson characters = OrderedJson::array();
  for (const auto& c : d.characters) characters.push_back(serialize_player_character(c));
  out["characters"] = std::move(characters);
  serialize_boss_counts(out, d.boss_counts);
  return out;
}

// The guild's summary object is the base and the two lists are appended, so a key added to the
// summary also reaches the detail.
OrderedJson serialize_guild_detail(const LocalGuildDetail& d) {
  OrderedJson out = serialize_guild_summary(d.guild);
  write_profession_counts(out, d.profession_counts);
  serialize_boss_counts(out, d.boss_counts);
  return out;
}

OrderedJson serialize_local_log_stats(const LocalLogStats& s) {
  OrderedJson out = OrderedJson::object();
  out["total"] = s.total;
  out["discovered"] = s.discovered;
  out["parsed"] = s.parsed;
  out["uploaded"] = s.uploaded;
  out["failed"] = s.failed;
  return out;
}

OrderedJson serialize_guild_summary(const LocalGuildSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["guildId"] = s.guild_id;
  // Absent texts are written as null and the key remains. The emblem goes out as one JSON string
  // holding its text; it is not parsed into a nested value.
  out["guildTag"] = optional(s.guild_tag);
  out["guildName"] = optional(s.guild_name);
  out["emblemJson"] = optional(s.emblem_json);
  out["evtcCount"] = s.evtc_count;
  out["playerCount"] = s.player_count;
  out["characterCount"] = s.character_count;
  return out;
}

OrderedJson serialize_boss_summary(const LocalBossSummary& s) {
  OrderedJson out = OrderedJson::object();
  out["logId"] = s.log_id;
  out["evtcCount"] = s.evtc_count;
  out["uniquePlayers"] = s.unique_players;
  out["successCount"] = s.success_count;
  out["failCount"] = s.fail_count;
  // These four are null when absent, so a reader must not take them for numbers without checking.
  // The two averages are doubles and become null when not finite as well.
  out["fastestSuccessMs"] = optional(s.fastest_success_ms);
  out["slowestSuccessMs"] = optional(s.slowest_success_ms);
  out["avgSuccessDurationMs"] = optional(s.avg_success_duration_ms);
  out["avgFailDurationMs"] = optional(s.avg_fail_duration_ms);
  out["timeSpentMs"] = s.time_spent_ms;
  out["timeSpentSuccessMs"] = s.time_spent_success_ms;
  out["timeSpentFailMs"] = s.time_spent_fail_ms;
  return out;
}

// Carries success and fail counts, which the player summary lacks, and none of its damage or
// defence fields, so write_player_counts cannot be shared here.
OrderedJson serialize_boss_detail_player(const LocalBossDetailPlayer& p) {
  OrderedJson out = OrderedJson::object();
  out["account"] = p.account;
  out["evtcCount"] = p.evtc_count;
  out["appearancePct"] = real(p.appearance_pct);
  out["successCount"] = p.success_count;
  out["failCount"] = p.fail_count;
  out["dpsCount"] = p.dps_count;
  out["boondpsCount"] = p.boondps_count;
  out["supportCount"] = p.support_count;
  out["quicknessCount"] = p.quickness_count;
  out["alacrityCount"] = p.alacrity_count;
  write_profession_counts(out, p.profession_counts);
  return out;
}

// Both values may be null independently: a character whose profession could not be read still
// shows its name.
OrderedJson serialize_player_character(const LocalPlayerCharacter& c) {
  OrderedJson out = OrderedJson::object();
  out["characterName"] = optional(c.character_name);
  out["professionId"] = optional(c.profession_id);
  return out;
}

}  // namespace brenk::local_logs
