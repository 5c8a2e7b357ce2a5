// src/support/sqlite_vfs.h
//
// The VFS every Connection opens its files with: SQLite's default unix VFS,
// except that a WAL frame (a 24-byte frame header written at offset X, then
// its page at X + 24) goes to the file in one pwritev instead of two
// pwrite calls. The header is held back only until the file's next
// operation of any kind: the page write that follows it joins it, and any
// other call writes it out first, so the file sees the same bytes in the
// same order and no other connection can see the difference (frames are
// found through the wal-index only after all of a commit's frames are
// written). Nothing else is buffered.
#pragma once

#include <cstdint>

namespace brenk::sqlite::detail {

//! The VFS name to open connections with, registered on first use; null
//! (SQLite's default VFS) if it could not be registered.
const char* vfs_name();

//! Frames written as one header-and-page write since the process started.
//! Stays 0 where the WAL file's descriptor could not be confirmed (then
//! every write goes through the default VFS unchanged).
std::uint64_t merged_wal_frames();

}  // namespace brenk::sqlite::detail
