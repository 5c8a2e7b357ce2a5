// src/app/paths.h
#pragma once

#include <filesystem>

#include "support/result.h"

namespace brenk {
struct LoggingOptions;
}

namespace brenk::app {

//! The application identifier; names the data and configuration folders.
inline constexpr const char* kAppIdentifier = BRENK_APP_IDENTIFIER;

//! The folders the application keeps its files in. Each is resolved once;
//! a folder that cannot be resolved (no usable XDG variable and no home
//! directory) keeps its error, which callers report in their own wording.
class AppPaths {
 public:
  //! Reads XDG_DATA_HOME, XDG_CONFIG_HOME and HOME (else the account's home).
  static AppPaths from_environment();
  //! Explicit folders (or the errors resolving them gave), for tests and tools.
  static AppPaths with_dirs(Result<std::filesystem::path> data_dir, Result<std::filesystem::path> config_dir);

  //! `<data home>/com.vostel.brenk`: settings.json, brenk.db, logs/.
  const Result<std::filesystem::path>& data_dir() const { return data_dir_; }
  //! `<config home>/com.vostel.brenk`: where older versions kept brenk.db.
  const Result<std::filesystem::path>& config_dir() const { return config_dir_; }
  //! `<data dir>/logs`.
  Result<std::filesystem::path> log_dir() const;

 private:
  AppPaths(Result<std::filesystem::path> data, Result<std::filesystem::path> config)
      : data_dir_(std::move(data)), config_dir_(std::move(config)) {}
  Result<std::filesystem::path> data_dir_;
  Result<std::filesystem::path> config_dir_;
};

//! `$XDG_DATA_HOME` when absolute, else `<home>/.local/share`.
Result<std::filesystem::path> data_home();
//! `$XDG_CONFIG_HOME` when absolute, else `<home>/.config`.
Result<std::filesystem::path> config_home();
//! `$HOME` when set and not empty, else the account record's home.
Result<std::filesystem::path> home_dir();

//! Starts logging (support/logging.h) into `<data dir>/logs`; fails with
//! the data folder's own error when it could not be resolved.
Status init_logging(const AppPaths& paths, const LoggingOptions& options);
Status init_logging(const AppPaths& paths);

}  // namespace brenk::app
