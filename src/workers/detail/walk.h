// src/workers/detail/walk.h
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brenk::workers::detail {

//! Why the walk left something out.
enum class WalkIssueKind {
  UnreadableDirectory,  //!< opening or listing a directory failed
  UnreadableEntry,      //!< a link that points nowhere, a vanished entry, no permission
  LinkLoop,             //!< a directory that is its own ancestor once links are followed
  NotUtf8,              //!< a name that is not valid UTF-8 (cannot be stored as text)
  AlreadyWalked,        //!< a directory already walked through another path (links)
  KernelFileSystem,     //!< a directory of /proc, /sys and the like, never walked
};

struct WalkIssue {
  WalkIssueKind kind;
  std::string path;    //!< raw bytes of the path
  std::string reason;  //!< the system's error text, empty when there is none
};

using WalkIssueSink = std::function<void(const WalkIssue&)>;

//! Walks the tree under `root` depth first, each directory in the order the
//! file system lists it, following symbolic links (the root too), and returns
//! every entry that is a regular file after following links and whose name
//! `is_log_file` accepts. Each directory is entered once, by the first path
//! that reaches it (by its device and inode), so a file reached through
//! several directory links is listed once. Entries that cannot be read, link
//! loops, directories already walked, kernel file systems and names that are
//! not UTF-8 are left out and reported to `issues` (may be empty). A missing
//! root gives an empty list. With `threads` above 1 the folders of the root
//! are walked by that many threads (the result is the same, except that a
//! directory linked from two of the root's folders is listed under the path
//! that reached it first in time).
//! Blocking; any thread.
std::vector<std::string> walk_log_files(const std::string& root, const WalkIssueSink& issues, unsigned threads = 1);

//! True when the open directory `fd` lies on a kernel file system (proc,
//! sysfs, cgroup, devpts, debugfs and the like), which no walk or watch
//! enters.
bool is_kernel_file_system(int fd);

}  // namespace brenk::workers::detail
