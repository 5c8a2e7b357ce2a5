// src/ei_install/ei_install.h
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "ei_process/ei_process.h"
#include "support/result.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::ei_install {

// ---- .NET SDK and the parser's build -----------------------------------------

//! The error when no candidate offers a version 8 SDK.
inline constexpr const char* kNoSdkText =
    "No .NET SDK 8.0 installation was found. Install the distro-provided dotnet-sdk-8.0 package and try again.";

//! A hung SDK must not keep the engine stopped for ever.
inline constexpr std::chrono::milliseconds kListSdksLimit = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds kBuildLimit = std::chrono::minutes(30);

//! The environment the SDK search reads (none = the variable is unset).
struct DotnetSearchEnv {
  std::optional<std::string> dotnet_root;
  std::optional<std::string> path;
  std::optional<std::string> home;

  static DotnetSearchEnv from_process();
};

//! The places `dotnet` is looked for, in search order: under DOTNET_ROOT,
//! each PATH entry, ~/.local/dotnet, ~/.dotnet, then six system folders.
//! Variables that are not valid UTF-8 are left out, and so is every
//! candidate that is not an absolute path: the start script runs the chosen
//! text later from another working folder, and a relative `dotnet` would
//! run whatever that folder holds.
std::vector<std::string> dotnet_candidates(const DotnetSearchEnv& env);

//! Whether `dotnet --list-sdks` ends successfully within `limit` and lists
//! a line beginning with "8." (after leading blanks). A run past the limit
//! is killed with its whole process group and counts as false. Blocking.
bool dotnet_has_sdk8(const std::string& dotnet, std::chrono::milliseconds limit = kListSdksLimit);

//! The first candidate that exists and passes dotnet_has_sdk8, as its path
//! text; else kNoSdkText. Blocking (runs the candidates).
Result<std::string> find_dotnet_sdk8(const std::vector<std::string>& candidates,
                                     std::chrono::milliseconds limit = kListSdksLimit);
//! The same over the process's own environment.
Result<std::string> find_dotnet_sdk8();

//! `dotnet clean` (outcome ignored), then `dotnet build -c Release
//! --framework net8.0` in `project_dir`, each stopped with its process group
//! after `limit` ("Failed to run dotnet build: timed out"); then collects
//! `GW2EI.bin/Release/CLI` under `source_root` into `out_dir`: `Content`
//! whole and the .dll/.json/.pdb files beside it. Blocking.
Status build_ei_cli_blocking(const std::string& dotnet, const std::filesystem::path& project_dir,
                             const std::filesystem::path& source_root, const std::filesystem::path& out_dir,
                             std::chrono::milliseconds limit = kBuildLimit);

//! Copies a folder tree (directory links followed, files' contents and
//! permission bits), replacing files of the same names. A directory link
//! back into a folder being copied fails with "Failed to copy {}: {}"
//! instead of copying for ever. The first error ends the copy. Blocking.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

// ---- the source archive ---------------------------------------------------------

//! What one archive may unpack to: a bomb stops here, not when the disk is full.
struct ExtractLimits {
  std::uint64_t max_bytes = std::uint64_t(2) << 30;
  std::uint64_t max_entries = 200'000;
};

//! The relative path an entry name stands for, or none when the name is
//! unsafe: empty, holding NUL, absolute (slash, backslash, drive letter), or
//! climbing above the target with "..". Slashes and backslashes both
//! separate folders.
std::optional<std::filesystem::path> safe_entry_path(std::string_view name);

//! Unpacks a ZIP archive into `target`: folders and plain files only, each
//! opened by us (O_NOFOLLOW); a link becomes a file holding its text. Fails
//! with "Failed to open zip: {}", "Failed to read zip: {}", "Failed to read
//! zip entry: {}", "Invalid zip entry name", "Failed to create dir: {}",
//! "Failed to create parent dir: {}", "Failed to create file: {}", "Failed to
//! extract file: {}" (also past the limits); what was written stays.
//! Blocking.
Status extract_zip_archive(const std::filesystem::path& archive, const std::filesystem::path& target,
                           const ExtractLimits& limits = {});

