// tests/ei_install/install_fixture.h
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/services.h"
#include "ei_install/ei_install.h"
#include "testing/ei_standin.h"
#include "testing/game_app.h"
#include "testing/temp_dir.h"
#include "testing/zip_writer.h"

namespace brenk::ei_install {

namespace fs = std::filesystem;

//! Source tree top folder as the source host names it.
inline constexpr const char* kSourceRoot = "fenwood-GW2-Elite-Insights-Parser-1a2b3c4";

//! An application whose releases API and archive host are one fake on
//! 127.0.0.1, with the fake `dotnet` on PATH, HOME and TMPDIR in the test's
//! own folder, and a release "v3.1" whose archive builds.
class InstallFixture : public ::testing::Test {
 public:
  InstallFixture() {
    for (auto name : {ServiceAddresses::kGithub, ServiceAddresses::kArchive}) {
      EXPECT_TRUE(app::services(g.app()).set(name, g.fake.base()).has_value());
    }
    fs::create_directories(sdk_dir);
    fs::copy_file(BRENK_FAKE_DOTNET_PATH, sdk_dir / "dotnet");
    fs::create_directories(tmp);
    env.set("PATH", sdk_dir.string() + ":/usr/bin:/bin");
    env.set("DOTNET_ROOT", std::nullopt);
    env.set("HOME", (dir() / "home").string());
    env.set("TMPDIR", tmp.string());
    serve_release("v3.1", zipball_path("v3.1"));
    serve_archive({{std::string(kSourceRoot) + "/", ""},
                   {std::string(kSourceRoot) + "/GW2EIParserCLI/GW2EIParserCLI.csproj", "<Project/>", true}});
  }

  const testing::TempDir& dir() const { return g.dir(); }
  std::string zipball_path(std::string_view ref) const {
    return ei_process::ei_repository_path() + "/zipball/" + std::string(ref);
  }
  void serve_release(std::string_view tag, const std::string& archive_path) {
    g.fake.set(ei_process::ei_repository_path() + "/releases/latest",
                fake::Reply::json(nlohmann::json{{"tag_name", tag}, {"zipball_url", g.fake.base() + archive_path}}.dump()));
  }
  //! The archive of release v3.1, made of `entries`.
  void serve_archive(const std::vector<testing::ZipEntry>& entries, std::string path = {}) {
    const auto file = dir() / "served.zip";
    testing::write_zip(file.string(), entries);
    g.fake.set(path.empty() ? zipball_path("v3.1") : path, fake::Reply::file(file, "application/zip"));
  }
  fs::path default_dir() const { return g.data_dir() / "EliteInsights"; }
  //! Folders the installer left in TMPDIR.
  std::vector<std::string> temp_leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp)) names.push_back(entry.path().filename().string());
    return names;
  }
  //! The "ei:download-progress" payloads so far, compact.
  std::vector<std::string> progress_events() const {
    std::vector<std::string> out;
    for (const auto& payload : g.sink().payloads("ei:download-progress")) out.push_back(payload.dump());
    return out;
  }

  mutable testing::GameApp g;
  fs::path sdk_dir = dir() / "sdk";
  fs::path tmp = dir() / "tmp";
  testing::ScopedEnv env;
};

}  // namespace brenk::ei_install
