// tests/workers/dir_watcher_test.cpp
#include "workers/detail/dir_watcher.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace brenk::workers::detail {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects the watcher's events and lets a test wait for one that names a
// path with a given kind.
class Recorder {
 public:
  // The handler keeps a pointer to this Recorder, so the recorder has to outlive the watcher. The
  // tests declare it first, which destroys it last. The lock is needed because events can arrive
  // while the test's thread is waiting.
  RecursiveWatcher::Handler handler() {
    return [this](WatchEvent ev) {
      std::lock_guard lock(mutex_);
      for (auto& p : ev.paths) seen_.emplace(ev.kind, p);
      changed_.notify_all();
    };
  }
  // The condition is tested before waiting, so an event that came before the call counts as well.
  // Events are not removed: a second wait for the same kind and path succeeds at once and proves
  // nothing new. Returns false when the limit runs out.
  bool wait_for(WatchEventKind kind, const fs::path& path, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return seen_.count({kind, path.string()}) > 0; });
  }
  // Looks only at what has arrived so far, without waiting. A false answer means something only
  // after a later event has been seen.
  bool saw_any(const fs::path& path) {
    std::lock_guard lock(mutex_);
    for (const auto& [kind, p] : seen_) {
      if (p == path.string()) return true;
    }
    return false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  // A set, since repeated events for one path add nothing to what the tests ask.
  std::set<std::pair<WatchEventKind, std::string>> seen_;
};

TEST(RecursiveWatcher, ReportsChangesAnywhereInTheTree) {
  testing::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  Recorder rec;
  auto watcher = RecursiveWatcher::create(rec.handler());
  ASSERT_TRUE(watcher.has_value()) << watcher.error().message;
  ASSERT_TRUE((*watcher)->watch(dir.path().string()).has_value());
  // The root, a and a/b.
  EXPECT_EQ((*watcher)->watched_directory_count(), 3u);

  testing::write_file(dir / "a" / "b" / "x.zevtc", "1");
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Create, dir / "a" / "b" / "x.zevtc"));
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Modify, dir / "a" / "b" / "x.zevtc"));
  fs::remove(dir / "a" / "b" / "x.zevtc");
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Remove, dir / "a" / "b" / "x.zevtc"));
}

TEST(RecursiveWatcher, WatchesNewFoldersAndReportsWhatWasWrittenBeforeTheirWatch) {
  testing::TempDir dir;
  // A separate folder outside the watched tree, so that renames move whole trees in and out in one
  // step. fs::rename needs both to be on the same file system.
  testing::TempDir staging;
  // A whole tree moved in at once: nothing inside it was ever seen by a watch.
  testing::write_file(staging / "tree" / "inner" / "early.zevtc", "1");
  Recorder rec;
  auto watcher = RecursiveWatcher::create(rec.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path().string()).has_value());

  fs::rename(staging / "tree", dir / "tree");
  // The move itself names only "tree", so this event has to come from the watcher looking through
  // the new folder.
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Create, dir / "tree" / "inner" / "early.zevtc"));

  // And the new folders are watched from then on.
  testing::write_file(dir / "tree" / "inner" / "later.zevtc", "2");
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Modify, dir / "tree" / "inner" / "later.zevtc"));

  // A folder moved out is forgotten.
  fs::rename(dir / "tree", staging / "gone");
  // Waiting here makes sure the watcher has handled the move before anything is written in the
  // moved folder.
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Remove, dir / "tree"));
  // An inotify watch follows the directory, not its path, so one left on "inner" would report this
  // file under its old path in dir. The marker is written afterwards: once it is seen, such an
  // event would have been seen too.
  testing::write_file(staging / "gone" / "inner" / "outside.zevtc", "3");
  testing::write_file(dir / "marker.zevtc", "4");
  EXPECT_TRUE(rec.wait_for(WatchEventKind::Modify, dir / "marker.zevtc"));
  EXPECT_FALSE(rec.saw_any(dir / "tree" / "inner" / "outside.zevtc"));
  // Only the root is left; "tree" and "inner" no longer count.
  EXPECT_EQ((*watcher)->watched_directory_count(), 1u);
}

TEST(RecursiveWatcher, LinkLoopsAreWatchedOnceAndMissingRootsFail) {
  testing::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directory_symlink(dir.path(), dir / "a" / "loop");
  Recorder rec;
  auto watcher = RecursiveWatcher::create(rec.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch(dir.path().string()).has_value());
  // The root and a. The link leads back to the root, which is already watched.
  EXPECT_EQ((*watcher)->watched_directory_count(), 2u);

  // A missing root is an error of watch() itself, with the system's text for it; the watcher made
  // above stays usable for its first root.
  const Status missing = (*watcher)->watch((dir / "missing").string());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory");
}

TEST(RecursiveWatcher, LatticesOfLinksAndKernelFileSystemsAreWatchedOnceOrNotAtAll) {
  testing::TempDir dir;
  // Twelve levels of two links each to the next level: 4,096 paths to the
  // bottom, thirteen directories.
  for (int level = 0; level < 12; ++level) {
    fs::create_directories(dir / fmt::format("L{}", level));
    for (const char* link : {"a", "b"}) {
      // The links are made before the level they point to exists, which a symbolic link allows.
      // L12, the last target, is created after the loop.
      fs::create_directory_symlink(dir / fmt::format("L{}", level + 1), dir / fmt::format("L{}", level) / link);
    }
  }
  fs::create_directories(dir / "L12");
  fs::create_directory_symlink("/proc", dir / "L0" / "proc");
  Recorder rec;
  auto watcher = RecursiveWatcher::create(rec.handler());
  ASSERT_TRUE(watcher.has_value());
  ASSERT_TRUE((*watcher)->watch((dir / "L0").string()).has_value());
  // L0 to L12, each once although 2^12 paths lead to the last. /proc adds nothing, and the folder
  // above L0 is not part of the watched tree.
  EXPECT_EQ((*watcher)->watched_directory_count(), 13u);
}

}  // namespace
}  // namespace brenk::workers::detail
