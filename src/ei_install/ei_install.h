// src/ei_install/ei_install.h
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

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

}  // namespace brenk::ei_install
