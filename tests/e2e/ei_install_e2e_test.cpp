// tests/e2e/ei_install_e2e_test.cpp
//
// The parser installed by the real program on a first start: the releases
// API and the archive host are a loopback stand-in, `dotnet` is the fake SDK
// of tools/fake_dotnet, and the settings page follows until it shows the
// parser as installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "fake_services.h"
#include "page_session.h"
#include "testing/zip_writer.h"

namespace brenk::e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EiInstallE2eTest : public PageSessionTest {};

TEST_F(EiInstallE2eTest, AFirstStartInstallsTheParserAndTheSettingsPageShowsIt) {
  const std::string repository = std::string("/repos/") + BRENK_EI_REPOSITORY;
  const std::string root = "fenwood-GW2-Elite-Insights-Parser-1a2b3c4";
  const fs::path archive = dir_ / "served.zip";
  testing::write_zip(archive.string(), {{root + "/", ""}, {root + "/GW2EIParserCLI/GW2EIParserCLI.csproj", "<Project/>", true}});
  fake::FakeServices hosts;
  hosts.set(repository + "/zipball/v3.1", fake::Reply::file(archive, "application/zip"));
  hosts.set(repository + "/releases/latest",
            fake::Reply::json(json{{"tag_name", "v3.1"}, {"zipball_url", hosts.base() + repository + "/zipball/v3.1"}}.dump()));

  const fs::path sdk = dir_ / "sdk";
  fs::create_directories(sdk);
  fs::copy_file(BRENK_FAKE_DOTNET_PATH, sdk / "dotnet");
  env_["PATH"] = sdk.string() + ":" + env_["PATH"];
  env_.erase("DOTNET_ROOT");
  env_["BRENK_SERVICE_ADDRESSES"] = "github=" + hosts.base() + " archive=" + hosts.base();

  // Nothing installed: the start-up duty downloads, builds and installs.
  open_page(json::object(), "/settings");
  ASSERT_TRUE(web_->wait_until("const b = document.querySelector('.badge-success');"
                               "return !!b && b.textContent === 'Installed';",
                               60s))
      << text_of("return document.body.innerText;");

  const fs::path installed = app_data_dir() / "EliteInsights";
  EXPECT_TRUE(fs::exists(installed / "GuildWars2EliteInsights-CLI"));
  EXPECT_TRUE(fs::exists(installed / "GuildWars2EliteInsights-CLI.dll"));
  const json settings = json::parse(testing::read_file(app_data_dir() / "settings.json"));
  EXPECT_EQ(settings.value("eliteInsightsPath", ""), installed.string());
  EXPECT_EQ(invoke("ei_get_info")["ok"]["version"], "v3.1");
}

}  // namespace
}  // namespace brenk::e2e
