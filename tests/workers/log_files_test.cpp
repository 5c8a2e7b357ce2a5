// tests/workers/log_files_test.cpp
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "workers/detail/walk.h"
#include "support/files.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// The paths need not exist: the answer comes from the text alone. Case is ignored, a trailing
// slash is too, and just the last extension counts, so "a.evtc.zip" is no log. "/logs/.evtc" fails
// because a name that starts with its sole dot has no extension.
TEST(IsLogFile, JudgesTheExtensionOnly) {
  struct Case {
    const char* path;
    bool expected;
  };
  // The literal with \xff is split in two because "e" is a hex digit, and the escape would
  // otherwise swallow it.
  const Case cases[] = {
      {"/logs/a.evtc", true},       {"/logs/a.EVTC", true},          {"b.ZeVtC", true},
      {"/logs/d.evtc/", true},      {"20200421-225626.zevtc", true}, {"/logs/a.evtc.zip", false},
      {"/logs/a.zip", false},       {"/logs/noextension", false},    {"/logs/.evtc", false},
      {"/logs/notes.txt", false},   {"x.evtc.bak", false},           {"/logs/a.", false},
      {"/logs/a.\xff" "evtc", false}, {"", false},                    {"/logs/..", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_log_file(c.path), c.expected);
  }
}

// The first 15 bytes of the stem are read as year (4), month (2), day (2), a hyphen, then hour,
// minute and second (2 each). For "20200131-235959" that is day 18292 since 1970: 18292 * 86400 +
// 86399 = 1580515199. What follows those bytes is ignored, but a shorter stem gives no time.
TEST(StartTimeFromFileName, ReadsTheArcdpsStemAsUtc) {
  struct Case {
    const char* path;
    // Optional rather than a marker value, because -1 is a real answer: the last second of 1969.
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {"/l/20200131-235959.zevtc", 1580515199},           // last second of 31 January
      {"/l/20200229-120000.evtc", 1582977600},            // leap day at noon
      {"/l/20200131-235959 (1).zevtc", 1580515199},       // copy suffix is ignored
      {"/l/20200131-235959_kc.zevtc", 1580515199},
      {"/l/19700101-000000.evtc", 0},
      {"/l/19691231-235959.evtc", -1},
      {"/l/+02001+1-+0+0+0.evtc", -61536067200},         // "+" signs before numbers: year 20, Jan 1
      {"/l/-0010101-000000.evtc", -62198755200},          // year -1
      {"/l/20190229-120000.evtc", std::nullopt},          // no such day
      {"/l/20200101-240000.evtc", std::nullopt},          // hour 24
      {"/l/20200101-235960.evtc", std::nullopt},          // no leap second
      {"/l/20201301-000000.evtc", std::nullopt},          // month 13
      {"/l/20200100-000000.evtc", std::nullopt},          // day 0
      {"/l/20200101_000000.evtc", std::nullopt},          // underscore at byte 8
      {"/l/2020010-1000000.evtc", std::nullopt},          // hyphen at byte 7
      {"/l/20200101-00000.evtc", std::nullopt},           // 14-byte stem
      {"/l/2020-101-000000.evtc", std::nullopt},          // sign inside the month
      {"/l/20200101-\xc3\xa9" "0000.evtc", std::nullopt}, // non-ASCII among the 15 bytes
      {"/l/vg-20200421.zevtc", std::nullopt},
      {"/l/20200101-000000", 1577836800},                 // no extension: the whole name is the stem
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(start_time_from_file_name(c.path), c.expected);
  }
}

// The link must give the 5 bytes of its target. The size of the link itself would be the length of
// the path stored in it, which is longer than 5.
TEST(FileSizeOf, FollowsLinksAndGivesNoneForMissingFiles) {
  testing::TempDir dir;
  testing::write_file(dir / "a.zevtc", "12345");
  fs::create_symlink(dir / "a.zevtc", dir / "link.zevtc");
  EXPECT_EQ(file_size_of((dir / "a.zevtc").string()), 5);
  EXPECT_EQ(file_size_of((dir / "link.zevtc").string()), 5);
  EXPECT_EQ(file_size_of((dir / "missing.zevtc").string()), std::nullopt);
}

// What one walk returned, together with the issues it reported through its callback on the way.
struct Walked {
  std::vector<std::string> files;
  std::vector<detail::WalkIssue> issues;
};

