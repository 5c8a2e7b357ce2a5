// src/settings/settings.cpp
#include "settings/settings.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/app.h"
#include "support/files.h"
#include "support/logging.h"
#include "app/paths.h"

namespace brenk::settings {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Closes the descriptor it holds when it goes out of scope.
struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The file's text, or none when it does not exist.
Result<std::optional<std::string>> read_text(const fs::path& path) {
  // O_CLOEXEC keeps the descriptor from leaking into programs this process starts. Only ENOENT
  // counts as "no file"; other failures, such as denied permission, are errors, so they are not
  // mistaken for empty settings.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return make_error("failed to read {}: {}", path.string(), std::strerror(errno));
  }
  FdCloser closer{fd};
  std::string text;
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    // A signal may interrupt the read before any data arrives; that is no failure, so the read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error("failed to read {}: {}", path.string(), std::strerror(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return std::optional<std::string>(std::move(text));
}

// The deepest nesting of arrays and objects in a JSON text, counted without
// building anything: nlohmann copies and writes values recursively, so a file
// nested 100,000 deep would overflow the stack once loaded.
int text_nesting_depth(std::string_view text) {
  // Brackets inside strings do not count, and the escape flag keeps \" from ending a string early:
  // {"a":"[["} has depth 1, while [[1],{}] has depth 2.
  int depth = 0;
  int deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Stray closing brackets can take the depth below zero and make the count too low, but
      // json::parse rejects such text afterwards.
      --depth;
    }
  }
  return deepest;
}

// The whole map of a settings file: a missing file is an empty map; text that
// is not one JSON object, or nests values deeper than a setting may, fails
// with "failed to parse {path}: {reason}".
Result<json> read_settings_file(const fs::path& path) {
  // The depth is checked before parsing, so a value nested too deep is never built. A file that
  // exists but has no content is not treated as missing: it goes to the parser and fails there.
  auto text = read_text(path);
  if (!text) return std::move(text).error();
  if (!*text) return json::object();
  // The file's own object is one level above its values.
  if (text_nesting_depth(**text) > kMaxSettingDepth + 1) {
    return make_error("failed to parse {}: recursion limit exceeded", path.string());
  }
  json parsed;
  try {
    parsed = json::parse(**text);
  } catch (const json::exception& e) {
    return make_error("failed to parse {}: {}", path.string(), e.what());
  }
  if (!parsed.is_object()) return make_error("failed to parse {}: not a JSON object", path.string());
  return parsed;
}

// Writes `text` to `path` through a temporary file of this call alone and a
// rename, so that a crash mid-write never leaves a truncated settings file
// and two writers never share a temporary file. No temporary file outlives a
// failure.
Status replace_file(const fs::path& path, std::string_view text) {
  // The temporary file sits beside the target because rename replaces a file atomically only
  // within one file system. mkostemp overwrites the X's in this string, so afterwards it holds the
  // real name that the cleanup needs.
  std::string temporary = path.string() + ".XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) return make_error("failed to write {}: {}", path.string(), std::strerror(errno));
  // The error code is passed by value because close and unlink may change errno before the message
  // is built.
  auto failed = [&](int code) {
    ::close(fd);
    ::unlink(temporary.c_str());
    return make_error("failed to write {}: {}", path.string(), std::strerror(code));
  };
  // write may accept only part of the text, so the written prefix is dropped and the rest is tried
  // again.
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return failed(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  // The data must reach the disk before the rename; otherwise a power loss could leave the new
  // name pointing at incomplete content.
  if (::fsync(fd) != 0) return failed(errno);
  // This path does not use failed(), which would close the descriptor a second time; by then its
  // number could belong to a file opened by another thread.
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return make_error("failed to write {}: {}", path.string(), std::strerror(code));
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    int code = errno;
    ::unlink(temporary.c_str());
    return make_error("failed to write {}: {}", path.string(), std::strerror(code));
  }
  return {};
}

}  // namespace

