// src/app/paths.cpp
#include "app/paths.h"

#include "support/logging.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brenk::app {

namespace fs = std::filesystem;

// Resolves the per-user folders and keeps them in AppPaths. An XDG variable gives the base when it
// holds an absolute path, otherwise home_dir does, and from_environment appends the application
// identifier to each base. Errors travel as values: a folder that failed to resolve stays stored
// as its error, which log_dir and init_logging return when they need that folder.
Result<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return fs::path(home);
  struct passwd record {};
  struct passwd* found = nullptr;
  std::string buffer(16384, '\0');
  // getpwuid_r returns 0 with a null `found` when no record matches, so both are checked. `pw_dir`
  // points into `buffer`, so the path has to be built before this function returns.
  if (getpwuid_r(getuid(), &record, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return fs::path(found->pw_dir);
  }
  return fail("unknown path: no home directory");
}

namespace {

Result<fs::path> xdg_or_home(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return fs::path(value);
  }
  auto home = home_dir();
  if (!home) return std::move(home).error();
  return *home / fallback;
}

}  // namespace

Result<fs::path> data_home() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> config_home() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

AppPaths AppPaths::from_environment() {
  // The two folders are joined separately, so an error in one leaves the other usable.
  auto join = [](Result<fs::path> base) -> Result<fs::path> {
    if (!base) return std::move(base).error();
    return *base / kAppIdentifier;
  };
  return AppPaths(join(data_home()), join(config_home()));
}

AppPaths AppPaths::with_dirs(Result<fs::path> data_dir, Result<fs::path> config_dir) {
  return AppPaths(std::move(data_dir), std::move(config_dir));
}

Result<fs::path> AppPaths::log_dir() const {
  if (!data_dir_) return data_dir_.error();
  return *data_dir_ / "logs";
}

Status init_logging(const AppPaths& paths, const LoggingOptions& options) {
  auto dir = paths.log_dir();
  if (!dir) return std::move(dir).error();
  return brenk::init_logging(*dir, options);
}

Status init_logging(const AppPaths& paths) { return init_logging(paths, LoggingOptions{}); }

}  // namespace brenk::app
