// src/local_logs/stored_log.cpp
// Reading a row of the shared query into StoredLocalLog, and its JSON form.
#include <cmath>
#include <set>
#include <vector>

#include "local_logs/local_logs.h"
#include "support/sqlite.h"

namespace brenk::local_logs {
namespace {

// Parses `text` as JSON, refusing an object that names a key twice (the
// stored lists are read strictly: a repeated key makes the list unreadable).
std::optional<nlohmann::json> parse_strict(const std::string& text) {
  // A stack with one key set for each object still open, so a key counts as repeated only within
  // its own object. {"a":{"a":1}} passes because the inner "a" goes into a second set, while
  // {"a":1,"a":2} fails its second insert and sets the flag.
  std::vector<std::set<std::string>> keys;
  bool duplicate = false;
  auto check = [&](int /*depth*/, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    else if (event == E::object_end) keys.pop_back();
    else if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
    // The callback keeps every value and only records the duplicate. Returning false would drop
    // that one element and let the parse go on, so it could not refuse the whole text.
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value. The duplicate flag has to
  // be tested beside it, since text with a repeated key still parses.
  nlohmann::json value = nlohmann::json::parse(text, check, /*allow_exceptions=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

// The parser stores non-negative integers as unsigned, so these need the upper limit:
// 9223372036854775807 fits, 9223372036854775808 does not and would wrap in get<int64_t>().
// Negative integers are signed already. A number written with a fraction, such as 3.0, is a float
// and is refused.
bool fits_i64(const nlohmann::json& v) { return v.is_number_integer() && (!v.is_number_unsigned() || v.get<uint64_t>() <= INT64_MAX); }

// Each field reader returns false when the value does not have the field's
// type; a missing key or null gives an absent value.
bool read_opt_text(const nlohmann::json* v, std::optional<std::string>& out) {
  // Success without touching `out`, so the caller's optional keeps the value it had, which is
  // empty for the fresh player in read_player.
  if (v == nullptr || v->is_null()) return true;
  if (!v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}
bool read_opt_i64(const nlohmann::json* v, std::optional<int64_t>& out) {
  if (v == nullptr || v->is_null()) return true;
  if (!fits_i64(*v)) return false;
  out = v->get<int64_t>();
  return true;
}
bool read_opt_f64(const nlohmann::json* v, std::optional<double>& out) {
  if (v == nullptr || v->is_null()) return true;
  // Integers are accepted as well as fractions, so a stored 1200 reads as 1200.0.
  if (!v->is_number()) return false;
  out = v->get<double>();
  return true;
}

// One player, from an object (unknown keys ignored) or from an array of the
// eight stored values in declaration order.
std::optional<StoredLocalLogPlayer> read_player(const nlohmann::json& v) {
  // The order matters twice: it names the keys of the object form and gives the positions of the
  // array form. The field[0] to field[7] uses below rely on it, so a change here must be made
  // there too.
  static constexpr const char* kKeys[] = {"account", "characterName", "professionId", "guildId",
                                          "subgroup", "hasCommanderTag", "guildTag", "dps"};
  // Pointers into `v`, not copies. A null pointer means the object lacks the key, which is
  // different from a key holding JSON null.
  const nlohmann::json* field[8] = {};
  if (v.is_object()) {
    for (int i = 0; i < 8; ++i) {
      auto it = v.find(kKeys[i]);
      if (it != v.end()) field[i] = &*it;
    }
  } else if (v.is_array() && v.size() == 8) {
    for (int i = 0; i < 8; ++i) field[i] = &v[i];
  } else {
    // An array of any other length is refused too, since its positions could not be matched to the
    // fields.
    return std::nullopt;
  }
  StoredLocalLogPlayer p;
  // The account is the one field a player cannot do without: missing, null or not a string refuses
  // the player.
  if (field[0] == nullptr || !field[0]->is_string()) return std::nullopt;
  p.account = field[0]->get<std::string>();
  if (!read_opt_text(field[1], p.character_name) || !read_opt_i64(field[2], p.profession_id) ||
      !read_opt_text(field[3], p.guild_id) || !read_opt_i64(field[4], p.subgroup) ||
      !read_opt_text(field[6], p.guild_tag) || !read_opt_f64(field[7], p.dps)) {
    return std::nullopt;
  }
  // Stricter than the optional fields: a missing key leaves the struct's default, but an explicit
  // null is not a boolean and refuses the player.
  if (field[5] != nullptr) {
    if (!field[5]->is_boolean()) return std::nullopt;
    p.has_commander_tag = field[5]->get<bool>();
  }
  return p;
}

// All or nothing: one unreadable player empties the whole list, so a partial list is never
// returned. NULL, broken JSON and a non-array also give an empty list, which the caller cannot
// tell from a stored [].
std::vector<StoredLocalLogPlayer> read_players(const std::optional<std::string>& text) {
  if (!text) return {};
  auto value = parse_strict(*text);
  if (!value || !value->is_array()) return {};
  std::vector<StoredLocalLogPlayer> players;
  players.reserve(value->size());
  for (const auto& element : *value) {
    auto player = read_player(element);
    if (!player) return {};
    players.push_back(std::move(*player));
  }
  return players;
}

std::vector<std::string> read_text_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto value = parse_strict(*text);
  if (!value || !value->is_array()) return {};
  std::vector<std::string> items;
  for (const auto& element : *value) {
    // One element that is not a string discards the items gathered so far, as in read_players.
    if (!element.is_string()) return {};
    items.push_back(element.get<std::string>());
  }
  return items;
}

std::vector<int64_t> read_int_list(const std::optional<std::string>& text) {
  if (!text) return {};
  auto value = parse_strict(*text);
  if (!value || !value->is_array()) return {};
  std::vector<int64_t> items;
  for (const auto& element : *value) {
    // [1, 2] is kept whole, while [1, 2.5] gives an empty list.
    if (!fits_i64(element)) return {};
    items.push_back(element.get<int64_t>());
  }
  return items;
}

template <class T>
Json opt(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
// JSON has no NaN or infinity, so a value that is not finite is written as null, the same as an
// absent one.
Json opt_number(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}
Json number(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json serialize_dps_all(const ei_json::DpsAll& d) {
  Json j = Json::object();
  j["dps"] = number(d.dps);
  j["damage"] = number(d.damage);
  j["condiDps"] = number(d.condi_dps);
  j["condiDamage"] = number(d.condi_damage);
  j["powerDps"] = number(d.power_dps);
  j["powerDamage"] = number(d.power_damage);
  j["breakbarDamage"] = number(d.breakbar_damage);
  j["actorDps"] = number(d.actor_dps);
  j["actorDamage"] = number(d.actor_damage);
  j["actorCondiDps"] = number(d.actor_condi_dps);
  j["actorCondiDamage"] = number(d.actor_condi_damage);
  j["actorPowerDps"] = number(d.actor_power_dps);
  j["actorPowerDamage"] = number(d.actor_power_damage);
  j["actorBreakbarDamage"] = number(d.actor_breakbar_damage);
  return j;
}

}  // namespace

// Columns are read by position, 0 to 31, so the select list of the query must keep this order. The
// three JSON columns (14, 22 and 23) are handled apart from the rest; the first column that fails
// to read ends the function with its error.
Result<StoredLocalLog> read_stored_local_log(const sqlite::Stmt& row) {
  StoredLocalLog log;
  // The JSON columns first; they never fail the row.
  auto players = row.get<std::optional<std::string>>(23);
  // Only the content is read leniently. A column that cannot be fetched as optional text still
  // fails the row.
  if (!players) return std::move(players).error();
  log.players = read_players(*players);
  auto items = row.get<std::optional<std::string>>(22);
  if (!items) return std::move(items).error();
  log.player_search_items = read_text_list(*items);
  auto instabilities = row.get<std::optional<std::string>>(14);
  if (!instabilities) return std::move(instabilities).error();
  log.present_fractal_instabilities = read_int_list(*instabilities);

// The return inside leaves read_stored_local_log itself, not just the macro. The do/while makes
// each use one statement that needs its semicolon.
#define BRENK_READ(column, type, target)                     \
  do {                                                       \
    auto value_ = row.get<type>(column);                     \
    if (!value_) return std::move(value_).error();           \
    target = std::move(*value_);                             \
  } while (false)
  using Text = std::optional<std::string>;
  using Int = std::optional<int64_t>;
  using Real = std::optional<double>;
  using Flag = std::optional<bool>;
  // Read into optionals first because NULL is allowed in these columns, while the log's own fields
  // get a fixed default at the end.
  std::optional<std::string> status;
  std::optional<bool> commander, uploaded;
  BRENK_READ(0, std::string, log.path);
  BRENK_READ(1, Text, log.hash);
  BRENK_READ(2, Text, log.hash_lower_bound);
  BRENK_READ(3, Text, log.hash_upper_bound);
  BRENK_READ(4, Text, status);
  BRENK_READ(5, Int, log.log_id);
  BRENK_READ(6, Int, log.start_time_unix);
  BRENK_READ(7, Int, log.end_time_unix);
  BRENK_READ(8, Int, log.duration_ms);
  BRENK_READ(9, Flag, log.success);
  BRENK_READ(10, Real, log.encounter_health_percent);
  BRENK_READ(11, Int, log.player_count);
  BRENK_READ(12, Int, log.difficulty_id);
  BRENK_READ(13, Int, log.fractal_scale);
  BRENK_READ(15, Int, log.profession_id);
  BRENK_READ(16, Real, log.dps);
  BRENK_READ(17, Int, log.gw2_build);
  BRENK_READ(18, Text, log.recorded_by);
  BRENK_READ(19, Text, log.recorded_account_by);
  BRENK_READ(20, Flag, commander);
  BRENK_READ(21, Text, log.player_search);
  BRENK_READ(24, Text, log.elite_insights_version);
  BRENK_READ(25, Text, log.arc_build);
  BRENK_READ(26, Flag, uploaded);
  BRENK_READ(27, Text, log.html_path);
  BRENK_READ(28, Text, log.dps_report_url);
  BRENK_READ(29, Text, log.last_error);
  BRENK_READ(30, Text, log.tag_search);
  BRENK_READ(31, Text, log.tag_ids);
#undef BRENK_READ
  // NULL becomes a definite value here: status 'discovered', and false for both flags.
  log.status = status.value_or("discovered");
  log.recorder_is_commander = commander.value_or(false);
  log.is_uploaded = uploaded.value_or(false);
  return log;
}

// Steps the statement to its end, so it must arrive with its values bound. A failing step or row
// returns the error and drops the logs already collected.
Result<std::vector<StoredLocalLog>> collect_stored_local_logs(sqlite::Stmt& stmt) {
  std::vector<StoredLocalLog> logs;
  while (true) {
    auto row = stmt.step();
    if (!row) return std::move(row).error();
    if (!*row) return logs;
    // The row is read before the next step, because stepping moves the statement on to other
    // values.
    auto log = read_stored_local_log(stmt);
    if (!log) return std::move(log).error();
    logs.push_back(std::move(*log));
  }
}

Json serialize_stored_local_log_players(const std::vector<StoredLocalLogPlayer>& players) {
  Json list = Json::array();
  for (const auto& p : players) {
    Json j = Json::object();
    j["account"] = p.account;
    j["characterName"] = opt(p.character_name);
    j["professionId"] = opt(p.profession_id);
    j["guildId"] = opt(p.guild_id);
    j["subgroup"] = opt(p.subgroup);
    j["hasCommanderTag"] = p.has_commander_tag;
    j["guildTag"] = opt(p.guild_tag);
    j["dps"] = opt_number(p.dps);
    // read_player does not set `dps_all`. The key is written even without entries, as an empty
    // array.
    Json dps_all = Json::array();
    for (const auto& d : p.dps_all) dps_all.push_back(serialize_dps_all(d));
    j["dpsAll"] = std::move(dps_all);
    list.push_back(std::move(j));
  }
  return list;
}

// Every key is always written, with null for an absent value, so the shape of the object does not
// depend on the log.
Json serialize_stored_local_log(const StoredLocalLog& log) {
  Json j = Json::object();
  j["path"] = log.path;
  j["hash"] = opt(log.hash);
  j["hashLowerBound"] = opt(log.hash_lower_bound);
  j["hashUpperBound"] = opt(log.hash_upper_bound);
  j["status"] = log.status;
  j["logId"] = opt(log.log_id);
  j["startTimeUnix"] = opt(log.start_time_unix);
  j["endTimeUnix"] = opt(log.end_time_unix);
  j["durationMs"] = opt(log.duration_ms);
  j["success"] = opt(log.success);
  // Real values go through opt_number instead of opt, so that NaN and infinity become null.
  j["encounterHealthPercent"] = opt_number(log.encounter_health_percent);
  j["playerCount"] = opt(log.player_count);
  j["difficultyId"] = opt(log.difficulty_id);
  j["fractalScale"] = opt(log.fractal_scale);
  j["presentFractalInstabilities"] = log.present_fractal_instabilities;
  j["professionId"] = opt(log.profession_id);
  j["dps"] = opt_number(log.dps);
  j["gw2Build"] = opt(log.gw2_build);
  j["recordedBy"] = opt(log.recorded_by);
  j["recordedAccountBy"] = opt(log.recorded_account_by);
  j["recorderIsCommander"] = log.recorder_is_commander;
  j["players"] = serialize_stored_local_log_players(log.players);
  j["playerSearch"] = opt(log.player_search);
  j["playerSearchItems"] = log.player_search_items;
  j["eliteInsightsVersion"] = opt(log.elite_insights_version);
  j["arcBuild"] = opt(log.arc_build);
  j["isUploaded"] = log.is_uploaded;
  j["htmlPath"] = opt(log.html_path);
  j["dpsReportUrl"] = opt(log.dps_report_url);
  j["lastError"] = opt(log.last_error);
  j["tagSearch"] = opt(log.tag_search);
  j["tagIds"] = opt(log.tag_ids);
  return j;
}

Json serialize_local_logs_page(const LocalLogsPage& page) {
  Json j = Json::object();
  // The total is copied from the page and not derived from the logs listed below, so the two may
  // differ.
  j["total"] = page.total;
  Json logs = Json::array();
  for (const auto& log : page.logs) logs.push_back(serialize_stored_local_log(log));
  j["logs"] = std::move(logs);
  return j;
}

}  // namespace brenk::local_logs
