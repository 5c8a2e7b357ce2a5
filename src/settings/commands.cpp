// src/settings/commands.cpp
#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "settings/settings.h"

namespace brenk::settings {

namespace {

using app::Json;

// A key that is not stored answers null rather than an error, so the caller cannot tell it from a
// stored null. Errors come only from a bad argument or a store that fails to open.
Result<Json> get_setting_command(app::App& app, const nlohmann::json& args) {
  auto key = app::arg<std::string>(args, "get_setting", "key");
  if (!key) return std::move(key).error();
  auto& store = app.settings();
  BRENK_TRY(store.open());
  auto value = store.get(*key);
  return value ? Json(*value) : Json(nullptr);
}

Result<Json> set_setting_command(app::App& app, const nlohmann::json& args) {
  auto key = app::arg<std::string>(args, "set_setting", "key");
  if (!key) return std::move(key).error();
  // Checked before the value is copied: copying and writing a value is
  // recursive, and a deep one would grow the file with the square of its
  // depth when pretty-printed.
  if (auto it = args.find("value"); it != args.end() && nested_deeper_than(*it, kMaxSettingDepth)) {
    return app::invalid_args("value", "set_setting", "recursion limit exceeded");
  }
  auto value = app::arg<nlohmann::json>(args, "set_setting", "value");
  if (!value) return std::move(value).error();
  auto& store = app.settings();
  BRENK_TRY(store.open());
  // Null is the request to delete the key. Either branch changes memory and queues the change; if
  // the save below fails, the command reports the error, but the change stays in memory and goes
  // out with the next successful save.
  if (value->is_null()) {
    store.remove(*key);
  } else {
    store.set(*key, std::move(*value));
  }
  BRENK_TRY(store.save());
  return Json(nullptr);
}

// The store is opened first because all_settings only looks at loaded values and has no way to
// report a failed load.
Result<Json> get_all_settings_command(app::App& app, const nlohmann::json&) {
  auto& store = app.settings();
  BRENK_TRY(store.open());
  return all_settings(store);
}

}  // namespace

std::vector<app::CommandSpec> settings_commands() {
  return {
      app::main_command("get_setting", get_setting_command),
      app::main_command("set_setting", set_setting_command),
      app::main_command("get_all_settings", get_all_settings_command),
  };
}

}  // namespace brenk::settings
