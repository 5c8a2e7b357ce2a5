// src/support/directory.h
// The one loop over the entries of a directory.
#pragma once

#include <dirent.h>

#include <cerrno>
#include <string_view>

namespace brenk {

//! Reads `stream` to its end, calling `entry(const dirent&)` for every entry
//! but "." and "..". Returns 0, or the errno of the read that failed (the
//! entries before it have been seen). readdir() tells its end from a failure
//! only through errno, so errno is cleared before each read; `entry` may
//! change it freely. The stream stays open. Any thread.
template <class F>
int for_each_dir_entry(DIR* stream, F&& entry) {
  for (;;) {
    errno = 0;
    const dirent* ent = ::readdir(stream);
    if (ent == nullptr) return errno;
    const std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    entry(*ent);
  }
}

}  // namespace brenk
