// src/support/sqlite_vfs.h
//
// The VFS every Connection opens its files with: SQLite's default unix VFS,
// except that the frames SQLite writes to a WAL file one header and one
// page at a time (a 24-byte header at offset X, its page at X + 24, the
// next frame right after) are held back and written out together, up to
// 256 KiB per call. Held bytes go out before any other operation on the WAL
// file, right after the page of a commit frame (a commit is published in
// the wal-index with no further call on the file, and other connections
// then read its frames), and before the connection gives up the WAL's
// write lock (frames of a transaction rolled back after spilling pages),
// so no other writer can write those bytes before them. The file sees the
// same bytes in the same order as with the default VFS; only uncommitted
// frames wait, and those no reader or recovery takes. The frames of a
// commit whose write failed are dropped, never written later: SQLite has
// told the caller that commit failed.
#pragma once

#include <cstdint>

namespace brenk::sqlite::detail {

//! The VFS name to open connections with, registered on first use; null
//! (SQLite's default VFS) if it could not be registered.
const char* vfs_name();

//! Frames whose header and page went out in one write since the process
//! started. Stays 0 where the WAL file's descriptor could not be confirmed
//! (then every write goes through the default VFS unchanged).
std::uint64_t merged_wal_frames();

}  // namespace brenk::sqlite::detail
