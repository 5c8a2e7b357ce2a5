// tests/ei_install/dotnet_test.cpp
// The SDK search, the build and the recursive copy, against the fake
// `dotnet` of tools/fake_dotnet run as a real child process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "ei_install/ei_install.h"
#include "testing/ei_standin.h"
#include "testing/game_app.h"
#include "testing/temp_dir.h"

namespace brenk::ei_install {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// A copy of the fake `dotnet` in `dir`, listing `sdks` when given.
std::string fake_dotnet_in(const fs::path& dir, std::optional<std::string> sdks = std::nullopt) {
  fs::create_directories(dir);
  fs::copy_file(BRENK_FAKE_DOTNET_PATH, dir / "dotnet", fs::copy_options::overwrite_existing);
  if (sdks) write_file(dir / "sdks", *sdks);
  return (dir / "dotnet").string();
}

// Every file under `root`, relative, with "/" after folders.
std::set<std::string> tree(const fs::path& root) {
  // A set sorts the names, so comparing two trees does not depend on the order in which the
  // directory iterator yields entries, which is unspecified.
  std::set<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    auto name = fs::relative(entry.path(), root).string();
    names.insert(entry.is_directory() ? name + "/" : name);
  }
  return names;
}

// Treats a missing /proc entry as gone, and likewise state Z, a process that has ended but was not
// yet reaped by its parent and so still has an entry.
bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  // The state letter follows the command name, which stands in parentheses: in "42 (sleep) Z 1"
  // the find stops at the closing one, and two characters on is the Z.
  auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] == 'Z';
}

TEST(DotnetCandidates, FormedInOrderAndOnlyAbsolute) {
  const std::vector<std::string> fixed{"/usr/bin/dotnet",          "/usr/local/bin/dotnet",
                                       "/usr/local/dotnet/dotnet", "/usr/share/dotnet/dotnet",
                                       "/opt/dotnet/dotnet",       "/usr/local/share/dotnet/dotnet"};
  auto with_fixed = [&fixed](std::vector<std::string> first) {
    first.insert(first.end(), fixed.begin(), fixed.end());
    return first;
  };
  struct Case {
    const char* name;
    DotnetSearchEnv env;
    std::vector<std::string> expected;
  };
  // The three values of `env` give, in order, the root's `dotnet`, one per PATH folder and two
  // below the home folder. In the relative case PATH splits into an empty entry, /a, bin, an empty
  // entry, ./x and /b/; only /a and /b/ survive, and /b/ gains no second slash. A PATH with one
  // bad byte is dropped whole, its good /a included, while a bad root costs only itself.
  const Case cases[] = {
      {"all set", {"/r", "/a:/b", "/h"},
       with_fixed({"/r/dotnet", "/a/dotnet", "/b/dotnet", "/h/.local/dotnet/dotnet", "/h/.dotnet/dotnet"})},
      {"nothing set", {}, fixed},
      // An empty root or PATH entry and relative entries would name
      // `dotnet` in whatever folder the parser later starts in.
      {"empty and relative entries", {"", ":/a:bin::./x:/b/", "home"}, with_fixed({"/a/dotnet", "/b/dotnet"})},
      {"PATH not UTF-8", {std::nullopt, "/a:/\xff", "/h"},
       with_fixed({"/h/.local/dotnet/dotnet", "/h/.dotnet/dotnet"})},
      {"root not UTF-8", {"/\xc3", "/a", std::nullopt}, with_fixed({"/a/dotnet"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dotnet_candidates(c.env), c.expected);
  }
}

TEST(DotnetSdk, OnlyAVersion8ListingOfASuccessfulRunCounts) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string listing;
    // Null stands for a variable that is not set; "1" makes the listing run fail.
    const char* list_exit;
    bool expected;
  };
  // A line counts when its version begins with 8 after optional blanks: 8.0.100 is found on the
  // second of three lines, while 10.0.100 and v8.0.1 are not taken for it. The failing run lists a
  // matching SDK, so only its exit status can turn the answer to false.
  const Case cases[] = {
      {"two leading blanks", "  8.0.404 [/usr/lib/dotnet/sdk]\n", nullptr, true},
      {"among others, CRLF", "6.0.100 [/x]\r\n8.0.100 [/x]\r\n9.0.100 [/x]\r\n", nullptr, true},
      {"ten is not eight", "10.0.100 [/usr/lib/dotnet/sdk]\n", nullptr, false},
      {"only nine", "9.0.100 [/x]\n", nullptr, false},
      {"eight inside a line", "v8.0.1 [/x]\n", nullptr, false},
      {"failing run", "8.0.404 [/x]\n", "1", false},
      {"empty", "", nullptr, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("FAKE_DOTNET_LIST_EXIT", c.list_exit ? std::optional<std::string>(c.list_exit) : std::nullopt);
    auto dotnet = fake_dotnet_in(dir / std::to_string(n++), c.listing);
    EXPECT_EQ(dotnet_has_sdk8(dotnet), c.expected);
  }
  // A program that cannot be started is an ordinary no, which lets the search pass over absent
  // candidates.
  EXPECT_FALSE(dotnet_has_sdk8((dir / "missing" / "dotnet").string()));
}

TEST(DotnetSdk, SearchTakesTheFirstCandidateWithAVersion8Sdk) {
  TempDir dir;
  auto record = dir / "record";
  ScopedEnv env("FAKE_DOTNET_RECORD", record.string());
  auto nine = fake_dotnet_in(dir / "root", "9.0.100 [/x]\n");
  auto eight = fake_dotnet_in(dir / "path", "  8.0.404 [/usr/lib/dotnet/sdk]\n");
  auto later = fake_dotnet_in(dir / "later", "8.0.100 [/x]\n");
  auto found = find_dotnet_sdk8({(dir / "absent/dotnet").string(), nine, eight, later});
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(*found, eight);
  // Telemetry and the banner are switched off for the listing.
  const std::string cwd = fs::current_path().string();
  // Two lines, for `root` and `path`: the 9.0 SDK was asked and passed over, and `later` was not
  // run at all because the search stops at its first match.
  EXPECT_EQ(read_file(record), "--list-sdks|" + (dir / "root").string() + "|" + cwd + "|1|1\n--list-sdks|" +
                                   (dir / "path").string() + "|" + cwd + "|1|1\n");

  // When no candidate fits, the error is the one fixed text, whichever way the candidates failed.
  auto none = find_dotnet_sdk8({nine, (dir / "absent/dotnet").string()});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kNoSdkText);
}

