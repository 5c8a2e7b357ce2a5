// src/cli/parse_mode.cpp
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "app/app.h"
#include "cli/cli.h"
#include "ei_process/ei_process.h"

namespace brenk::cli {
namespace fs = std::filesystem;

// Runs the parser on one log for the command-line mode and turns the outcome into an exit status.
// The executable is looked up first, then the configuration is written, and the child runs with
// both on our terminal until it ends. Each failure comes back as a Status, which run_parse_mode
// prints.
std::optional<fs::path> find_parse_cli_executable(app::App& app) {
  const auto& names = ei_process::ei_entry_point_names();
  if (const auto& data_dir = app.paths().data_dir(); data_dir) {
    if (auto found = ei_process::find_existing_candidate(*data_dir / "EliteInsights", names)) return found;
  }
  // A relative or empty PATH entry would make the program that runs depend on
  // the working directory; find_existing_candidate skips those.
  const char* path_variable = std::getenv("PATH");
  // An unset PATH becomes an empty view, so the loop is not entered.
  std::string_view entries = path_variable != nullptr ? path_variable : "";
  while (!entries.empty()) {
    size_t colon = entries.find(':');
    // For the last entry colon is npos and substr takes the rest: "/usr/bin:/bin" gives
    // "/usr/bin", then "/bin".
    std::string_view entry = entries.substr(0, colon);
    if (auto found = ei_process::find_existing_candidate(fs::path(entry), names)) return found;
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Status run_parse_cli(app::App& app, std::string_view log_path) {
  auto executable = find_parse_cli_executable(app);
  if (!executable) {
    return fail("Elite Insights not found. Install brenk and ensure it has been launched at least once.");
  }
  // Written only once a parser is known, so a run without one leaves no configuration behind.
  auto config = ei_process::write_ei_parse_config(app, ei_process::EiConfigKind::HtmlJson);
  if (!config) return config.error();

  fmt::print("Parsing: {}\n", log_path);
  fmt::print("Config: {}\n", config->string());
  // The parser writes to the same terminal: our lines must be out first.
  std::fflush(stdout);

  auto child = ei_process::spawn_child(*executable, {"-c", config->string(), std::string(log_path)},
                                       ei_process::ei_child_env(), ei_process::ChildStdio::Inherit);
  if (!child) return fail("Failed to run Elite Insights: {}", child.error().message);
  auto status = child->wait();
  // A failed wait is told apart from a parser that ran and reported failure, which the next check
  // handles.
  if (!status) return fail("Failed to run Elite Insights: {}", status.error().message);
  if (!status->success()) return fail("Elite Insights exited with status: {}", status->text());

  fmt::print("Done.\n");
  std::fflush(stdout);
  return {};
}

int run_parse_mode(app::App& app, std::string_view log_path) {
  auto outcome = run_parse_cli(app, log_path);
  if (outcome) return 0;
  // Progress lines still buffered go out first, so that the error appears after them on a shared
  // terminal.
  std::fflush(stdout);
  fmt::print(stderr, "error: {}\n", outcome.error().message);
  std::fflush(stderr);
  return 1;
}

}  // namespace brenk::cli