// The limit is the number of array or object levels allowed: [[1]] passes with 2 and is too deep
// with 1. A scalar always passes, and at limit 0 even an empty array is too deep. The recursion
// stops once the limit is used up, so a very deep value cannot exhaust the stack here.
bool nested_deeper_than(const json& value, int limit) {
  if (!value.is_structured()) return false;
  if (limit <= 0) return true;
  for (const auto& element : value) {
    if (nested_deeper_than(element, limit - 1)) return true;
  }
  return false;
}

// The path may be an error instead. It is kept as it is, and open() and save() return it.
SettingsStore::SettingsStore(Result<fs::path> file) : file_(std::move(file)) {}

// Loads the file once; later calls return at once and do not see changes made by other processes.
// A failure leaves loaded_ false, so the next call tries again.
Status SettingsStore::open() {
  std::lock_guard lock(mutex_);
  if (loaded_) return {};
  if (!file_) return file_.error();
  auto values = read_settings_file(*file_);
  if (!values) return std::move(values).error();
  values_ = std::move(*values);
  loaded_ = true;
  return {};
}

bool SettingsStore::is_open() const {
  std::lock_guard lock(mutex_);
  return loaded_;
}

// Returns a copy, which stays valid after the lock is released even if another thread changes the
// key.
std::optional<json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

// Changes only memory and queues the change; nothing reaches the file until save(). The value is
// needed twice, so it is copied into the map and then moved into the queue.
void SettingsStore::set(std::string_view key, json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = value;
  changes_.push_back({ChangeKind::Set, std::string(key), std::move(value)});
}

// Queued even when the key is already in memory, because save() decides again against the file as
// it is then, and another process may have removed the key since it was loaded.
void SettingsStore::set_default(std::string_view key, json value) {
  std::lock_guard lock(mutex_);
  if (!values_.contains(key)) values_[std::string(key)] = value;
  changes_.push_back({ChangeKind::SetDefault, std::string(key), std::move(value)});
}

// Queued even when memory lacks the key, since another process may have added it to the file. The
// return value speaks only of the copy in memory.
bool SettingsStore::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  changes_.push_back({ChangeKind::Remove, std::string(key), nullptr});
  return values_.erase(std::string(key)) > 0;
}

json SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

// Replays the queued changes on a fresh read of the file instead of writing out the map in memory,
// so keys written by other processes survive. The mutex is held throughout, so no change can slip
// in between the replay and the clearing of the queue. On any failure the queue is kept for the
// next attempt.
Status SettingsStore::save() {
  std::lock_guard lock(mutex_);
  if (!file_) return file_.error();
  const fs::path& path = *file_;
  if (path.has_parent_path()) {
    if (auto made = create_private_dir(path.parent_path()); !made) {
      return make_error("failed to create {}: {}", path.parent_path().string(), made.error().message);
    }
  }
  // Read, change and replace under an exclusive lock on a file beside it:
  // without it two processes each write back the map they read, and the
  // later rename silently drops the other's keys.
  fs::path lock_path = path;
  // The lock needs its own file because replace_file puts a new file under the settings name; a
  // lock on the settings file itself would stay with the replaced one, and a later process would
  // lock a different file.
  lock_path += ".lock";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd < 0) return make_error("failed to lock {}: {}", path.string(), std::strerror(errno));
  FdCloser closer{lock_fd};  // closing releases the lock
  // Waits until any other holder lets go; a signal during the wait only starts it again.
  while (::flock(lock_fd, LOCK_EX) != 0) {
    if (errno != EINTR) return make_error("failed to lock {}: {}", path.string(), std::strerror(errno));
  }
  // A file that cannot be read or parsed stops the save, so its content is not overwritten.
  auto current = read_settings_file(path);
  if (!current) return std::move(current).error();
  // Order matters: a Set followed by a Remove of the same key must leave it absent. Values are
  // copied, not moved, so the queue can be replayed if the write fails.
  for (auto& change : changes_) {
    switch (change.kind) {
      case ChangeKind::Set: (*current)[change.key] = change.value; break;
      case ChangeKind::SetDefault:
        if (!current->contains(change.key)) (*current)[change.key] = change.value;
        break;
      case ChangeKind::Remove: current->erase(change.key); break;
    }
  }
  BRENK_TRY(replace_file(path, current->dump(2)));
  // Reached only once the file is in place. Memory now also holds what other processes wrote, and
  // the queue can be dropped.
  values_ = std::move(*current);
  changes_.clear();
  return {};
}