TEST(DotnetSdk, AHungListingIsKilledWithItsGroup) {
  TempDir dir;
  ScopedEnv env("FAKE_DOTNET_HANG", "list");
  env.set("FAKE_DOTNET_PIDFILE", (dir / "pid").string());
  auto dotnet = fake_dotnet_in(dir / "sdk");
  EXPECT_FALSE(dotnet_has_sdk8(dotnet, std::chrono::milliseconds(300)));
  // The sleeping grandchild went with the group.
  const pid_t sleeper = std::stoi(read_file(dir / "pid"));
  // A killed process disappears a moment later, so the check is repeated instead of made once.
  EXPECT_TRUE(testing::eventually([&] { return process_gone(sleeper); }));
}

// Members are built in the order they are declared: the paths and the fake derive from `dir_`, so
// it has to stay first, and the constructor body can use them all.
class DotnetBuild : public ::testing::Test {
 protected:
  DotnetBuild() {
    fs::create_directories(project_);
    env_.set("FAKE_DOTNET_RECORD", record_.string());
  }
  TempDir dir_;
  fs::path root_ = dir_ / "fenwood-GW2-Elite-Insights-Parser-abc";
  fs::path project_ = root_ / "GW2EIParserCLI";
  // Not created here, so the build call has to make both missing levels itself.
  fs::path out_ = dir_ / "out" / "deeper";
  fs::path record_ = dir_ / "record";
  std::string dotnet_ = fake_dotnet_in(dir_ / "sdk");
  ScopedEnv env_;
};

TEST_F(DotnetBuild, CollectsContentAndTheAssembliesOnly) {
  // A Linux pipe holds 64 KB by default; a child writing 2048 KB into one blocks for good unless
  // its error output is drained while it runs.
  ScopedEnv env("FAKE_DOTNET_STDERR_KB", "2048");  // a chatty build still ends
  auto built = build_ei_cli_blocking(dotnet_, project_, root_, out_);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(tree(out_), (std::set<std::string>{"Content/", "Content/css/", "Content/css/style.css",
                                                "GuildWars2EliteInsights-CLI.dll",
                                                "GuildWars2EliteInsights-CLI.pdb",
                                                "GuildWars2EliteInsights-CLI.runtimeconfig.json"}));
  EXPECT_EQ(read_file(out_ / "Content/css/style.css"), "body{}\n");
  // clean with the environment as it is, then the build with the two
  // variables, both in the project folder.
  const std::string sdk = (dir_ / "sdk").string();
  EXPECT_EQ(read_file(record_), "clean|" + sdk + "|" + project_.string() + "||\nbuild -c Release --framework net8.0|" +
                                    sdk + "|" + project_.string() + "|1|1\n");
}

