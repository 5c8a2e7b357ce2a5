// src/shell/commands.cpp
// The shell's own small commands: load_config, files_directory_exists and
// app_db_url, answered on the main thread.
#include <sys/stat.h>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "app/services.h"
#include "app_db/app_db.h"
#include "shell/shell.h"

namespace brenk::shell {

using app::App;
using app::CommandSpec;
using app::Json;
using app::arg;
using app::main_command;
using app::path_arg;

namespace {

Result<Json> load_config_command(App& app, const nlohmann::json&) {
  Json config;
  config["apiUrl"] = services(app).base(ServiceAddresses::kApi);
  config["cdnUrl"] = services(app).base(ServiceAddresses::kCdn);
  config["webUrl"] = services(app).base(ServiceAddresses::kWeb);
  return config;
}

Result<Json> files_directory_exists_command(App&, const nlohmann::json& args) {
  auto path = path_arg(args, "files_directory_exists", "path");
  if (!path) return std::move(path).error();
  struct stat info {};
  // stat() follows symbolic links; any failure (missing, no permission,
  // empty text) simply answers false.
  return Json(!path->empty() && ::stat(path->c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

Result<Json> app_db_url_command(App& app, const nlohmann::json&) {
  if (auto url = app_db::app_db_url(app)) return Json(*url);
  auto path = app_db::app_db_path(app);
  if (!path) return std::move(path).error();
  return Json(app_db::app_db_url_for(*path));
}

}  // namespace

std::vector<CommandSpec> shell_commands() {
  return {
      main_command("load_config", load_config_command),
      main_command("files_directory_exists", files_directory_exists_command),
      main_command("app_db_url", app_db_url_command),
  };
}

}  // namespace brenk::shell