// Written to the file by write_settings_defaults for keys it lacks. Readers do not consult this
// list: 2200 is repeated in get_custom_too_short and 2 in threads_to_run, so a changed default
// must be changed there too.
const std::vector<SettingDefault>& setting_defaults() {
  static const std::vector<SettingDefault> defaults{
      {"locale", "system"},
      {"minimizeToTray", false},
      {"threads", 2},
      {"onboarding", true},
      {"autoProcessBacklog", false},
      {"detailledWvW", true},
      {"rawTimelineArrays", true},
      {"parsePhases", true},
      {"parseCombatReplay", true},
      {"parseExtensions", true},
      {"computeDamageModifiers", true},
      {"computeDamage", true},
      {"computeCast", true},
      {"computeBuff", true},
      {"computeMechanics", true},
      {"keepHtml", false},
      {"keepJson", false},
      {"customTooShort", 2200},
      {"singleThreaded", false},
      {"saveOutTrace", false},
      {"automaticUploadDpsReport", false},
      {"automaticUploadToWingman", false},
      {"manualUploadDpsReport", true},
      {"manualUploadToWingman", false},
      {"detailedDpsRecordsView", false},
      {"detailedTimeRecordsView", false},
      {"debugOpenInNewWindow", false},
      {"homeLayout", json::array()},
  };
  return defaults;
}

// Values already in the file win over the defaults. Failure is only logged, and the caller is not
// told.
void write_settings_defaults(app::App& app) {
  auto& store = app.settings();
  Status done = store.open();
  if (done) {
    for (const auto& entry : setting_defaults()) {
      store.set_default(entry.key, entry.value);
    }
    done = store.save();
  }
  if (!done) logger("app_lib").error("Failed to initialize settings defaults: {}", done.error().message);
}