Walked walk(const fs::path& root, unsigned threads = 1) {
  Walked out;
  // The callback appends to a plain vector without a lock, so it relies on being called by one
  // thread at a time, even when the walk uses four.
  out.files =
      detail::walk_log_files(root.string(), [&](const detail::WalkIssue& i) { out.issues.push_back(i); }, threads);
  return out;
}

std::vector<std::string> relative(const fs::path& root, const std::vector<std::string>& files) {
  std::vector<std::string> out;
  // Purely textual on purpose: fs::relative would resolve symbolic links first, and a log found as
  // "linked_dir/x.evtc" would lose the path it was found by.
  for (const auto& f : files) out.push_back(fs::path(f).lexically_relative(root).string());
  return out;
}

TEST(WalkLogFiles, FindsLogsInNestedFoldersDepthFirst) {
  testing::TempDir dir;
  testing::write_file(dir / "a" / "b" / "deep.zevtc", "x");
  testing::write_file(dir / "a" / "one.evtc", "x");
  testing::write_file(dir / "top.ZEVTC", "x");
  testing::write_file(dir / "notes.txt", "x");
  fs::create_directories(dir / "dir.evtc");  // a directory is never a log file
  const Walked w = walk(dir.path());
  EXPECT_THAT(relative(dir.path(), w.files),
              UnorderedElementsAre("a/b/deep.zevtc", "a/one.evtc", "top.ZEVTC"));
  EXPECT_TRUE(w.issues.empty());
  // Depth first: the two logs under a/ are next to each other.
  const auto pos = [&](std::string_view rel) {
    const auto r = relative(dir.path(), w.files);
    return std::find(r.begin(), r.end(), rel) - r.begin();
  };
  // The absolute difference is used because the order of entries within a folder is up to the file
  // system. A top-level log listed between the two would make the distance 2.
  EXPECT_EQ(std::abs(pos("a/b/deep.zevtc") - pos("a/one.evtc")), 1);
}

TEST(WalkLogFiles, DeepTreesKeepTheirOrderPastTheOpenDirectoryLimit) {
  testing::TempDir dir;
  fs::path deep = dir.path();
  std::vector<std::string> expected;
  for (int level = 0; level < 80; ++level) {
    deep /= "d";
    // Each level names its log after itself, so the bare file names compared below show exactly
    // which depth is missing if one is.
    testing::write_file(deep / fmt::format("{}.zevtc", level), "x");
    expected.push_back(fmt::format("{}.zevtc", level));
  }
  // The same tree is walked by one thread and by four, since both have to get through all 80
  // levels without reporting an issue.
  for (unsigned threads : {1u, 4u}) {
    const Walked w = walk(dir.path(), threads);
    EXPECT_TRUE(w.issues.empty());
    std::vector<std::string> found;
    for (const auto& f : w.files) found.push_back(fs::path(f).filename().string());
    EXPECT_THAT(found, UnorderedElementsAreArray(expected));
  }
}

TEST(WalkLogFiles, ParallelWalkGivesTheSameListInTheSameOrder) {
  testing::TempDir dir;
  for (int f = 0; f < 12; ++f) {
    // Splits the five logs over two sub-folders: s0 gets 0, 2 and 4, and s1 gets 1 and 3.
    for (int i = 0; i < 5; ++i) testing::write_file(dir / fmt::format("f{}", f) / fmt::format("s{}", i % 2) / fmt::format("{}.zevtc", i), "x");
    testing::write_file(dir / fmt::format("top{}.evtc", f), "x");
  }
  // Adds the two entries that must be reported rather than followed: a link back to the root and a
  // folder whose name is not UTF-8. They account for the two issues expected below.
  fs::create_directory_symlink(dir.path(), dir / "f3" / "loop");
  testing::write_file(dir / "bad\xff" / "x.zevtc", "x");
  const Walked one = walk(dir.path(), 1);
  const Walked four = walk(dir.path(), 4);
  // 12 folders with 5 logs each make 60, plus the 12 top-level logs. The log inside the badly
  // named folder is not among them.
  EXPECT_EQ(one.files.size(), 72u);
  // Vector equality compares position by position, so this checks the order as well as the
  // content. The issues are compared by number alone.
  EXPECT_EQ(four.files, one.files);
  EXPECT_EQ(four.issues.size(), one.issues.size());
  EXPECT_EQ(one.issues.size(), 2u);
}

