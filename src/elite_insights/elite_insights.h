// src/elite_insights/elite_insights.h
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brenk::app {
class App;
}

namespace brenk::elite_insights {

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

}  // namespace brenk::elite_insights