TEST_F(DotnetBuild, Failures) {
  const std::string output_dir = (root_ / "GW2EI.bin" / "Release" / "CLI").string();
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;
    std::string dotnet;
    std::string expected;  // empty: success
  };
  // A failed or hung `clean` still ends in success, as the build goes ahead without it; the same
  // trouble in `build` ends the call with an error. Running out of time and a program that cannot
  // be started share the beginning of their message and differ in the reason after it.
  const Case cases[] = {
      {"failing build", {{"FAKE_DOTNET_BUILD_EXIT", "3"}}, dotnet_, "dotnet build failed with exit status: exit status: 3"},
      {"no output", {{"FAKE_DOTNET_NO_OUTPUT", "1"}}, dotnet_, "CLI build output not found at " + output_dir},
      {"hung build", {{"FAKE_DOTNET_HANG", "build"}}, dotnet_, "Failed to run dotnet build: timed out"},
      {"no program", {}, (dir_ / "none" / "dotnet").string(), "Failed to run dotnet build: No such file or directory"},
      {"failing clean", {{"FAKE_DOTNET_CLEAN_EXIT", "1"}}, dotnet_, ""},
      {"hung clean", {{"FAKE_DOTNET_HANG", "clean"}}, dotnet_, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output from an earlier case could pass for the result of this one, and the no-output case
    // could then succeed.
    fs::remove_all(root_ / "GW2EI.bin");
    ScopedEnv env;
    for (const auto& [name, value] : c.env) env.set(name, value);
    auto built = build_ei_cli_blocking(c.dotnet, project_, root_, out_, std::chrono::milliseconds(1500));
    if (c.expected.empty()) {
      EXPECT_TRUE(built) << built.error().message;
    } else {
      ASSERT_FALSE(built);
      EXPECT_EQ(built.error().message, c.expected);
    }
  }
}

TEST(CopyDir, CopiesTheTreeWithModesAndReplacesFiles) {
  TempDir dir;
  const auto from = dir / "from";
  const auto to = dir / "to" / "nested";
  write_file(from / "run.sh", "#!/bin/sh\n");
  ::chmod((from / "run.sh").c_str(), 0750);
  write_file(from / "a/b/deep.txt", "deep");
  write_file(dir / "elsewhere/linked.txt", "through a link");
  fs::create_directory_symlink(dir / "elsewhere", from / "linkdir");
  // The old text has 32 bytes and the new one 10, so a copy that did not truncate would leave 22
  // old bytes at the end.
  write_file(to / "run.sh", "old and longer than the new file");
  // A link where a file goes is replaced, not written through.
  write_file(dir / "victim", "untouched");
  fs::create_directories(to / "a/b");
  fs::create_symlink(dir / "victim", to / "a/b/deep.txt");

  auto copied = copy_dir_recursive(from, to);
  ASSERT_TRUE(copied) << copied.error().message;
  EXPECT_EQ(read_file(to / "run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(to / "run.sh").permissions() & fs::perms::all, static_cast<fs::perms>(0750));
  EXPECT_EQ(read_file(to / "a/b/deep.txt"), "deep");
  EXPECT_FALSE(fs::is_symlink(to / "a/b/deep.txt"));
  EXPECT_EQ(read_file(dir / "victim"), "untouched");
  // Links to folders in the source are followed: the linked folder arrives as a real folder with
  // its contents.
  EXPECT_FALSE(fs::is_symlink(to / "linkdir"));
  EXPECT_EQ(read_file(to / "linkdir/linked.txt"), "through a link");
}

TEST(CopyDir, ErrorsNameTheEntry) {
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path& from)> arrange;
    std::string expected;  // with {from} for the source folder
  };
  // Both looping links point at the source folder itself, the first by going two levels up from
  // a/b; following them would nest without end. The fifo has to be refused before it is opened, as
  // opening one for reading normally waits until a writer comes.
  const Case cases[] = {
      {"link back into the tree",
       [](const fs::path& from) {
         fs::create_directories(from / "a/b");
         fs::create_directory_symlink("../..", from / "a/b/up");
       },
       "Failed to copy {from}/a/b/up: the link leads back into a folder being copied"},
      {"link to itself", [](const fs::path& from) { fs::create_directory_symlink(".", from / "self"); },
       "Failed to copy {from}/self: the link leads back into a folder being copied"},
      {"dangling link", [](const fs::path& from) { fs::create_symlink("nowhere", from / "gone"); },
       "Failed to copy {from}/gone: No such file or directory"},
      {"a fifo", [](const fs::path& from) { ::mkfifo((from / "pipe").c_str(), 0600); },
       "Failed to copy {from}/pipe: not a regular file"},
      {"no source", [](const fs::path& from) { fs::remove_all(from); },
       "Failed to read dir {from}: No such file or directory"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto from = dir / ("from" + std::to_string(n));
    const auto to = dir / ("to" + std::to_string(n++));
    fs::create_directories(from);
    c.arrange(from);
    auto copied = copy_dir_recursive(from, to);
    ASSERT_FALSE(copied);
    std::string expected = c.expected;
    // Six is the length of the placeholder, and each expected text must hold it: replace() throws
    // when find() comes back with npos.
    expected.replace(expected.find("{from}"), 6, from.string());
    EXPECT_EQ(copied.error().message, expected);
  }
  // A target that cannot be made.
  write_file(dir / "file", "x");
  // `from1` is the source of the link-to-itself case. The target lies below a plain file, so
  // making the folder fails before that link is reached, and the message names the target.
  auto blocked = copy_dir_recursive(dir / "from1", dir / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().message.starts_with("Failed to create dir " + (dir / "file" / "sub").string() + ": "))
      << blocked.error().message;
}

}  // namespace
}  // namespace brenk::ei_install