// A root that does not exist is an ordinary empty result, not an issue. A root that is itself a
// log comes back under the path it was given.
TEST(WalkLogFiles, MissingRootGivesNothingAndALogFileRootGivesItself) {
  testing::TempDir dir;
  EXPECT_TRUE(walk(dir / "missing").files.empty());
  EXPECT_TRUE(walk(dir / "missing").issues.empty());
  testing::write_file(dir / "single.zevtc", "x");
  EXPECT_THAT(walk(dir / "single.zevtc").files, ElementsAre((dir / "single.zevtc").string()));
}

TEST(WalkLogFiles, FollowsLinksAndSurvivesDanglingLinksAndLoops) {
  testing::TempDir elsewhere;
  testing::write_file(elsewhere / "outside.zevtc", "x");
  testing::write_file(elsewhere / "sub" / "in_linked_dir.evtc", "x");

  testing::TempDir dir;
  testing::write_file(dir / "real.zevtc", "x");
  fs::create_symlink(elsewhere / "outside.zevtc", dir / "linked.zevtc");
  fs::create_directory_symlink(elsewhere / "sub", dir / "linked_dir");
  fs::create_symlink(dir / "nowhere.zevtc", dir / "dangling.zevtc");
  fs::create_directory_symlink(dir.path(), dir / "loop");          // points at its own ancestor
  fs::create_symlink(dir / "self_b.zevtc", dir / "self_a.zevtc");  // a two-link cycle
  fs::create_symlink(dir / "self_a.zevtc", dir / "self_b.zevtc");

  // Returning at all is part of the check, as "loop" would otherwise lead back into the same tree
  // without end.
  const Walked w = walk(dir.path());
  EXPECT_THAT(relative(dir.path(), w.files),
              UnorderedElementsAre("real.zevtc", "linked.zevtc", "linked_dir/in_linked_dir.evtc"));
  // Reduced to kind and last path component so that neither the temporary folder nor the listing
  // order matters. Both halves of the two-link cycle are reported, each under its own name.
  std::vector<std::pair<detail::WalkIssueKind, std::string>> issues;
  for (const auto& i : w.issues) issues.emplace_back(i.kind, fs::path(i.path).filename().string());
  EXPECT_THAT(issues, UnorderedElementsAre(std::pair(detail::WalkIssueKind::UnreadableEntry, "dangling.zevtc"),
                                           std::pair(detail::WalkIssueKind::LinkLoop, "loop"),
                                           std::pair(detail::WalkIssueKind::LinkLoop, "self_a.zevtc"),
                                           std::pair(detail::WalkIssueKind::LinkLoop, "self_b.zevtc")));
}

// Levels 0..`levels` of real folders, each holding two links to the next
// one; the last holds one log. The scan root is level 0: 2^levels paths lead
// to the one log.
fs::path make_link_lattice(const testing::TempDir& dir, int levels) {
  for (int level = 0; level < levels; ++level) {
    fs::create_directories(dir / fmt::format("L{}", level));
    for (const char* link : {"a", "b"}) {
      // The target folder does not exist yet when its links are made; a symbolic link may point at
      // nothing. The next round creates it, and the write after the loop creates the last one.
      fs::create_directory_symlink(dir / fmt::format("L{}", level + 1), dir / fmt::format("L{}", level) / link);
    }
  }
  testing::write_file(dir / fmt::format("L{}", levels) / "x.zevtc", "x");
  return dir / "L0";
}

TEST(WalkLogFiles, ALatticeOfDirectoryLinksListsEachFileOnceByItsFirstPath) {
  testing::TempDir dir;
  // Twelve levels give 2^12 = 4096 paths to one file, so a walk that followed each path would list
  // it 4096 times.
  const fs::path root = make_link_lattice(dir, 12);
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const Walked w = walk(root, threads);
    ASSERT_EQ(w.files.size(), 1u);
    // The exact path is pinned for one thread. For four, the test pins the number of files and the
    // issues, not which path won.
    if (threads == 1) {
      // At each level the link the listing gives first.
      fs::path first;
      for (int level = 0; level < 12; ++level) {
        // Takes the first entry of an unchanged folder, which is "a" or "b" depending on the file
        // system, so neither name can be written into the test.
        first /= fs::directory_iterator(dir / fmt::format("L{}", level))->path().filename();
      }
      EXPECT_EQ(relative(root, w.files), std::vector<std::string>{(first / "x.zevtc").string()});
    }
    // Each of the 11 folders below the first link is met once more through
    // its second link, and left alone.
    EXPECT_EQ(w.issues.size(), 12u);
    for (const auto& issue : w.issues) EXPECT_EQ(issue.kind, detail::WalkIssueKind::AlreadyWalked) << issue.path;
  }
}

