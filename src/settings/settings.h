// src/settings/settings.h
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::settings {

//! Stored values may nest containers at most this deep; a deeper value is
//! refused when set, and a file holding one does not parse.
inline constexpr int kMaxSettingDepth = 128;

//! True when `value` nests arrays or objects more than `limit` levels deep
//! (a scalar is 0 levels, `[]` one). Looks no deeper than `limit` + 1.
bool nested_deeper_than(const nlohmann::json& value, int limit);

//! The key-value file settings.json in the data folder. Loaded once on the
//! first successful open(); every later open() returns at once, so a value
//! set anywhere is seen at once everywhere. One lock guards the map; each
//! call takes it for a single get, set, remove or save. Any thread.
//! Other processes (a second launch, `brenk parse`) write the same file, so
//! set() and remove() are remembered as changes, and save() applies them to
//! the file as it is on disk under a lock file, never writing back a stale
//! copy of another process's keys.
class SettingsStore {
 public:
  //! `file` is the settings.json path, or the error that resolving it gave.
  explicit SettingsStore(Result<std::filesystem::path> file);

  //! Loads the file if not yet loaded (a missing file is an empty store).
  //! Fails with the reason when the folder is unknown or the file unreadable.
  Status open();
  bool is_open() const;

  //! A copy of the value under `key`, or none.
  std::optional<nlohmann::json> get(std::string_view key) const;
  //! Stores `value` under `key`, replacing any old value (in memory until
  //! the next save()).
  void set(std::string_view key, nlohmann::json value);
  //! Stores `value` under `key` only when the key is absent, here and in the
  //! file at the next save() (in memory until then).
  void set_default(std::string_view key, nlohmann::json value);
  //! Removes `key`; true when it was present (in memory until the next save()).
  bool remove(std::string_view key);
  //! Under the lock file settings.json.lock: rereads the file, applies the
  //! changes made since the last save, and replaces the file atomically
  //! (0600) through a temporary file of its own. Fails with the reason; a
  //! file that no longer parses is left alone and its parse error returned.
  Status save();
  //! A copy of the whole map.
  nlohmann::json snapshot() const;
  const Result<std::filesystem::path>& file() const { return file_; }

 private:
  enum class ChangeKind { Set, SetDefault, Remove };
  struct Change {
    ChangeKind kind;
    std::string key;
    nlohmann::json value;
  };

  Result<std::filesystem::path> file_;
  mutable std::mutex mutex_;
  bool loaded_ = false;
  nlohmann::json values_ = nlohmann::json::object();
  std::vector<Change> changes_;  // since the last save, in order
};

//! One settings key written at start-up when missing, with its default.
struct SettingDefault {
  const char* key;
  nlohmann::json value;
};
//! The 28 defaulted keys, in the order they are written.
const std::vector<SettingDefault>& setting_defaults();

//! Opens the store and writes the default of every defaulted key it lacks,
//! then saves once. Failures are logged ("Failed to initialize settings
//! defaults: {}") and never stop start-up. Call before any settings reader.
void write_settings_defaults(app::App& app);

//! The stored boolean under `key`; false when absent or not a boolean.
//! Other areas read their switches through get_flag / read_flag, so that a
//! misspelt key cannot read silently as false.
bool get_bool_setting(const SettingsStore& store, std::string_view key);
//! `customTooShort` when it holds a signed 64-bit integer, else 2200.
std::int64_t get_custom_too_short(const SettingsStore& store);
//! Opens the store and reads a boolean as get_bool_setting; false when the
//! store cannot be opened.
bool read_bool_setting(app::App& app, std::string_view key);
//! `manualUploadDpsReport` / `manualUploadToWingman`: true only when stored
//! as JSON true (an unreadable store reads as false). Blocking.
bool manual_upload_dps_report_enabled(app::App& app);
bool manual_upload_wingman_enabled(app::App& app);
// ---- what the other areas read: one accessor per key ----

//! The boolean switches read outside this area.
enum class Flag {
  AutoProcessBacklog,        //!< autoProcessBacklog
  AutomaticUploadDpsReport,  //!< automaticUploadDpsReport
  AutomaticUploadToWingman,  //!< automaticUploadToWingman
  KeepHtml,                  //!< keepHtml
  KeepJson,                  //!< keepJson
  ParseCombatReplay,         //!< parseCombatReplay
  ParsePhases,               //!< parsePhases
  ParseExtensions,           //!< parseExtensions
  RawTimelineArrays,         //!< rawTimelineArrays
  DetailledWvW,              //!< detailledWvW
  ComputeDamageModifiers,    //!< computeDamageModifiers
  ComputeDamage,             //!< computeDamage
  ComputeCast,               //!< computeCast
  ComputeBuff,               //!< computeBuff
  ComputeMechanics,          //!< computeMechanics
  SingleThreaded,            //!< singleThreaded
  SaveOutTrace,              //!< saveOutTrace
};
//! The stored key of `flag`.
std::string_view flag_key(Flag flag);
//! get_bool_setting for `flag`'s key: true only when stored as JSON true.
bool get_flag(const SettingsStore& store, Flag flag);
//! read_bool_setting for `flag`'s key (an unreadable store reads as false).
//! Blocking.
bool read_flag(app::App& app, Flag flag);

//! `scanDirectories`: its non-empty string elements in stored order,
//! repeats kept; none when the store cannot be opened or the value is not
//! an array. Blocking.
std::vector<std::string> scan_directories(app::App& app);
//! `minimizeToTray` when stored as a boolean; none when absent, of another
//! type, or when the store cannot be opened. Blocking.
std::optional<bool> minimize_to_tray(app::App& app);
//! `dpsReportUserToken` when stored as a text, else empty.
std::string dps_report_user_token(const SettingsStore& store);
//! `eliteInsightsPath` when stored as a text; none when absent, of another
//! type, or when the store cannot be opened. Blocking.
std::optional<std::string> elite_insights_path(app::App& app);
//! `eliteInsightsVersion` when stored as a text; fails with the store's
//! reason when it cannot be opened. Blocking.
Result<std::optional<std::string>> elite_insights_version(app::App& app);

//! `threads` has two readers with two rules, kept side by side here.
//! The settings page offers 1 to 8 jobs, so get_all_settings reports a
//! stored non-negative integer within that range (0 as 1, above 8 as 8)
//! and anything else as null. The engine honours what the file holds: a
//! value written by hand above the page's range is run as asked, up to the
//! 32 jobs a run can hold and never more than `cap` (twice the machine's
//! cores, get_max_threads); 0 runs 1 job, and a missing, negative or
//! non-integer value runs the default 2.
nlohmann::json threads_for_page(const SettingsStore& store);
uint8_t threads_to_run(const std::optional<nlohmann::json>& stored, unsigned cap);
//! threads_to_run on the stored value (none when the store cannot be
//! opened). Blocking.
uint8_t read_threads_to_run(app::App& app, unsigned cap);

//! The folder in `logDataCacheDirectory`, or "No log data cache directory
//! configured. Please select one in Settings."; "Cannot access settings
//! store: {}" when the store cannot be opened.
Result<std::filesystem::path> get_log_data_cache_dir(app::App& app);

//! The `get_all_settings` answer built from the stored values, members in
//! their fixed order.
nlohmann::ordered_json all_settings(const SettingsStore& store);

//! get_setting, set_setting, get_all_settings (answered on the main thread).
std::vector<app::CommandSpec> settings_commands();

}  // namespace brenk::settings
