// src/ei_process/location.cpp
#include <sys/stat.h>
#include <unistd.h>

#include "app/app.h"
#include "ei_process/ei_process.h"
#include "settings/settings.h"

namespace brenk::ei_process {
namespace fs = std::filesystem;

namespace {

constexpr const char* kInstallFolder = "EliteInsights";

// What the pipeline runs must be a program, not a folder or a file that
// only happens to carry the name.
bool is_runnable_file(const fs::path& path) {
  // The order matters: `st` is filled only when stat succeeds. The regular-file test is needed as
  // well, since directories commonly carry the execute bit and would pass access alone.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

const std::vector<std::string>& ei_entry_point_names() {
  static const std::vector<std::string> names{kEiExecutableName};
  return names;
}

fs::path ei_install_dir(app::App& app) {
  if (auto stored = settings::elite_insights_path(app)) {
    fs::path configured = *stored;
    // A stored relative path is ignored, not resolved, and the data folder default below takes
    // over.
    if (configured.is_absolute()) return configured;
  }
  const auto& data_dir = app.paths().data_dir();
  // This relative path is only good for display: find_existing_candidate refuses it, so without a
  // data folder nothing is found here.
  if (!data_dir) return fs::path(kInstallFolder);
  return *data_dir / kInstallFolder;
}

std::optional<fs::path> find_existing_candidate(const fs::path& base, const std::vector<std::string>& names) {
  if (!base.is_absolute()) return std::nullopt;
  for (const auto& name : names) {
    fs::path candidate = base / name;
    if (is_runnable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_ei_executable_in(const fs::path& dir) {
  return find_existing_candidate(dir, ei_entry_point_names());
}

std::optional<fs::path> find_ei_executable(app::App& app) {
  // A configured directory without a parser does not end the search. When the default directory
  // was already the one searched, the second look-up repeats it.
  if (auto found = find_ei_executable_in(ei_install_dir(app))) return found;
  const auto& data_dir = app.paths().data_dir();
  if (!data_dir) return std::nullopt;
  return find_ei_executable_in(*data_dir / kInstallFolder);
}

}  // namespace brenk::ei_process
