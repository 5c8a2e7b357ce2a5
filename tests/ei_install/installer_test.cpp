// tests/ei_install/installer_test.cpp
// Whole installations against the fake releases API and archive host, the
// fake SDK and the stand-in parser, all real processes and files.
#include <sys/stat.h>

#include <cstdio>

#include "ei_install/install_fixture.h"
#include "testing/real_logs.h"

namespace brenk::ei_install {
namespace {

using testing::read_file;
using testing::write_file;

// The full run of a successful installation, in order; a failed one is expected to have sent a
// beginning of it, which is why the failure cases need only a count. The texts are compared as
// dumped, and the JSON library writes object keys in alphabetical order, so the keys stand that
// way here.
const std::vector<std::string> kAllEvents = {
    R"({"message":"Checking for .NET SDK…","progress":0.0,"stage":"build","type":"status"})",
    R"({"message":"Building Elite Insights v3.1 — downloading source…","progress":5.0,"stage":"download","type":"status"})",
    R"({"message":null,"progress":0.0,"stage":"download","type":"progress"})",
    R"({"message":null,"progress":80.0,"stage":"download","type":"progress"})",
    R"({"message":null,"progress":100.0,"stage":"download","type":"progress"})",
    R"({"message":"Extracting source code…","progress":22.0,"stage":"extract","type":"status"})",
    R"({"message":"Building Elite Insights...","progress":25.0,"stage":"build","type":"status"})",
    R"({"message":null,"progress":85.0,"stage":"build","type":"progress"})",
    R"({"message":"Installing Elite Insights…","progress":88.0,"stage":"install","type":"status"})",
    R"({"message":"Elite Insights v3.1 installed.","progress":100.0,"stage":"complete","type":"status"})",
};

// n may be at most 10, the length of the list: the iterator sum is not checked.
std::vector<std::string> first(std::size_t n) { return {kAllEvents.begin(), kAllEvents.begin() + n}; }

// Runs a command line through the shell and returns its standard output.
std::string run_output(const std::string& command) {
  std::string out;
  // When popen fails the result is empty. Only standard output comes through the pipe, and the
  // loop ends when fread returns 0.
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

std::string quoted(const fs::path& path) {
  std::string out = "'";
  // Inside single quotes the shell takes everything literally except the quote itself, so that one
  // closes the text, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST_F(InstallFixture, DownloadInstallBuildsInstallsAndRecords) {
  // Goes through the command by name, which finds the release through the fake API, whereas the
  // tests below hand the release to the installer function directly.
  auto answer = g.call("ei_download_install", {{"isUpdate", false}});
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(progress_events(), kAllEvents);

  auto info = g.call("ei_get_info");
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ((*info)["installed"], true);
  EXPECT_EQ((*info)["version"], "v3.1");
  EXPECT_EQ((*info)["path"], default_dir().string());
  EXPECT_EQ(g.setting("eliteInsightsPath"), nlohmann::json(default_dir().string()));
  EXPECT_TRUE(temp_leftovers().empty());

  const auto script = default_dir() / "GuildWars2EliteInsights-CLI";
  EXPECT_EQ(fs::status(script).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_TRUE(fs::exists(default_dir() / "GuildWars2EliteInsights-CLI.dll"));
  EXPECT_TRUE(fs::exists(default_dir() / "Content/css/style.css"));
  EXPECT_FALSE(fs::exists(default_dir() / "notes.txt"));

  // The start script runs the parser on the SDK it was built with.
  BRENK_SKIP_WITHOUT_REAL_LOGS();
  const fs::path real = testing::real_fixtures_dir() / "vg-20200421.zevtc";
  fs::copy_file(real, dir() / "vg.zevtc");
  const std::string out = run_output(quoted(script) + " " + quoted(dir() / "vg.zevtc"));
  EXPECT_NE(out.find("Processed - "), std::string::npos) << out;
  EXPECT_NE(out.find("\"parsed\":true"), std::string::npos) << out;
}

TEST_F(InstallFixture, UpdateWordAndRedirectToTheArchiveHost) {
  const std::string archive_path = "/fenwood/GW2-Elite-Insights-Parser/legacy.zip/refs/tags/v3.1";
  serve_archive({{std::string(kSourceRoot) + "/GW2EIParserCLI/x.csproj", "<Project/>"}}, archive_path);
  // The address from the release answers with a redirect to another path on the same host, which
  // is followed; a failure case below redirects to another host and expects a refusal.
  g.fake.set(zipball_path("v3.1"), fake::Reply::redirect(g.fake.base() + archive_path));
  // The final `true` marks an update, which turns Building into Updating in the download message.
  auto done = g.app().runtime().block_on(install_ei_from_source(g.app(), dir() / "ei", {"v3.1", g.fake.base() + zipball_path("v3.1")}, true));
  ASSERT_TRUE(done) << done.error().message;
  auto events = progress_events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[1],
            R"({"message":"Updating Elite Insights v3.1 — downloading source…","progress":5.0,"stage":"download","type":"status"})");
  EXPECT_EQ(g.fake.seen(zipball_path("v3.1")).front().header("User-Agent"), "Brenk-Desktop");
}

TEST_F(InstallFixture, FailuresLeaveTheOldParserAndNoTemporaryFolder) {
  // Lambdas below hold this string by reference, so it must live as long as `cases`.
  const std::string root = kSourceRoot;
  struct Case {
    const char* name;
    std::function<void(InstallFixture&)> arrange;
    std::string expected;
    // How many of kAllEvents arrive before the failure: 1 ends at the SDK check, 3 after the
    // download reports 0, 6 once extraction has been announced and 7 once the build has.
    std::size_t events;
  };
  // Each case spoils one step of a release that otherwise installs. An expected text ending in a
  // colon and a blank fixes only the beginning of the message, leaving the detailed reason after
  // it open.
  const std::vector<Case> cases = {
      {"no SDK", [](InstallFixture& f) { f.env.set("PATH", "/usr/bin:/bin"); },
       "No .NET SDK 8.0 installation was found. Install the distro-provided dotnet-sdk-8.0 package and try again.", 1},
      {"archive missing", [](InstallFixture& f) { f.g.fake.set(f.zipball_path("v3.1"), fake::Reply::status_only(404)); },
       "Download returned status: 404 Not Found", 3},
      {"redirect elsewhere",
       [](InstallFixture& f) {
         f.g.fake.set(f.zipball_path("v3.1"), fake::Reply::redirect("http://127.0.0.2:9/evil.zip"));
       },
       "Download request failed: redirected away from the archive host", 3},
      {"cut off",
       [](InstallFixture& f) {
         auto reply = fake::Reply::file(f.dir() / "served.zip", "application/zip");
         reply.truncate_at = 10;
         f.g.fake.set(f.zipball_path("v3.1"), reply);
       },
       "Download failed: ", 3},
      {"zip slip", [&root](InstallFixture& f) { f.serve_archive({{root + "/a", "x"}, {"../evil", "x"}}); },
       "Invalid zip entry name", 6},
      {"an HTML page", [](InstallFixture& f) { f.g.fake.set(f.zipball_path("v3.1"), fake::Reply::html()); },
       "Failed to read zip: ", 6},
      {"foreign top folder",
       [](InstallFixture& f) { f.serve_archive({{"mallory-GW2-Elite-Insights-Parser-1/GW2EIParserCLI/x", "x"}}); },
       "Could not find extracted source directory", 6},
      {"no project", [&root](InstallFixture& f) { f.serve_archive({{root + "/Other/x", "x"}}); },
       "GW2EIParserCLI directory not found in source archive", 6},
      {"failing build", [](InstallFixture& f) { f.env.set("FAKE_DOTNET_BUILD_EXIT", "2"); },
       "dotnet build failed with exit status: exit status: 2", 7},
  };
  const auto install_dir = dir() / "installed";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFixture& f = *this;
    c.arrange(f);
    // An earlier installation, to be left as it is.
    fs::remove_all(install_dir);
    // The start script is what marks a folder as an earlier installation; without it the installer
    // refuses a folder that is not empty, and the case could end with that error instead of its
    // own.
    write_file(install_dir / "GuildWars2EliteInsights-CLI", ei_start_script("/old/dotnet"));
    write_file(install_dir / "old.dll", "old");
    // Drops the events of the case before, so that the count below covers this run alone.
    g.sink().clear();
    auto done = g.app().runtime().block_on(
        install_ei_from_source(g.app(), install_dir, {"v3.1", g.fake.base() + zipball_path("v3.1")}, false));
    ASSERT_FALSE(done);
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(done.error().message.starts_with(c.expected)) << done.error().message;
    } else {
      EXPECT_EQ(done.error().message, c.expected);
    }
    EXPECT_EQ(progress_events(), first(c.events));
    EXPECT_TRUE(temp_leftovers().empty());
    // A successful installation replaces the whole folder, so old.dll still being there shows that
    // nothing was swapped in.
    EXPECT_EQ(read_file(install_dir / "old.dll"), "old");
    EXPECT_EQ(read_file(install_dir / "GuildWars2EliteInsights-CLI"), ei_start_script("/old/dotnet"));
    // Back to the working release for the next case.
    env.set("PATH", sdk_dir.string() + ":/usr/bin:/bin");
    env.set("FAKE_DOTNET_BUILD_EXIT", std::nullopt);
    // Puts a working archive back at the v3.1 address, over any error status, redirect or page
    // that the case had set there.
    serve_archive({{std::string(kSourceRoot) + "/GW2EIParserCLI/GW2EIParserCLI.csproj", "<Project/>"}});
    ++n;
  }
}

TEST_F(InstallFixture, OnlyAnEarlierInstallationOrAnEmptyFolderIsReplaced) {
  struct Case {
    const char* name;
    std::function<fs::path(InstallFixture&)> arrange;  // returns the installation folder
    bool replaced;
  };
  // A folder may be replaced when it is missing, is empty, holds a start script of the kind the
  // installer writes, or is the default folder. The name of the script alone is not enough: the
  // foreign one has it but different contents, and is refused like a folder without one.
  const std::vector<Case> cases = {
      {"absent", [](InstallFixture& f) { return f.dir() / "new" / "deeper"; }, true},
      {"empty",
       [](InstallFixture& f) {
         fs::create_directories(f.dir() / "empty");
         return f.dir() / "empty";
       },
       true},
      {"earlier installation with stray files",
       [](InstallFixture& f) {
         write_file(f.dir() / "ours/GuildWars2EliteInsights-CLI", ei_start_script("/usr/bin/dotnet"));
         write_file(f.dir() / "ours/stray.txt", "x");
         write_file(f.dir() / "ours/sub/old.css", "x");
         return f.dir() / "ours";
       },
       true},
      {"the default folder, whatever it holds",
       [](InstallFixture& f) {
         write_file(f.default_dir() / "anything", "x");
         return f.default_dir();
       },
       true},
      {"a user's folder",
       [](InstallFixture& f) {
         write_file(f.dir() / "home/thesis.txt", "years of work");
         return f.dir() / "home";
       },
       false},
      {"a foreign script of that name",
       [](InstallFixture& f) {
         write_file(f.dir() / "foreign/GuildWars2EliteInsights-CLI", "#!/bin/sh\nexec rm -rf ~\n");
         return f.dir() / "foreign";
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = c.arrange(*this);
    // Only the user's folder holds a thesis.txt; reading it before and after shows that a refusal
    // leaves it as it was.
    auto before = fs::exists(target) ? testing::read_file(target / "thesis.txt") : std::string();
    auto done = g.app().runtime().block_on(
        install_ei_from_source(g.app(), target, {"v3.1", g.fake.base() + zipball_path("v3.1")}, false));
    if (c.replaced) {
      ASSERT_TRUE(done) << done.error().message;
      std::set<std::string> names;
      for (const auto& entry : fs::directory_iterator(target)) names.insert(entry.path().filename().string());
      // The exact set shows that the folder is replaced and not merged: stray.txt, sub and
      // `anything` are gone.
      EXPECT_EQ(names, (std::set<std::string>{"Content", "GuildWars2EliteInsights-CLI", "GuildWars2EliteInsights-CLI.dll",
                                              "GuildWars2EliteInsights-CLI.pdb",
                                              "GuildWars2EliteInsights-CLI.runtimeconfig.json"}));
    } else {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().message, "Refusing to install Elite Insights into " + target.string() +
                                          ": the folder is not empty and holds no earlier installation");
      EXPECT_EQ(testing::read_file(target / "thesis.txt"), before);
    }
    // No staging folder is left beside it.
    for (const auto& entry : fs::directory_iterator(target.parent_path())) {
      EXPECT_EQ(entry.path().filename().string().find(".staging-"), std::string::npos) << entry.path();
    }
    EXPECT_TRUE(temp_leftovers().empty());
  }
}

TEST(StartScript, PathsAreQuotedSoTheyOnlyNameTheProgram) {
  // The script finds the DLL from its own location, so it can be started from any folder, and "$@"
  // hands the arguments on unchanged.
  EXPECT_EQ(ei_start_script("/usr/lib/dotnet/dotnet"),
            "#!/bin/sh\n"
            "SCRIPT_DIR=\"$(cd \"$(dirname \"$0\")\" && pwd)\"\n"
            "exec \"/usr/lib/dotnet/dotnet\" \"$SCRIPT_DIR/GuildWars2EliteInsights-CLI.dll\" \"$@\"\n");
  // A folder name with every character the double quotes treat specially:
  // the script still runs exactly that program.
  testing::TempDir dir;
  // The name holds double quotes, a dollar sign, backticks and a backslash. Left unescaped, $HOME
  // and `id` would be expanded by the shell and the first quote would end the quoted part early.
  const fs::path odd = dir / "sdk \"q\" $HOME `id` \\x";
  fs::create_directories(odd);
  write_file(odd / "dotnet", "#!/bin/sh\necho ran \"$@\"\n");
  ::chmod((odd / "dotnet").c_str(), 0755);
  write_file(dir / "ei/GuildWars2EliteInsights-CLI", ei_start_script((odd / "dotnet").string()));
  ::chmod((dir / "ei/GuildWars2EliteInsights-CLI").c_str(), 0755);
  // The text b c reaches the program as one argument; echo joins its arguments with blanks, so the
  // line reads a b c.
  EXPECT_EQ(run_output(quoted(dir / "ei/GuildWars2EliteInsights-CLI") + " a 'b c'"),
            "ran " + (dir / "ei").string() + "/GuildWars2EliteInsights-CLI.dll a b c\n");
}

TEST(InstallFiles, AFailedCopyLeavesTheOldTreeWhole) {
  testing::TempDir dir;
  write_file(dir / "ei/old.dll", "old");
  write_file(dir / "out/new.dll", "new");
  // The link points at the folder holding both trees, so following it leads to `out` again, and
  // the copy would go on without end if it were not refused.
  fs::create_directory_symlink("..", dir / "out/loop");
  auto done = install_ei_files_blocking(dir / "out", dir / "ei");
  ASSERT_FALSE(done);
  // The link leads above the copy's target: refused where it reaches the
  // copy or its source, whichever the listing shows first.
  EXPECT_TRUE(done.error().message.starts_with("Failed to copy " + (dir / "out/loop/").string()))
      << done.error().message;
  EXPECT_TRUE(done.error().message.ends_with(": the link leads back into a folder being copied"));
  EXPECT_EQ(read_file(dir / "ei/old.dll"), "old");
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) names.insert(entry.path().filename().string());
  // No third name: the partly made copy has been removed as well.
  EXPECT_EQ(names, (std::set<std::string>{"ei", "out"}));
}

}  // namespace
}  // namespace brenk::ei_install
