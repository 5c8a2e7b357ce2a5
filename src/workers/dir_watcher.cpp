// src/workers/dir_watcher.cpp
#include "workers/detail/dir_watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "support/directory.h"
#include "workers/detail/walk.h"

namespace brenk::workers::detail {
namespace {

// What is asked of the kernel for each directory. Creation, writes, closes
// after writing, attribute changes (a touch) and both halves of a rename are
// what announce a log being written or arriving; deletions and the watched
// directory's own removal or move keep the table of watches true. Plain
// opens and reads are left out: they never change a log and would only add
// traffic.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;

std::string join(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

bool is_dir_following_links(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// /proc links back to the whole file system from every process; no kernel
// file system holds logs, so none is watched.
bool on_kernel_file_system(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool kernel = is_kernel_file_system(fd);
  ::close(fd);
  return kernel;
}

}  // namespace

struct RecursiveWatcher::Impl {
  int inotify_fd = -1;
  int wake_fd = -1;
  Handler on_event;
  ErrorHandler on_error;
  std::thread thread;

  mutable std::mutex mutex;
  std::unordered_map<int, std::string> paths_by_wd;

  ~Impl() {
    if (thread.joinable()) {
      const uint64_t one = 1;
      [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
      thread.join();
    }
    if (inotify_fd >= 0) ::close(inotify_fd);
    if (wake_fd >= 0) ::close(wake_fd);
  }

  void report_error(const std::string& text) {
    if (on_error) on_error(text);
  }

  // Adds a watch for `dir`; true when the directory was not watched before
  // (inotify hands back the existing descriptor for a directory it already
  // watches, whatever path reached it, so each directory, known by its
  // inode, is entered once however many links lead to it). False without an
  // error for a directory of a kernel file system.
  bool add_one(const std::string& dir, std::string* error) {
    if (on_kernel_file_system(dir)) return false;
    const int wd = ::inotify_add_watch(inotify_fd, dir.c_str(), kWatchMask);
    if (wd < 0) {
      if (error) *error = std::strerror(errno);
      return false;
    }
    std::lock_guard lock(mutex);
    return paths_by_wd.emplace(wd, dir).second;
  }

  // Watches every directory below `dir` (already watched itself). When
  // `found_files` is given, the regular files met on the way are collected:
  // they may have been written before their directory had a watch.
  void add_below(const std::string& dir, std::vector<std::string>* found_files) {
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) {
      report_error("Cannot list '" + dir + "': " + std::strerror(errno));
      return;
    }
    std::vector<std::string> subdirs;
    // A listing that breaks off is taken as far as it got.
    (void)for_each_dir_entry(stream, [&](const dirent& ent) {
      std::string path = join(dir, ent.d_name);
      bool is_dir = ent.d_type == DT_DIR;
      if (ent.d_type == DT_LNK || ent.d_type == DT_UNKNOWN) is_dir = is_dir_following_links(path);
      if (is_dir) {
        subdirs.push_back(std::move(path));
      } else if (found_files) {
        found_files->push_back(std::move(path));
      }
    });
    ::closedir(stream);
    for (const std::string& sub : subdirs) {
      std::string error;
      if (add_one(sub, &error)) {
        add_below(sub, found_files);
      } else if (!error.empty()) {
        report_error("Cannot watch '" + sub + "': " + error);
      }
    }
  }

  // Forgets the watches of `dir` and of everything below it (a directory
  // moved out of the tree keeps its watches in the kernel otherwise, under
  // paths that no longer hold).
  void remove_subtree(const std::string& dir) {
    std::lock_guard lock(mutex);
    const std::string prefix = dir + '/';
    for (auto it = paths_by_wd.begin(); it != paths_by_wd.end();) {
      if (it->second == dir || it->second.compare(0, prefix.size(), prefix) == 0) {
        ::inotify_rm_watch(inotify_fd, it->first);
        it = paths_by_wd.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::string path_of(int wd) {
    std::lock_guard lock(mutex);
    const auto it = paths_by_wd.find(wd);
    return it == paths_by_wd.end() ? std::string() : it->second;
  }

  void emit(WatchEventKind kind, std::vector<std::string> paths) {
    if (on_event) on_event(WatchEvent{kind, std::move(paths)});
  }

  void handle(const inotify_event& ev) {
    if (ev.mask & IN_Q_OVERFLOW) {
      emit(WatchEventKind::Other, {});
      return;
    }
    if (ev.mask & IN_IGNORED) {
      std::lock_guard lock(mutex);
      paths_by_wd.erase(ev.wd);
      return;
    }
    const std::string dir = path_of(ev.wd);
    if (dir.empty()) return;  // a watch removed while its events were queued
    if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
      emit(WatchEventKind::Remove, {dir});
      return;
    }
    const std::string path = ev.len > 0 ? join(dir, ev.name) : dir;
    const bool is_dir = (ev.mask & IN_ISDIR) != 0 || ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && is_dir_following_links(path));
    if (ev.mask & (IN_CREATE | IN_MOVED_TO)) {
      emit(WatchEventKind::Create, {path});
      if (is_dir) watch_new_directory(path);
    } else if (ev.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      emit(WatchEventKind::Modify, {path});
    } else if (ev.mask & (IN_DELETE | IN_MOVED_FROM)) {
      if (is_dir && (ev.mask & IN_MOVED_FROM)) remove_subtree(path);
      emit(WatchEventKind::Remove, {path});
    } else {
      emit(WatchEventKind::Other, {path});
    }
  }

  void watch_new_directory(const std::string& path) {
    std::string error;
    if (!add_one(path, &error)) {
      if (!error.empty()) report_error("Cannot watch '" + path + "': " + error);
      return;
    }
    std::vector<std::string> files;
    add_below(path, &files);
    if (!files.empty()) emit(WatchEventKind::Create, std::move(files));
  }

  void run() {
    // Large enough for many events at once; aligned as inotify_event needs.
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        report_error(std::string("poll failed: ") + std::strerror(errno));
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        report_error(std::string("read failed: ") + std::strerror(errno));
        return;
      }
      for (ssize_t offset = 0; offset < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
        handle(*ev);
        offset += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
};

RecursiveWatcher::RecursiveWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RecursiveWatcher::~RecursiveWatcher() = default;

Result<std::unique_ptr<RecursiveWatcher>> RecursiveWatcher::create(Handler on_event, ErrorHandler on_error) {
  auto impl = std::make_unique<Impl>();
  impl->on_event = std::move(on_event);
  impl->on_error = std::move(on_error);
  impl->inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl->inotify_fd < 0) return fail("{}", std::strerror(errno));
  impl->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0) return fail("{}", std::strerror(errno));
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<RecursiveWatcher>(new RecursiveWatcher(std::move(impl)));
}

Status RecursiveWatcher::watch(const std::string& root) {
  if (!is_dir_following_links(root)) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) return fail("{}", std::strerror(errno));
    return fail("{}", std::strerror(ENOTDIR));
  }
  std::string error;
  if (!impl_->add_one(root, &error)) {
    if (!error.empty()) return fail("{}", error);
    return {};  // already watched
  }
  impl_->add_below(root, nullptr);
  return {};
}

size_t RecursiveWatcher::watched_directory_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->paths_by_wd.size();
}

}  // namespace brenk::workers::detail
