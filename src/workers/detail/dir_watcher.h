// src/workers/detail/dir_watcher.h
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/result.h"

namespace brenk::workers::detail {

enum class WatchEventKind { Any, Access, Create, Modify, Remove, Other };

//! One notification of the watcher: what happened and to which paths (raw
//! bytes, as the file system names them).
struct WatchEvent {
  WatchEventKind kind = WatchEventKind::Other;
  std::vector<std::string> paths;
};

//! Watches directory trees with inotify, one watch per directory, on a thread
//! of its own. inotify is not recursive: every directory of a tree gets its
//! own watch, a directory that appears later is watched as soon as its
//! creation is seen and then listed, so that files written into it before its
//! watch existed are reported as created. Symbolic links to directories are
//! followed; a directory reached twice (a link loop, two links to one place)
//! is watched once.
class RecursiveWatcher {
 public:
  using Handler = std::function<void(WatchEvent)>;
  using ErrorHandler = std::function<void(const std::string&)>;

  //! Starts the watcher thread. `on_event` and `on_error` run on that thread
  //! (and `on_error` also on the thread calling watch()) and must not block.
  //! Fails with the system's error text when inotify cannot be set up.
  static Result<std::unique_ptr<RecursiveWatcher>> create(Handler on_event, ErrorHandler on_error = {});

  //! Stops the thread and drops every watch.
  ~RecursiveWatcher();
  RecursiveWatcher(const RecursiveWatcher&) = delete;
  RecursiveWatcher& operator=(const RecursiveWatcher&) = delete;

  //! Watches `root` and every directory below it. Fails with the system's
  //! error text when `root` itself cannot be watched; a sub-directory that
  //! cannot be watched is reported to the error handler and skipped. Any
  //! thread; returns once every directory present now has its watch.
  Status watch(const std::string& root);

  //! Number of directories watched now (for tests and diagnostics).
  size_t watched_directory_count() const;

  struct Impl;

 private:
  explicit RecursiveWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brenk::workers::detail