// Uses the machine's own /proc and /sys, so both must be mounted. The links are reported under
// their path in the tree and nothing below them is listed.
TEST(WalkLogFiles, KernelFileSystemsLinkedIntoTheTreeAreNotEntered) {
  testing::TempDir dir;
  testing::write_file(dir / "a.zevtc", "x");
  fs::create_directory_symlink("/proc", dir / "proc");
  fs::create_directory_symlink("/sys", dir / "sys");
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    const Walked w = walk(dir.path(), threads);
    EXPECT_THAT(relative(dir.path(), w.files), ElementsAre("a.zevtc"));
    std::vector<std::pair<detail::WalkIssueKind, std::string>> issues;
    for (const auto& i : w.issues) issues.emplace_back(i.kind, fs::path(i.path).filename().string());
    EXPECT_THAT(issues, UnorderedElementsAre(std::pair(detail::WalkIssueKind::KernelFileSystem, "proc"),
                                             std::pair(detail::WalkIssueKind::KernelFileSystem, "sys")));
  }
}

// The bytes 0xff and 0xfe never occur in UTF-8. Of the three bad names, the log and the folder are
// reported once each; the log inside that folder gets no issue of its own and the text file gets
// none.
TEST(WalkLogFiles, SkipsNamesThatAreNotUtf8) {
  testing::TempDir dir;
  testing::write_file(dir / "good.zevtc", "x");
  testing::write_file(dir / "bad\xff.zevtc", "x");
  testing::write_file(dir / "bad\xfe dir" / "inside.zevtc", "x");
  testing::write_file(dir / "ignored\xff.txt", "x");  // not a log: not worth a word
  const Walked w = walk(dir.path());
  EXPECT_THAT(relative(dir.path(), w.files), ElementsAre("good.zevtc"));
  ASSERT_EQ(w.issues.size(), 2u);
  for (const auto& i : w.issues) EXPECT_EQ(i.kind, detail::WalkIssueKind::NotUtf8);
}

// Runs `body` on a thread without the capabilities that let root read any
// directory, so permission tests mean the same for root and other users.
template <typename F>
void without_dac_override(F body) {
  // Linux keeps capabilities per thread, so dropping them on a helper thread leaves the rest of
  // the test process as it was.
  std::thread t([&] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface splits the 64-bit sets over two 32-bit entries, hence the array
    // of two.
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) == 0) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        // The quotient picks the entry and the remainder the bit: CAP_DAC_READ_SEARCH is 2, so bit
        // 2 of data[0] is cleared. The effective set decides permission checks, and the permitted
        // set is left alone.
        data[cap / 32].effective &= ~(1u << (cap % 32));
      }
      ::syscall(SYS_capset, &header, data);
    }
    body();
  });
  // Joining here lets callers capture locals by reference and read the results as soon as this
  // returns.
  t.join();
}

TEST(WalkLogFiles, UnreadableFolderContributesNothingAndTheRestIsKept) {
  testing::TempDir dir;
  testing::write_file(dir / "ok" / "a.zevtc", "x");
  testing::write_file(dir / "locked" / "hidden.zevtc", "x");
  fs::permissions(dir / "locked", fs::perms::none);
  Walked w;
  without_dac_override([&] { w = walk(dir.path()); });
  // Restored before the assertions, because a failing ASSERT leaves the test at once and the
  // temporary folder could then not be emptied by an ordinary user.
  fs::permissions(dir / "locked", fs::perms::owner_all);
  EXPECT_THAT(relative(dir.path(), w.files), ElementsAre("ok/a.zevtc"));
  ASSERT_EQ(w.issues.size(), 1u);
  EXPECT_EQ(w.issues[0].kind, detail::WalkIssueKind::UnreadableDirectory);
  EXPECT_EQ(w.issues[0].path, (dir / "locked").string());
  // The system's text for EACCES, passed on as the reason.
  EXPECT_EQ(w.issues[0].reason, "Permission denied");
}

}  // namespace
}  // namespace brenk::workers
