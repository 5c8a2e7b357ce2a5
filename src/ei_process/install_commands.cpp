// src/ei_process/install_commands.cpp
// The three read-only parser commands: what is installed, the latest
// release, and whether they differ.
#include "app/app.h"
#include "app/dispatcher.h"
#include "ei_process/ei_process.h"
#include "settings/settings.h"
#include "support/utf8.h"

namespace brenk::ei_process {

// Absent optionals become JSON null instead of being left out, so the answer has the same four
// keys whether or not a parser is installed.
nlohmann::ordered_json to_json(const EiInfo& info) {
  nlohmann::ordered_json out;
  out["installed"] = info.installed;
  out["version"] = info.version ? nlohmann::ordered_json(*info.version) : nlohmann::ordered_json(nullptr);
  out["path"] = info.path;
  out["executablePath"] =
      info.executable_path ? nlohmann::ordered_json(*info.executable_path) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json to_json(const EiUpdateCheck& check) {
  nlohmann::ordered_json out;
  out["hasUpdate"] = check.has_update;
  out["latestVersion"] = check.latest_version;
  out["currentVersion"] =
      check.current_version ? nlohmann::ordered_json(*check.current_version) : nlohmann::ordered_json(nullptr);
  return out;
}

// No current version counts as an update: with latest "3.1", a stored "3.1" gives false, while
// "3.2" or none gives true.
EiUpdateCheck compare_ei_versions(std::string latest, std::optional<std::string> current) {
  // Plain equality, no ordering: whatever differs from the latest release
  // (also a newer build someone installed by hand) is offered the update.
  bool differs = !current || *current != latest;
  // Both strings are moved from here, so the comparison has to be finished before this line.
  return EiUpdateCheck{.has_update = differs, .latest_version = std::move(latest), .current_version = std::move(current)};
}

Result<std::optional<std::string>> stored_ei_version(app::App& app) {
  return settings::elite_insights_version(app);
}

// Fills the answer in stages: `path` is set even when nothing is installed, the other fields only
// once an executable was found.
Result<EiInfo> ei_info(app::App& app) {
  EiInfo info;
  info.path = to_utf8_lossy(ei_install_dir(app).native());
  auto found = find_ei_executable(app);
  // Without an executable the stored version is not even read, so a version left in the settings
  // after the parser was removed is not reported.
  if (!found) return info;
  auto version = stored_ei_version(app);
  // A store that cannot be opened fails the whole answer, but a store without a version does not:
  // `installed` is then true and `version` null.
  if (!version) return std::move(version).error();
  info.installed = true;
  info.version = std::move(*version);
  // This can lie outside `path`, because the search falls back to the data folder when the
  // configured directory holds no parser.
  info.executable_path = to_utf8_lossy(found->native());
  return info;
}

std::vector<app::CommandSpec> elite_insights_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::task_command(
      "ei_get_info", [](app::App& app, nlohmann::json) -> asio::awaitable<Result<app::Json>> {
        // The settings and file-system look-ups block, so they run through run_blocking and the
        // coroutine waits for them.
        auto info = co_await app.runtime().run_blocking([&app] { return ei_info(app); });
        if (!info) co_return std::move(info).error();
        co_return to_json(*info);
      }));
  commands.push_back(app::task_command(
      "ei_get_latest_version", [](app::App& app, nlohmann::json) -> asio::awaitable<Result<app::Json>> {
        auto release = co_await fetch_latest_ei_release(app);
        if (!release) co_return std::move(release).error();
        app::Json out;
        out["version"] = release->tag;
        co_return out;
      }));
  commands.push_back(app::task_command(
      "ei_check_updates", [](app::App& app, nlohmann::json) -> asio::awaitable<Result<app::Json>> {
        // The release comes first: when the request fails, the command ends with that error and
        // the store is not read.
        auto release = co_await fetch_latest_ei_release(app);
        if (!release) co_return std::move(release).error();
        auto current = co_await app.runtime().run_blocking([&app] { return stored_ei_version(app); });
        if (!current) co_return std::move(current).error();
        // Only the stored version is compared; whether an executable exists on disk plays no part
        // in this answer.
        co_return to_json(compare_ei_versions(std::move(release->tag), std::move(*current)));
      }));
  return commands;
}

}  // namespace brenk::ei_process
