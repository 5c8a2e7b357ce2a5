// src/local_logs/report.cpp
// Building one log's report from its row, its players, the parser's stored
// document and the other recordings of the fight, and its JSON form.
#include "local_logs/report.h"

#include <cmath>
#include <map>

#include "app/app.h"
#include "app_db/app_db.h"
#include "ei_json/ei_json.h"
#include "local_logs/pov_index.h"
#include "support/sqlite.h"
#include "support/unicode.h"

namespace brenk::local_logs {
namespace {

using nlohmann::json;

template <class T>
Json opt(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// NaN and infinities have no JSON form, so they turn into null here together with an absent value.
Json finite_or_null(const std::optional<double>& v) { return v && std::isfinite(*v) ? Json(*v) : Json(nullptr); }

// A missing or non-numeric member reads as 0.0, so callers cannot tell it from a real zero.
// Integers are widened to double.
double figure(const json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

ei_json::DpsAll read_dps_all(const json& entry) {
  ei_json::DpsAll d;
  // A malformed entry still yields an all-default value rather than being dropped, so position i
  // in the list stays position i in the document's dpsAll array.
  if (!entry.is_object()) return d;
  d.dps = figure(entry, "dps");
  d.damage = figure(entry, "damage");
  d.condi_dps = figure(entry, "condiDps");
  d.condi_damage = figure(entry, "condiDamage");
  d.power_dps = figure(entry, "powerDps");
  d.power_damage = figure(entry, "powerDamage");
  d.breakbar_damage = figure(entry, "breakbarDamage");
  d.actor_dps = figure(entry, "actorDps");
  d.actor_damage = figure(entry, "actorDamage");
  d.actor_condi_dps = figure(entry, "actorCondiDps");
  d.actor_condi_damage = figure(entry, "actorCondiDamage");
  d.actor_power_dps = figure(entry, "actorPowerDps");
  d.actor_power_damage = figure(entry, "actorPowerDamage");
  d.actor_breakbar_damage = figure(entry, "actorBreakbarDamage");
  return d;
}

// The trimmed text of a string member, or nothing when it is not a string or
// is blank.
std::optional<std::string> key_text(const json& player, const char* key) {
  auto it = player.find(key);
  if (it == player.end() || !it->is_string()) return std::nullopt;
  // The view points into the document's own string; a copy is made only for the returned text.
  std::string_view trimmed = trim_unicode(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

using DpsAllMap = std::map<std::string, std::vector<ei_json::DpsAll>, std::less<>>;

// Accounts and character names share one key space, so attach_report_document can try either
// against the same map. Both kinds of key are trimmed, and blank ones are never added.
DpsAllMap dps_all_map(const json& document) {
  DpsAllMap map;
  auto players = document.find("players");
  if (!document.is_object() || players == document.end() || !players->is_array()) return map;
  for (const json& player : *players) {
    if (!player.is_object()) continue;
    auto entries = player.find("dpsAll");
    // A player without entries adds no keys at all, so a report player that matches nothing keeps
    // the dps_all it was loaded with.
    if (entries == player.end() || !entries->is_array() || entries->empty()) continue;
    std::vector<ei_json::DpsAll> list;
    list.reserve(entries->size());
    for (const json& entry : *entries) list.push_back(read_dps_all(entry));
    // A later player of the same account replaces the list; a character
    // name keeps the first player's.
    if (auto account = key_text(player, "account")) map[*account] = list;
    // The list is moved here, so this has to stay after the account assignment, which copies it.
    if (auto name = key_text(player, "name")) map.try_emplace(*name, std::move(list));
  }
  return map;
}

// A number written without fraction or exponent that fits 64 bits signed.
std::optional<int64_t> whole(const json& phase, const char* key) {
  auto it = phase.find(key);
  if (it == phase.end()) return std::nullopt;
  // Tested before is_number_integer, which is also true for unsigned values. Without the range
  // check 9223372036854775808 would wrap to a negative number; it gives nothing instead, while
  // 9223372036854775807 passes.
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  // What is left here is a signed value such as -5. A number stored as floating point, even 1.0,
  // falls through to nothing.
  if (it->is_number_integer()) return it->get<int64_t>();
  return std::nullopt;
}

// Keeps three states: true, false, and absent for a missing member or one of another type, such as
// 0 or 1.
std::optional<bool> flag(const json& phase, const char* key) {
  auto it = phase.find(key);
  if (it == phase.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

LocalLogReportPhase read_phase(const json& phase) {
  LocalLogReportPhase p;
  // A phase that is not an object becomes one with every field absent, which keeps the report's
  // phases in step with the document's array.
  if (!phase.is_object()) return p;
  if (auto it = phase.find("name"); it != phase.end() && it->is_string()) p.name = it->get<std::string>();
  p.start = whole(phase, "start");
  p.end = whole(phase, "end");
  p.success = flag(phase, "success");
  p.is_cm = flag(phase, "isCM");
  p.is_legendary_cm = flag(phase, "isLegendaryCM");
  return p;
}

// The order of the assignments is the order of the keys in the output, so moving a line changes
// the text.
Json serialize_log(const LocalLogReportLog& l) {
  Json j = Json::object();
  j["path"] = l.path;
  j["hash"] = l.hash;
  j["htmlPath"] = opt(l.html_path);
  j["isUploaded"] = l.is_uploaded;
  j["logId"] = opt(l.log_id);
  j["difficultyId"] = opt(l.difficulty_id);
  j["startTimeUnix"] = opt(l.start_time_unix);
  j["durationMs"] = opt(l.duration_ms);
  j["success"] = opt(l.success);
  j["recordedBy"] = opt(l.recorded_by);
  j["recordedAccountBy"] = opt(l.recorded_account_by);
  j["gw2Build"] = opt(l.gw2_build);
  j["eliteInsightsVersion"] = opt(l.elite_insights_version);
  j["playerCount"] = l.player_count;
  j["encounterHealthPercent"] = finite_or_null(l.encounter_health_percent);
  return j;
}

Json serialize_phase(const LocalLogReportPhase& p) {
  Json j = Json::object();
  j["name"] = opt(p.name);
  j["start"] = opt(p.start);
  j["end"] = opt(p.end);
  j["success"] = opt(p.success);
  // The document spells this key isCM, as read_phase expects; the report writes isCm.
  j["isCm"] = opt(p.is_cm);
  j["isLegendaryCm"] = opt(p.is_legendary_cm);
  return j;
}

Json serialize_pov(const LocalLogReportPov& p) {
  Json j = Json::object();
  j["path"] = p.path;
  j["hash"] = p.hash;
  j["durationMs"] = opt(p.duration_ms);
  j["recordedBy"] = opt(p.recorded_by);
  j["recordedAccountBy"] = opt(p.recorded_account_by);
  j["success"] = opt(p.success);
  return j;
}

}  // namespace

std::string serialize_local_log_report(const LocalLogReport& report) {
  Json head = Json::object();
  head["log"] = serialize_log(report.log);
  head["players"] = serialize_stored_local_log_players(report.players);
  Json phases = Json::array();
  for (const auto& p : report.phases) phases.push_back(serialize_phase(p));
  head["phases"] = std::move(phases);
  Json povs = Json::array();
  for (const auto& p : report.povs) povs.push_back(serialize_pov(p));
  head["povs"] = std::move(povs);
  // With the default handler, dump throws on invalid UTF-8. Replacing bad bytes lets a log with a
  // damaged name still produce a report.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  // The document is written as read (members in key order) after the head,
  // without copying it into the head's ordered form.
  std::string text = head.dump(-1, ' ', false, kReplace);
  // Drops the closing brace so that eiJson can be appended as one more member:
  // {"log":...,"povs":[]} becomes {"log":...,"povs":[],"eiJson":null}. The leading comma is valid
  // because head always has members.
  text.pop_back();
  text += ",\"eiJson\":";
  text += report.ei_json ? report.ei_json->dump(-1, ' ', false, kReplace) : std::string("null");
  text += '}';
  return text;
}

std::optional<nlohmann::json> read_report_document(const std::string& json_path) {
  auto document = ei_json::read_ei_json_cache(json_path);
  if (!document) return std::nullopt;
  return std::move(document).value();
}

void attach_report_document(LocalLogReport& report, nlohmann::json document) {
  // The map holds copies of the figures, not references into the document, which is moved away at
  // the end.
  const DpsAllMap map = dps_all_map(document);
  if (!report.log.hash.empty() && !map.empty()) {
    for (auto& player : report.players) {
      // The stored account is looked up untrimmed. The character name is tried only when the
      // account finds nothing.
      auto found = map.find(player.account);
      if (found == map.end() && player.character_name) found = map.find(*player.character_name);
      if (found != map.end()) player.dps_all = found->second;
    }
  }
  if (auto phases = document.find("phases"); document.is_object() && phases != document.end() && phases->is_array()) {
    // Phases are appended, not replaced, so attaching a second document to the same report would
    // add its phases to the first one's.
    for (const json& phase : *phases) report.phases.push_back(read_phase(phase));
  }
  report.ei_json = std::move(document);
}

asio::awaitable<Result<LocalLogReport>> build_local_log_report(app::App& app, std::string_view filter,
                                                               std::string value) {
  // The filter selects the column to search, so only these two names get as far as the database.
  if (filter != "hash" && filter != "path") co_return Error(std::string("Unsupported report filter"));
  std::string column(filter);
  struct Read {
    LocalLogReport report;
    std::optional<std::string> json_path;
  };
  PovIndex* index = &pov_index(app);
  auto read = [column, value = std::move(value), index](sqlite::Connection& db) -> Result<Read> {
    auto row = load_report_row(db, column, value);
    if (!row) return std::move(row).error();
    Read out;
    LocalLogReport& report = out.report;
    report.log = std::move(row->log);
    const std::string& hash = report.log.hash;
    // Players and other recordings are found by hash; a row without one is reported with both
    // lists empty.
    if (!hash.empty()) {
      auto players = select_report_players(db, hash);
      if (!players) return std::move(players).error();
      report.players = std::move(*players);
      // One bound is enough to look for other recordings, since either may match.
      if (row->hash_lower_bound || row->hash_upper_bound) {
        auto povs = index->find(db, hash, row->hash_lower_bound, row->hash_upper_bound);
        if (!povs) return std::move(povs).error();
        report.povs = std::move(*povs);
      }
    }
    // Runs after the players are loaded because their number stands in for a NULL column: NULL
    // with 10 players gives 10, while a stored 0 stays 0.
    report.log.player_count = row->player_count.value_or(static_cast<int64_t>(report.players.size()));
    // The statements are done: the connection goes back before the
    // document, which may take seconds, is read.
    if (row->json_path && !trim_unicode(*row->json_path).empty()) out.json_path = std::move(row->json_path);
    return out;
  };
  // A database error ends the whole report, unlike a document that cannot be read.
  auto done = co_await app_db::with_connection(app, std::move(read));
  if (!done) co_return std::move(done).error();
  LocalLogReport report = std::move(done->report);
  if (!done->json_path) co_return report;
  const std::string json_path = std::move(*done->json_path);
  // Capturing by reference works because json_path lives in the coroutine frame, which lasts until
  // the awaited call returns.
  auto load = [&json_path] { return read_report_document(json_path); };
  auto document = co_await app.runtime().run_blocking(load);
  // Without a readable document the report is still returned, with no phases and no ei_json.
  if (document) attach_report_document(report, std::move(*document));
  co_return report;
}

asio::awaitable<Result<LocalLogReport>> get_report_by_hash(app::App& app, std::string hash) {
  std::string trimmed(trim_unicode(hash));
  if (trimmed.empty()) co_return Error(std::string("Log hash is required"));
  // Only the error is used: a pool that is unavailable is reported before any report work starts.
  auto pool = app_db::app_db_pool(app);
  if (!pool) co_return std::move(pool).error();
  co_return co_await build_local_log_report(app, "hash", std::move(trimmed));
}

}  // namespace brenk::local_logs
