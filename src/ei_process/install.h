// src/ei_process/install.h
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "support/http.h"
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::ei_process {

//! The parser's entry point in an installation directory: the start script
//! the installer writes.
inline constexpr const char* kEiExecutableName = "GuildWars2EliteInsights-CLI";

//! The entry-point names searched in a directory, in order (one name).
const std::vector<std::string>& ei_entry_point_names();

//! The installation directory: the setting `eliteInsightsPath` when it holds
//! an absolute path, else `EliteInsights` in the data folder, else (no data
//! folder) the relative `EliteInsights`. Never fails. Any thread.
std::filesystem::path ei_install_dir(app::App& app);

//! The first of `names` under `base` that is a runnable parser: an
//! executable regular file (symbolic links followed). None when `base` is
//! not absolute, so the parser never depends on the working directory.
std::optional<std::filesystem::path> find_existing_candidate(const std::filesystem::path& base,
                                                             const std::vector<std::string>& names);

//! find_existing_candidate of `dir` and ei_entry_point_names().
std::optional<std::filesystem::path> find_ei_executable_in(const std::filesystem::path& dir);

//! The installed parser: looked up in ei_install_dir, then in
//! `EliteInsights` of the data folder; none means "not installed". Reads
//! the settings and the file system afresh each call. Any thread.
std::optional<std::filesystem::path> find_ei_executable(app::App& app);

//! The latest parser release.
struct EiReleaseInfo {
  std::string tag;          //!< `tag_name` as published (may be empty)
  std::string zipball_url;  //!< the release's source archive, checked by check_zipball_url
};

//! What ei_get_info answers.
struct EiInfo {
  bool installed = false;
  std::optional<std::string> version;  //!< `eliteInsightsVersion`, only when installed
  std::string path;                    //!< ei_install_dir as text
  std::optional<std::string> executable_path;
};

//! What ei_check_updates answers.
struct EiUpdateCheck {
  bool has_update = false;
  std::string latest_version;
  std::optional<std::string> current_version;
};

nlohmann::ordered_json to_json(const EiInfo& info);
nlohmann::ordered_json to_json(const EiUpdateCheck& check);

//! Sets `User-Agent` to "Brenk-Desktop" (the releases API refuses requests
//! without one).
http::Request with_desktop_user_agent(http::Request request);

//! "/repos/{owner}/{name}" of the parser's source repository (a build setting).
std::string ei_repository_path();

//! The source archive address is taken from the answer and its code is
//! built and run, so only the archive of the parser's own repository on the
//! releases API's own host is accepted: `{api_base}{repository}/zipball/{ref}`
//! with a plain, non-empty ref. Fails with "Unexpected zipball_url in GitHub
//! API response: {}" (the address with control characters escaped).
Status check_zipball_url(std::string_view url, std::string_view api_base);

//! Reads a release answer's body: the JSON texts and the zipball_url check.
Result<EiReleaseInfo> parse_ei_release(std::string_view body, std::string_view api_base);

//! One GET of the latest release on the releases API (the `github` service
//! address), answer at most 4 MiB. Error texts "GitHub API request failed:
//! {}", "GitHub API returned status: {}", those of parse_ei_release.
asio::awaitable<Result<EiReleaseInfo>> fetch_latest_ei_release(app::App& app);

//! Whether `latest` differs from the stored version (none counts as differing).
EiUpdateCheck compare_ei_versions(std::string latest, std::optional<std::string> current);

//! `eliteInsightsVersion` when the store holds a JSON string there. Fails with
//! the store's text when it cannot be opened. Any thread.
Result<std::optional<std::string>> stored_ei_version(app::App& app);

//! ei_get_info's answer from the current settings and file system.
Result<EiInfo> ei_info(app::App& app);

//! ei_get_info, ei_get_latest_version, ei_check_updates (runtime tasks).
std::vector<app::CommandSpec> elite_insights_commands();

}  // namespace brenk::ei_process
