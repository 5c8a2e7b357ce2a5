// src/ei_install/dotnet.cpp
// Finding a .NET 8 SDK and building the parser's command-line project with it.
#include <sys/stat.h>

#include <cstdlib>

#include "ei_install/detail.h"
#include "ei_install/ei_install.h"
#include "support/utf8.h"

namespace brenk::ei_install {
namespace fs = std::filesystem;

namespace {

// Finds a dotnet program that offers a version 8 SDK, then builds the parser with it and collects
// the output. The environment is turned into an ordered list of absolute candidates, and the first
// one that exists and lists such an SDK is used. The build runs as time-limited children in the
// project folder; its results are then copied from the source tree to the output folder.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::vector<ei_process::EnvVar> quiet_sdk_env() {
  return {{"DOTNET_CLI_TELEMETRY_OPTOUT", "1"}, {"DOTNET_NOLOGO", "1"}};
}

bool exists(const std::string& path) {
  struct stat st {};
  // stat follows links, so a dangling link counts as missing.
  return ::stat(path.c_str(), &st) == 0;
}

// Whether the SDK list names a version 8 SDK ("  8.0.404 [/usr/lib/dotnet/sdk]").
bool lists_sdk8(std::string_view listing) {
  while (!listing.empty()) {
    auto end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    // A last line without a line break leaves an empty view, which ends the loop.
    listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
    auto first = line.find_first_not_of(" \t\r\v\f");
    // The dot and the anchoring at the first non-blank matter: "  8.0.404" matches at offset 2,
    // while "80.0.1" and "18.0.1" do not.
    if (first != std::string_view::npos && line.substr(first).starts_with("8.")) return true;
  }
  return false;
}

// What the build collects beside `Content`: the assemblies, their settings
// and symbols, by exact (case-sensitive) extension.
bool is_collected_name(const fs::path& name) {
  // Only the last extension counts, so "a.deps.json" is collected through ".json".
  auto extension = name.extension();
  return extension == ".dll" || extension == ".json" || extension == ".pdb";
}

}  // namespace

DotnetSearchEnv DotnetSearchEnv::from_process() {
  return DotnetSearchEnv{.dotnet_root = variable("DOTNET_ROOT"), .path = variable("PATH"), .home = variable("HOME")};
}

// The order is the priority: DOTNET_ROOT, the PATH entries, the home folders, then the fixed
// places. Duplicates are kept.
std::vector<std::string> dotnet_candidates(const DotnetSearchEnv& env) {
  std::vector<std::string> formed;
  auto under = [](std::string_view dir, std::string_view tail) {
    return dir.empty() ? std::string(tail) : (fs::path(dir) / tail).string();
  };
  if (env.dotnet_root && is_valid_utf8(*env.dotnet_root)) formed.push_back(under(*env.dotnet_root, "dotnet"));
  // One entry that is not valid UTF-8 drops the whole PATH, not just that entry.
  if (env.path && is_valid_utf8(*env.path)) {
    std::string_view rest = *env.path;
    for (;;) {
      auto colon = rest.find(':');
      // "/usr/bin::bin" forms "/usr/bin/dotnet", "dotnet" and "bin/dotnet"; the last two are
      // relative and are filtered out below.
      formed.push_back(under(rest.substr(0, colon), "dotnet"));
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (env.home) {
    formed.push_back(under(*env.home, ".local/dotnet/dotnet"));
    formed.push_back(under(*env.home, ".dotnet/dotnet"));
  }
  for (const char* fixed : {"/usr/bin/dotnet", "/usr/local/bin/dotnet", "/usr/local/dotnet/dotnet",
                            "/usr/share/dotnet/dotnet", "/opt/dotnet/dotnet", "/usr/local/share/dotnet/dotnet"}) {
    formed.emplace_back(fixed);
  }
  std::vector<std::string> candidates;
  for (auto& text : formed) {
    // The build runs in the project folder, where a relative path would name a different file than
    // the one checked here.
    if (!text.empty() && text.front() == '/') candidates.push_back(std::move(text));
  }
  return candidates;
}

bool dotnet_has_sdk8(const std::string& dotnet, std::chrono::milliseconds limit) {
  auto run = detail::run_limited(dotnet, {"--list-sdks"}, quiet_sdk_env(), std::nullopt, true, limit);
  // A candidate that cannot start, hangs or exits with an error simply does not qualify, and the
  // search moves on.
  if (!run || run->timed_out || !run->status.success()) return false;
  return lists_sdk8(to_utf8_lossy(run->stdout_text));
}

Result<std::string> find_dotnet_sdk8(const std::vector<std::string>& candidates, std::chrono::milliseconds limit) {
  for (const auto& candidate : candidates) {
    // The cheap existence test saves starting a process for each missing path. The limit applies
    // to each candidate, so three that hang take three times as long.
    if (exists(candidate) && dotnet_has_sdk8(candidate, limit)) return candidate;
  }
  return fail("{}", kNoSdkText);
}

Result<std::string> find_dotnet_sdk8() { return find_dotnet_sdk8(dotnet_candidates(DotnetSearchEnv::from_process())); }

Status build_ei_cli_blocking(const std::string& dotnet, const fs::path& project_dir, const fs::path& source_root,
                             const fs::path& out_dir, std::chrono::milliseconds limit) {
  // A failing clean (nothing built yet, project missing) is no reason not
  // to build.
  (void)detail::run_limited(dotnet, {"clean"}, {}, project_dir, false, limit);

  // This run gets the full limit again, so together with the clean the call can block for about
  // twice the limit.
  auto built = detail::run_limited(dotnet, {"build", "-c", "Release", "--framework", "net8.0"}, quiet_sdk_env(),
                                   project_dir, false, limit);
  if (!built) return fail("Failed to run dotnet build: {}", built.error().message);
  if (built->timed_out) return fail("Failed to run dotnet build: timed out");
  if (!built->status.success()) return fail("dotnet build failed with exit status: {}", built->status.text());

  // The output lies under the source root, not under the project folder the build ran in.
  const fs::path build_dir = source_root / "GW2EI.bin" / "Release" / "CLI";
  std::error_code error;
  if (!fs::exists(build_dir, error)) return fail("CLI build output not found at {}", build_dir.string());
  fs::create_directories(out_dir, error);
  if (error) return fail("Failed to create out dir: {}", error.message());

  // Content is optional and copied with its subfolders; the loop below takes only files directly
  // in the build folder.
  if (fs::exists(build_dir / "Content", error)) BRENK_TRY(copy_dir_recursive(build_dir / "Content", out_dir / "Content"));

  fs::directory_iterator it(build_dir, error);
  if (error) return fail("Failed to read CLI build dir: {}", error.message());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return fail("Failed to read dir entry: {}", error.message());
    const fs::path& source = it->path();
    if (!is_collected_name(source.filename()) || !fs::is_regular_file(source, error)) continue;
    BRENK_TRY(detail::copy_file_replacing(source, out_dir / source.filename()));
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching its own check and the error is seen only here.
  if (error) return fail("Failed to read dir entry: {}", error.message());
  return {};
}

}  // namespace brenk::ei_install
