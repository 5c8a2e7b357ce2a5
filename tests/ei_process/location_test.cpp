// tests/ei_process/location_test.cpp
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "ei_process/ei_process.h"
#include "settings/settings.h"
#include "testing/ei_standin.h"
#include "testing/test_app.h"

namespace brenk::ei_process {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;

// Checks where the parser is looked for: which folder the eliteInsightsPath setting yields, which
// kinds of file count as the parser, and in what order names and folders are tried. The fixture
// opens the settings store of a test application before a test body runs, since the lookups depend
// on it. Tests then place files or links, change the setting, and compare the path found.
class EiLocation : public ::testing::Test {
 protected:
  EiLocation() {
    EXPECT_TRUE(app_.settings().open());
  }
  fs::path default_dir() const { return test_.data_dir() / "EliteInsights"; }

  // Must stay the first member: members are initialised in declaration order, and the two
  // references below are taken from it.
  testing::TestApp test_{RuntimeOptions{1, 1}};
  const TempDir& dir_ = test_.dir();
  app::App& app_ = test_.app();
};

TEST_F(EiLocation, InstallDirFromSetting) {
  struct Case {
    const char* name;
    json setting;  // null: key absent
    fs::path expected;
  };
  const Case cases[] = {
      {"absent", nullptr, default_dir()},
      {"empty text", "", default_dir()},
      {"number", 5, default_dir()},
      {"absolute path", "/opt/ei", "/opt/ei"},
      // Only absolute locations are accepted: a relative one would depend
      // on the working directory the program was started from.
      {"relative path", "tools/ei", default_dir()},
      {"absolute path after a blank", " /opt/ei", default_dir()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the key, instead of storing null, also clears the value left by an earlier case,
    // since all cases share one settings store.
    if (c.setting.is_null()) app_.settings().remove("eliteInsightsPath");
    else app_.settings().set("eliteInsightsPath", c.setting);
    EXPECT_EQ(ei_install_dir(app_), c.expected);
  }
}

TEST_F(EiLocation, CandidateMustBeAnExecutableRegularFile) {
  fs::path base = dir_ / "candidates";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // creates base/<name> entry
    bool found;
  };
  const Case cases[] = {
      {"executable file", [](const fs::path& p) { testing::write_file(p, "#!/bin/sh\n"); fs::permissions(p, fs::perms(0755)); }, true},
      {"link to the stand-in", [](const fs::path& p) { fs::create_symlink(testing::ei_standin_binary(), p); }, true},
      {"plain file", [](const fs::path& p) { testing::write_file(p, "x"); fs::permissions(p, fs::perms(0644)); }, false},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, false},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("/nonexistent/ei", p); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(base);
    fs::create_directories(base);
    c.make(base / kEiExecutableName);
    auto found = find_ei_executable_in(base);
    EXPECT_EQ(found.has_value(), c.found);
    if (c.found) {
      // For a link the result is the link's own path, not the path of its target.
      EXPECT_EQ(*found, base / kEiExecutableName);
    }
  }
}

TEST_F(EiLocation, CandidateNamesInOrderAndOnlyUnderAbsoluteBase) {
  fs::path base = dir_ / "multi";
  testing::install_ei_standin(base);
  fs::create_symlink(testing::ei_standin_binary(), base / "second");
  // Both "second" and the standard name exist here, so getting "second" proves that the order of
  // the names decides. The absent "missing" is just passed over.
  EXPECT_EQ(find_existing_candidate(base, {"missing", "second", kEiExecutableName}), base / "second");
  EXPECT_EQ(find_existing_candidate(base, {"missing"}), std::nullopt);
  EXPECT_EQ(find_existing_candidate("", {kEiExecutableName}), std::nullopt);
  EXPECT_EQ(find_existing_candidate(fs::path("relative/dir"), {kEiExecutableName}), std::nullopt);
  EXPECT_EQ(ei_entry_point_names(), std::vector<std::string>{"GuildWars2EliteInsights-CLI"});
}

TEST_F(EiLocation, FindExecutablePrefersConfiguredDirThenDefault) {
  // Nothing is installed yet and the setting is absent, so neither folder can supply a parser.
  EXPECT_EQ(find_ei_executable(app_), std::nullopt);

  auto in_default = testing::install_ei_standin(default_dir());
  EXPECT_EQ(find_ei_executable(app_), in_default);

  // A configured folder without the parser falls back to the default one.
  fs::create_directories(dir_ / "configured");
  app_.settings().set("eliteInsightsPath", (dir_ / "configured").string());
  EXPECT_EQ(find_ei_executable(app_), in_default);

  // Now both folders hold a parser, and the configured one must win. The setting was not touched
  // again, so the lookup has to look at the disk anew.
  auto in_configured = testing::install_ei_standin(dir_ / "configured");
  EXPECT_EQ(find_ei_executable(app_), in_configured);
}

}  // namespace
}  // namespace brenk::ei_process
