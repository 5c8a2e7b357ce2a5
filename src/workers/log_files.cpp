// src/workers/log_files.cpp
// What a log file is, what its name says about it, and the walk that finds
// log files under a directory.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "support/directory.h"
#include "support/utf8.h"
#include "workers/detail/walk.h"
#include "workers/workers.h"

namespace brenk::workers {
namespace {

// The last component of `path`, ignoring trailing slashes and "." components;
// empty for "..", "/" and the empty path (they name no file).
std::string_view file_name_of(std::string_view path) {
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (path == ".") return {};
    if (path.size() >= 2 && path.substr(path.size() - 2) == "/.") {
      path.remove_suffix(2);
      continue;
    }
    break;
  }
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  return name;
}

// Splits a file name at its last dot. A name whose only dot is its first
// character (".evtc") has no extension.
struct NameParts {
  std::string_view stem;
  std::string_view extension;
  bool has_extension = false;
};
NameParts split_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {name, {}, false};
  return {name.substr(0, dot), name.substr(dot + 1), true};
}

bool equals_ascii_lower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// A decimal number of the form [sign]digits filling the whole of `field`.
std::optional<int> parse_field(std::string_view field, bool allow_minus) {
  bool negative = false;
  if (!field.empty() && (field[0] == '+' || (allow_minus && field[0] == '-'))) {
    negative = field[0] == '-';
    field.remove_prefix(1);
  }
  if (field.empty()) return std::nullopt;
  int value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar
// (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

bool is_log_file(std::string_view path) {
  const auto parts = split_name(file_name_of(path));
  if (!parts.has_extension || !is_valid_utf8(parts.extension)) return false;
  // Unicode lower-casing maps no non-ASCII character onto e, v, t, c or z,
  // so an ASCII comparison gives the same answer.
  return equals_ascii_lower(parts.extension, "evtc") || equals_ascii_lower(parts.extension, "zevtc");
}

std::optional<int64_t> start_time_from_file_name(std::string_view path) {
  const std::string_view stem = split_name(file_name_of(path)).stem;
  if (stem.empty() || !is_valid_utf8(stem) || stem.size() < 15) return std::nullopt;
  const std::string_view s = stem.substr(0, 15);
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  }
  if (s[8] != '-') return std::nullopt;
  const auto year = parse_field(s.substr(0, 4), true);
  const auto month = parse_field(s.substr(4, 2), false);
  const auto day = parse_field(s.substr(6, 2), false);
  const auto hour = parse_field(s.substr(9, 2), false);
  const auto minute = parse_field(s.substr(11, 2), false);
  const auto second = parse_field(s.substr(13, 2), false);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

namespace detail {

bool is_kernel_file_system(int fd) {
  struct statfs info {};
  if (::fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case EFIVARFS_MAGIC:
    case SELINUX_MAGIC:
      return true;
    default:
      return false;
  }
}

namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

struct DirIdHash {
  size_t operator()(const DirId& id) const noexcept {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(id.dev));
  }
};

// The directories entered so far in one walk, shared by its threads. Links
// can reach one directory by many paths: two links per level make 2^n paths
// to the bottom of n levels, so only remembering every directory entered
// (not just the ancestors) keeps the walk linear in the tree's size.
class VisitedDirs {
 public:
  //! True when `id` was not entered before (it counts as entered now).
  bool enter(const DirId& id) {
    std::lock_guard lock(mutex_);
    return ids_.insert(id).second;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<DirId, DirIdHash> ids_;
};

enum class EntryType { Directory, File, Other, Unreadable };

// Directories held open at once while descending; below that depth a
// directory's listing is read whole and its descriptor closed first, so that
// a very deep tree cannot run out of descriptors.
constexpr size_t kMaxOpenDirectories = 64;

class Walker {
  struct Listed {
    std::string name;
    EntryType type;
    int error;  // errno, for Unreadable
  };

 public:
  Walker(const WalkIssueSink& issues, std::vector<std::string>& out, VisitedDirs& visited)
      : issues_(issues), out_(out), visited_(visited) {}

  void walk_root(const std::string& root, unsigned threads) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      // A missing root is the ordinary "nothing there" case; anything else
      // (a loop, no permission on a parent) is worth a word.
      if (errno != ENOENT) report(WalkIssueKind::UnreadableEntry, root, std::strerror(errno));
      return;
    }
    path_ = root;
    if (S_ISDIR(st.st_mode)) {
      if (threads > 1) walk_root_in_parallel(threads);
      else walk_dir(-1);
    } else if (S_ISREG(st.st_mode) && is_log_file(root)) {
      out_.push_back(root);
    }
  }

 private:
  // The root's folders are walked by several threads, each into a list of
  // its own; the lists are joined in the root's listing order, so the result
  // is the one a single walk gives.
  void walk_root_in_parallel(unsigned threads) {
    std::vector<Listed> listed;
    DirId root_id{};
    if (!list_whole(listed, root_id)) return;
    std::vector<std::vector<std::string>> parts(listed.size());
    std::vector<size_t> folders;
    const std::string root = path_;
    for (size_t i = 0; i < listed.size(); ++i) {
      if (listed[i].type == EntryType::Directory && is_valid_utf8(listed[i].name)) {
        folders.push_back(i);
      } else {
        Walker single(issues_, parts[i], visited_);
        single.path_ = root;
        single.visit(listed[i].name, listed[i].type, listed[i].error, -1);
      }
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
      for (size_t k = next++; k < folders.size(); k = next++) {
        const size_t i = folders[k];
        Walker sub(issues_, parts[i], visited_);
        sub.ancestors_.push_back(root_id);
        sub.path_ = root;
        sub.visit(listed[i].name, EntryType::Directory, 0, -1);
      }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < std::min<size_t>(threads, folders.size()); ++t) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    size_t total = 0;
    for (const auto& part : parts) total += part.size();
    out_.reserve(out_.size() + total);
    for (auto& part : parts) {
      for (auto& path : part) out_.push_back(std::move(path));
    }
  }

  // Reads the whole listing of the directory at path_ (the root).
  bool list_whole(std::vector<Listed>& listed, DirId& id) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      return false;
    }
    if (is_kernel_file_system(fd)) {
      report(WalkIssueKind::KernelFileSystem, path_, {});
      ::close(fd);
      return false;
    }
    id = DirId{st.st_dev, st.st_ino};
    visited_.enter(id);
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(errno));
      ::close(fd);
      return false;
    }
    const int read_error = for_each_dir_entry(stream, [&](const dirent& ent) {
      int error = 0;
      const EntryType type = type_of(fd, ent, error);
      if (type != EntryType::Other) listed.push_back({std::string(ent.d_name), type, error});
    });
    if (read_error != 0) report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(read_error));
    ::closedir(stream);
    return true;
  }

  void report(WalkIssueKind kind, const std::string& path, std::string reason) {
    if (issues_) issues_(WalkIssue{kind, path, std::move(reason)});
  }

  // The type of one entry, following links. `error` is set for Unreadable.
  static EntryType type_of(int dir_fd, const dirent& ent, int& error) {
    unsigned char type = ent.d_type;
    if (type == DT_LNK || type == DT_UNKNOWN) {
      // Follow the link (or learn the type the file system did not give).
      struct stat st {};
      if (::fstatat(dir_fd, ent.d_name, &st, 0) != 0) {
        error = errno;
        return EntryType::Unreadable;
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) return EntryType::Directory;
    if (type == DT_REG) return EntryType::File;
    return EntryType::Other;
  }

  // Handles one entry of the directory whose path is in path_; `parent_fd`
  // is that directory's descriptor, or -1 when it has been closed.
  void visit(std::string_view name, EntryType type, int error, int parent_fd) {
    const size_t dir_length = path_.size();
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += name;
    // A name that is not UTF-8 cannot be stored as a text path that still
    // opens the file, so such a directory or log is left out.
    switch (type) {
      case EntryType::Directory:
        if (!is_valid_utf8(name)) report(WalkIssueKind::NotUtf8, path_, {});
        else walk_dir(parent_fd, name);
        break;
      case EntryType::File:
        if (!is_log_file(name)) break;
        if (!is_valid_utf8(name)) report(WalkIssueKind::NotUtf8, path_, {});
        else out_.push_back(path_);
        break;
      case EntryType::Unreadable:
        report(error == ELOOP ? WalkIssueKind::LinkLoop : WalkIssueKind::UnreadableEntry, path_,
               std::strerror(error));
        break;
      case EntryType::Other:
        break;
    }
    path_.resize(dir_length);
  }

  // Walks the directory at path_ (opened relative to `parent_fd` by `name`
  // when the parent is still open).
  void walk_dir(int parent_fd, std::string_view name = {}) {
    const int fd = parent_fd >= 0 ? ::openat(parent_fd, std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(errno));
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(errno));
      ::close(fd);
      return;
    }
    const DirId id{st.st_dev, st.st_ino};
    for (const DirId& ancestor : ancestors_) {
      if (ancestor == id) {
        report(WalkIssueKind::LinkLoop, path_, {});
        ::close(fd);
        return;
      }
    }
    // Its files were listed under the path that reached it first.
    if (!visited_.enter(id)) {
      report(WalkIssueKind::AlreadyWalked, path_, {});
      ::close(fd);
      return;
    }
    // Kernel file systems hold no logs, and /proc alone links back to the
    // whole file system from every process.
    if (is_kernel_file_system(fd)) {
      report(WalkIssueKind::KernelFileSystem, path_, {});
      ::close(fd);
      return;
    }
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(errno));
      ::close(fd);
      return;
    }
    ancestors_.push_back(id);
    const bool keep_open = ancestors_.size() < kMaxOpenDirectories;
    std::vector<Listed> listed;
    const int read_error = for_each_dir_entry(stream, [&](const dirent& ent) {
      int error = 0;
      const EntryType type = type_of(fd, ent, error);
      if (type == EntryType::Other) return;
      if (keep_open) visit(ent.d_name, type, error, fd);
      else listed.push_back({std::string(ent.d_name), type, error});
    });
    if (read_error != 0) report(WalkIssueKind::UnreadableDirectory, path_, std::strerror(read_error));
    ::closedir(stream);
    for (const Listed& entry : listed) visit(entry.name, entry.type, entry.error, -1);
    ancestors_.pop_back();
  }

  const WalkIssueSink& issues_;
  std::vector<std::string>& out_;
  VisitedDirs& visited_;
  std::vector<DirId> ancestors_;
  std::string path_;  // the entry being looked at; grows and shrinks with the walk
};

}  // namespace

std::vector<std::string> walk_log_files(const std::string& root, const WalkIssueSink& issues, unsigned threads) {
  std::vector<std::string> out;
  // Issues may come from several threads at once; the caller's sink sees
  // them one at a time.
  std::mutex issue_mutex;
  const WalkIssueSink serialised = [&](const WalkIssue& issue) {
    std::lock_guard lock(issue_mutex);
    if (issues) issues(issue);
  };
  VisitedDirs visited;
  Walker walker(threads > 1 ? serialised : issues, out, visited);
  walker.walk_root(root, threads);
  return out;
}

}  // namespace detail
}  // namespace brenk::workers
