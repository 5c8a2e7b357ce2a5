// src/cli/cli.h
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "support/result.h"

namespace brenk::app {
class App;
}

namespace brenk::cli {

//! The parser `brenk parse` runs: `EliteInsights/GuildWars2EliteInsights-CLI`
//! in the data folder, else the first absolute `PATH` entry holding an
//! executable of that name (empty and relative entries are skipped). The
//! setting `eliteInsightsPath` is not consulted. Any thread.
std::optional<std::filesystem::path> find_parse_cli_executable(app::App& app);

//! `brenk parse <path>`: writes the HTML+JSON configuration, prints
//! "Parsing: {path}" and "Config: {config}", runs the parser on the log (its
//! output goes to our terminal) and prints "Done.". Fails with "Elite
//! Insights not found. Install brenk and ensure it has been launched at least
//! once.", the configuration writer's text, "Failed to run Elite Insights:
//! {}" or "Elite Insights exited with status: {}". The log path is handed to
//! the parser unchanged. Blocks until the parser has ended; main thread,
//! before any window exists.
Status run_parse_cli(app::App& app, std::string_view log_path);

//! run_parse_cli turned into the process's exit status: 0, or 1 after
//! printing "error: {}" and a line break on standard error.
int run_parse_mode(app::App& app, std::string_view log_path);

}  // namespace brenk::cli