//! Unpacks `archive` into `source` of `temp_dir` and returns the source
//! root: the first folder there (not a link) named after the parser's
//! repository ("{owner}-{name}..."). Fails as extract_zip_archive, with
//! "Failed to create source dir: {}", "Failed to read extracted dir: {}" or
//! "Could not find extracted source directory". Blocking.
Result<std::filesystem::path> extract_ei_source_blocking(const std::filesystem::path& archive,
                                                        const std::filesystem::path& temp_dir,
                                                        const ExtractLimits& limits = {});

// ---- the installer ---------------------------------------------------------------

//! The payload of "ei:download-progress".
struct EiDownloadProgress {
  std::string type;                    //!< "status" or "progress"
  std::optional<std::string> message;  //!< only with "status"
  std::string stage;                   //!< "build", "download", "extract", "install", "complete"
  double progress = 0;                 //!< of the whole installation, 0 to 100
};
nlohmann::ordered_json to_json(const EiDownloadProgress& progress);

//! Sends "ei:download-progress" (any thread).
void emit_ei_download_progress(app::App& app, const EiDownloadProgress& progress);
void emit_ei_status(app::App& app, std::string_view message, std::string_view stage, double progress);
void emit_ei_progress(app::App& app, std::string_view stage, double progress);

//! The start script that runs the built parser on `dotnet`; the path is
//! escaped for its double quotes (\ " $ and backquote), so a folder name
//! can neither break nor extend the command.
std::string ei_start_script(std::string_view dotnet);

//! An installation only replaces a folder that is absent or empty, the
//! default `default_dir`, or one holding our start script; anything else
//! (a user's own folder named by `eliteInsightsPath`) fails with "Refusing
//! to install Elite Insights into {}: the folder is not empty and holds no
//! earlier installation". Blocking.
Status check_install_dir_replaceable(const std::filesystem::path& dir, const std::filesystem::path& default_dir);

//! Copies `out` into a new folder beside `install_dir` and swaps the two in
//! one step (renameat2 RENAME_EXCHANGE), then drops the old tree: a failed
//! copy leaves the old installation whole. Fails with copy_dir_recursive's
//! texts or "Failed to install Elite Insights into {}: {}". Blocking.
Status install_ei_files_blocking(const std::filesystem::path& out, const std::filesystem::path& install_dir);

//! Limits of one installation (tests shorten them).
struct InstallOptions {
  std::chrono::milliseconds list_sdks_limit = kListSdksLimit;
  std::chrono::milliseconds build_limit = kBuildLimit;
  ExtractLimits extract_limits{};
};

//! Installs `release` into `install_dir` from its source: events 1 to 10 of
//! "ei:download-progress" as the steps pass; the archive streamed into a
//! private temporary folder (at most 512 MiB, redirects only to the
//! `archive` service), removed again on every way out. Writes no setting and
//! leaves the engine alone. Runtime task.
asio::awaitable<Status> install_ei_from_source(app::App& app, std::filesystem::path install_dir,
                                               ei_process::EiReleaseInfo release, bool is_update,
                                               InstallOptions options = {});

// ---- the install commands --------------------------------------------------------

//! How stop_engine_and_wait_for_ei_idle polls (tests shorten the limit).
struct IdleWait {
  std::chrono::milliseconds period = std::chrono::milliseconds(150);
  std::chrono::milliseconds limit = std::chrono::seconds(30);
};

//! Stops a running engine and waits until no parser process runs, the
//! engine's and those started outside it (uploads): true when the engine
//! had been running. Fails with "Timed out waiting for active EI processing
//! tasks to stop before update" (the engine stays stopped). Runtime task.
asio::awaitable<Result<bool>> stop_engine_and_wait_for_ei_idle(app::App& app, IdleWait wait = {});

//! ei_download_install and ei_auto_update (runtime tasks, one installation
//! at a time).
std::vector<app::CommandSpec> ei_install_commands();

}  // namespace brenk::ei_install
