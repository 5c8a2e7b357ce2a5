// src/settings/readers.cpp
// The typed readers of the keys that other areas use, so that no area
// outside this one names a settings key.
#include <algorithm>

#include "app/app.h"
#include "settings/settings.h"

namespace brenk::settings {

using json = nlohmann::json;

// The strings are the exact keys in the settings file, so changing one abandons the values users
// have already stored under it. A value outside the enumeration gives an empty key.
std::string_view flag_key(Flag flag) {
  switch (flag) {
    case Flag::AutoProcessBacklog: return "autoProcessBacklog";
    case Flag::AutomaticUploadDpsReport: return "automaticUploadDpsReport";
    case Flag::AutomaticUploadToWingman: return "automaticUploadToWingman";
    case Flag::KeepHtml: return "keepHtml";
    case Flag::KeepJson: return "keepJson";
    case Flag::ParseCombatReplay: return "parseCombatReplay";
    case Flag::ParsePhases: return "parsePhases";
    case Flag::ParseExtensions: return "parseExtensions";
    case Flag::RawTimelineArrays: return "rawTimelineArrays";
    case Flag::DetailledWvW: return "detailledWvW";
    case Flag::ComputeDamageModifiers: return "computeDamageModifiers";
    case Flag::ComputeDamage: return "computeDamage";
    case Flag::ComputeCast: return "computeCast";
    case Flag::ComputeBuff: return "computeBuff";
    case Flag::ComputeMechanics: return "computeMechanics";
    case Flag::SingleThreaded: return "singleThreaded";
    case Flag::SaveOutTrace: return "saveOutTrace";
  }
  return {};
}

// Expects the caller to have opened the store; read_flag below opens it first and answers false
// when that fails.
bool get_flag(const SettingsStore& store, Flag flag) { return get_bool_setting(store, flag_key(flag)); }

bool read_flag(app::App& app, Flag flag) { return read_bool_setting(app, flag_key(flag)); }

// A store that cannot be opened, a missing key and a value that is not an array all give an empty
// list. Elements that are not strings, or are empty strings, are skipped, and the others keep
// their order.
std::vector<std::string> scan_directories(app::App& app) {
  std::vector<std::string> found;
  auto& store = app.settings();
  if (!store.open()) return found;
  auto value = store.get("scanDirectories");
  if (!value || !value->is_array()) return found;
  for (const auto& element : *value) {
    if (element.is_string() && !element.get_ref<const std::string&>().empty()) found.push_back(element.get<std::string>());
  }
  return found;
}

// Keeps "not set" apart from false, unlike the flag readers, so the caller can choose its own
// default.
std::optional<bool> minimize_to_tray(app::App& app) {
  auto& store = app.settings();
  if (!store.open()) return std::nullopt;
  const auto value = store.get("minimizeToTray");
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

// Gives an empty string when the token is missing or is not a string. It does not open the store,
// so the caller must have done so.
std::string dps_report_user_token(const SettingsStore& store) {
  auto stored = store.get("dpsReportUserToken");
  return stored && stored->is_string() ? stored->get<std::string>() : std::string();
}

// A store that fails to open looks the same as an unset path here; elite_insights_version below
// reports that failure as an error instead.
std::optional<std::string> elite_insights_path(app::App& app) {
  auto& store = app.settings();
  if (!store.open()) return std::nullopt;
  auto stored = store.get("eliteInsightsPath");
  if (!stored || !stored->is_string()) return std::nullopt;
  return stored->get<std::string>();
}

Result<std::optional<std::string>> elite_insights_version(app::App& app) {
  auto& store = app.settings();
  BRENK_TRY(store.open());
  auto stored = store.get("eliteInsightsVersion");
  if (stored && stored->is_string()) return std::optional<std::string>(stored->get<std::string>());
  return std::optional<std::string>();
}

// Clamps to 1 to 8 for display: 0 becomes 1 and 20 becomes 8, while -3, 2.5 and text give null.
// The stored value is left as it is.
json threads_for_page(const SettingsStore& store) {
  auto value = store.get("threads");
  if (!value || !value->is_number_integer()) return nullptr;  // fractions are not integers
  // Unsigned values get their own branch because one above the signed 64-bit maximum would turn
  // negative if read as int64_t, and would then give null instead of 8.
  if (value->is_number_unsigned()) {
    auto v = value->get<std::uint64_t>();
    return json(std::clamp<std::uint64_t>(v, 1, 8));
  }
  auto v = value->get<std::int64_t>();
  if (v < 0) return nullptr;
  return json(std::clamp<std::int64_t>(v, 1, 8));
}

// Falls back to 2 when the value is missing, negative or not an integer. Otherwise it is limited
// to 1 to 32 and then to the cap, with a cap of 0 counting as 1: a stored 100 with a cap of 12
// gives 12, and a stored 0 gives 1. The result therefore fits in uint8_t.
uint8_t threads_to_run(const std::optional<json>& stored, unsigned cap) {
  unsigned count = 2;
  if (stored && stored->is_number_integer() && (stored->is_number_unsigned() || stored->get<int64_t>() >= 0)) {
    const uint64_t n = stored->get<uint64_t>();
    count = n == 0 ? 1 : n > 32 ? 32 : static_cast<unsigned>(n);
  }
  return static_cast<uint8_t>(std::min(count, std::max(cap, 1u)));
}

// If the store cannot be opened, stored stays empty and the default of 2 applies, still subject to
// the cap.
uint8_t read_threads_to_run(app::App& app, unsigned cap) {
  std::optional<json> stored;
  if (app.settings().open()) stored = app.settings().get("threads");
  return threads_to_run(stored, cap);
}

}  // namespace brenk::settings