namespace {

// Unsigned is tested first because is_number_integer is true for unsigned values as well. One
// above the int64_t maximum gives none instead of wrapping to a negative number, and so do
// fractions such as 1.5.
std::optional<std::int64_t> as_i64(const json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

// Only a stored JSON true gives true; a missing key, 1 or "true" gives false. The store must
// already be open.
bool get_bool_setting(const SettingsStore& store, std::string_view key) {
  auto value = store.get(key);
  return value && value->is_boolean() && value->get<bool>();
}

// Falls back to 2200 when the value is missing or is not an integer that fits in int64_t. Zero and
// negative numbers are returned as stored.
std::int64_t get_custom_too_short(const SettingsStore& store) {
  auto value = store.get("customTooShort");
  if (!value) return 2200;
  return as_i64(*value).value_or(2200);
}

}  // namespace brenk::settings

namespace brenk::app {

// call_once gives all threads the same store, which matters because its mutex and change queue
// protect only their own instance. If the data directory is unknown, the store is still built
// around that error, and open() reports it later.
settings::SettingsStore& App::settings() {
  std::call_once(settings_once_, [this] {
    settings_ = std::make_shared<settings::SettingsStore>(
        paths_.data_dir() ? Result<std::filesystem::path>(*paths_.data_dir() / "settings.json")
                          : Result<std::filesystem::path>(paths_.data_dir().error()));
  });
  return *settings_;
}

}  // namespace brenk::app

namespace brenk::settings {

bool read_bool_setting(app::App& app, std::string_view key) {
  auto& store = app.settings();
  if (!store.open()) return false;
  return get_bool_setting(store, key);
}

// A missing key reads as false here, although the defaults list has true; the default takes effect
// only once write_settings_defaults has stored it.
bool manual_upload_dps_report_enabled(app::App& app) { return read_bool_setting(app, "manualUploadDpsReport"); }

bool manual_upload_wingman_enabled(app::App& app) { return read_bool_setting(app, "manualUploadToWingman"); }

// An empty string counts as not configured. The path is returned without checking that the
// directory exists.
Result<fs::path> get_log_data_cache_dir(app::App& app) {
  auto& store = app.settings();
  if (auto opened = store.open(); !opened) return opened.error().prefixed("Cannot access settings store");
  auto value = store.get("logDataCacheDirectory");
  if (value && value->is_string() && !value->get<std::string>().empty()) return fs::path(value->get<std::string>());
  return fail("No log data cache directory configured. Please select one in Settings.");
}

// Builds a fixed set of keys, in this order. A missing value or one of the wrong type becomes
// null, so one bad entry does not spoil the rest and the reader can tell "not set" from false.
// Stored keys that are not named here are left out.
nlohmann::ordered_json all_settings(const SettingsStore& store) {
  auto text = [&](const char* key) -> json {
    auto value = store.get(key);
    return value && value->is_string() ? *value : json(nullptr);
  };
  auto boolean = [&](const char* key) -> json {
    auto value = store.get(key);
    return value && value->is_boolean() ? *value : json(nullptr);
  };
  auto integer = [&](const char* key) -> json {
    auto value = store.get(key);
    if (!value) return nullptr;
    auto number = as_i64(*value);
    return number ? json(*number) : json(nullptr);
  };
  // Drops elements that are not strings but, unlike scan_directories, keeps empty ones.
  auto directories = [&]() -> json {
    auto value = store.get("scanDirectories");
    if (!value || !value->is_array()) return nullptr;
    json out = json::array();
    for (const auto& element : *value) {
      if (element.is_string()) out.push_back(element);
    }
    return out;
  };
  nlohmann::ordered_json result;
  result["locale"] = text("locale");
  result["scanDirectories"] = directories();
  result["eliteInsightsPath"] = text("eliteInsightsPath");
  result["eliteInsightsVersion"] = text("eliteInsightsVersion");
  result["lastScan"] = integer("lastScan");
  result["minimizeToTray"] = boolean("minimizeToTray");
  // Goes through the clamping reader rather than integer(), so the number shown lies between 1 and
  // 8 whatever the file holds.
  result["threads"] = threads_for_page(store);
  result["autoProcess"] = boolean("autoProcess");
  result["autoProcessBacklog"] = boolean("autoProcessBacklog");
  // The result key ends in "Wvw" while the stored key ends in "WvW", so this entry cannot join the
  // loop below, which uses one name for both.
  result["detailledWvw"] = boolean("detailledWvW");
  for (const char* key : {"rawTimelineArrays", "parsePhases", "parseCombatReplay", "parseExtensions",
                          "computeDamageModifiers", "computeDamage", "computeCast", "computeBuff",
                          "computeMechanics", "keepHtml", "keepJson"}) {
    result[key] = boolean(key);
  }
  result["customTooShort"] = integer("customTooShort");
  result["singleThreaded"] = boolean("singleThreaded");
  result["saveOutTrace"] = boolean("saveOutTrace");
  result["onboarding"] = boolean("onboarding");
  result["logDataCacheDirectory"] = text("logDataCacheDirectory");
  for (const char* key : {"debugOpenInNewWindow", "automaticUploadDpsReport", "automaticUploadToWingman",
                          "manualUploadDpsReport", "manualUploadToWingman"}) {
    result[key] = boolean(key);
  }
  return result;
}

}  // namespace brenk::settings
