// src/support/sqlite_vfs.cpp
#include "support/sqlite_vfs.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/uio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace brenk::sqlite::detail {
namespace {

// The size of a WAL frame header (a frame is this header, then one page).
constexpr int kFrameHeaderSize = 24;

sqlite3_vfs* g_base = nullptr;
sqlite3_vfs g_vfs;
const char* g_name = nullptr;
std::atomic<std::uint64_t> g_merged{0};

// What a WAL file holds back in memory: up to this many bytes of frames
// that follow one another, written out in one call.
constexpr std::size_t kBatchBytes = 256 * 1024;

struct ShimFile {
  sqlite3_file base;  // pMethods: one of the tables below, or null
  sqlite3_file* real;  // the default VFS's file, placed right after this struct
  int fd;              // the WAL file's descriptor for batched writes; -1: none
  const char* name;    // as SQLite gave it to xOpen (valid until xClose); may be null
  bool main_db;        // a main database file (its shm locks are the WAL's)
  // Of a WAL file: bytes written by SQLite and not yet to the file, which
  // belong at [pending_offset, pending_offset + pending_size).
  unsigned char* pending;  // kBatchBytes, allocated on first use
  std::size_t pending_size;
  sqlite3_int64 pending_offset;
  bool after_header;         // the last write taken was a frame header
  bool after_commit_header;  // ... the header of a commit frame
};

constexpr std::size_t kShimSize = (sizeof(ShimFile) + 15) & ~std::size_t{15};

ShimFile* shim(sqlite3_file* file) { return reinterpret_cast<ShimFile*>(file); }
sqlite3_file* real(sqlite3_file* file) { return shim(file)->real; }

// Every WAL file with bytes held back, under one lock: the main database
// file's shm lock calls, which are another file object, write them out.
std::mutex g_pending_mutex;
std::vector<ShimFile*> g_pending;

// pending_size is read without the lock by flush(); every change goes
// through set_pending, under it.
bool has_pending(ShimFile* f) {
  return std::atomic_ref<std::size_t>(f->pending_size).load(std::memory_order_acquire) != 0;
}
void set_pending(ShimFile* f, std::size_t size) {
  std::atomic_ref<std::size_t>(f->pending_size).store(size, std::memory_order_release);
}

// Writes out what `f` holds back, with the unix VFS's own handling of
// interrupted and short writes and of a full disk. What could not be
// written stays held, to be tried again by the file's next operation: it is
// never dropped while its connection may still count on it (see
// write_to_log for the one case where it no longer does). With
// g_pending_mutex held.
int flush_locked(ShimFile* f) {
  if (f->pending_size == 0) return SQLITE_OK;
  std::size_t done = 0;
  while (done < f->pending_size) {
    const ssize_t wrote = ::pwrite(f->fd, f->pending + done, f->pending_size - done,
                                   f->pending_offset + static_cast<sqlite3_int64>(done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // Whatever went out stays out; the rest is held.
      std::memmove(f->pending, f->pending + done, f->pending_size - done);
      set_pending(f, f->pending_size - done);
      f->pending_offset += static_cast<sqlite3_int64>(done);
      return wrote == 0 || errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE;
    }
    done += static_cast<std::size_t>(wrote);
  }
  set_pending(f, 0);
  g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), f), g_pending.end());
  return SQLITE_OK;
}

// Forgets what `f` holds back. With g_pending_mutex held.
void drop_locked(ShimFile* f) {
  set_pending(f, 0);
  g_pending.erase(std::remove(g_pending.begin(), g_pending.end(), f), g_pending.end());
}

int flush(ShimFile* f) {
  // Held bytes are the connection's own (see release_log_of): a file with
  // none, the usual case for every read, skips the lock.
  if (f->fd < 0 || !has_pending(f)) return SQLITE_OK;
  std::lock_guard lock(g_pending_mutex);
  return flush_locked(f);
}

// Whether a WAL file is the log of the database file `db_name`.
bool is_log_of(const ShimFile* wal, const char* db_name) {
  if (wal->name == nullptr || db_name == nullptr) return false;
  const std::size_t length = std::strlen(db_name);
  return std::strncmp(wal->name, db_name, length) == 0 && std::strcmp(wal->name + length, "-wal") == 0;
}

// Called as the connection of `db` gives up the WAL's write lock: only the
// holder of that lock writes frames, so whatever a log of this database
// holds back is its own and must be in the file before any other writer,
// here or in another process, may write over those bytes. Frames that
// cannot be written (the disk failed) belong to no commit: a commit writes
// its frames out before it returns, or drops them when it cannot. They are
// dropped rather than written late over another writer's frames.
void release_log_of(const ShimFile* db) {
  std::lock_guard lock(g_pending_mutex);
  for (size_t i = 0; i < g_pending.size();) {
    ShimFile* wal = g_pending[i];
    if (!is_log_of(wal, db->name)) {
      ++i;
      continue;
    }
    if (flush_locked(wal) != SQLITE_OK) drop_locked(wal);
  }
}

// The byte of a frame header that says whether the frame ends a commit (a
// database size in pages, big-endian, at offset 4; 0 for other frames).
bool is_commit_header(const unsigned char* header) {
  return (header[4] | header[5] | header[6] | header[7]) != 0;
}

// Takes a write to the WAL file into the held bytes when it continues
// them, writing them out first when it does not, when they would pass
// kBatchBytes, and right after the page of a commit frame: once SQLite has
// written a commit it publishes it in the wal-index, where other
// connections find its frames, without another call on this file.
//
// When that last write fails, SQLite reports the commit as failed and rolls
// its transaction back, so nothing counts on the held frames any more; they
// hold a whole commit frame, though, and written by any later call they
// would make recovery replay, after a crash, the commit its caller was told
// had failed. So they are dropped at once.
int write_to_log(ShimFile* f, const void* buffer, int size, sqlite3_int64 offset) {
  std::lock_guard lock(g_pending_mutex);
  const auto bytes = static_cast<std::size_t>(size);
  if (f->pending_size > 0 &&
      (offset != f->pending_offset + static_cast<sqlite3_int64>(f->pending_size) ||
       f->pending_size + bytes > kBatchBytes)) {
    if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
  }
  if (f->pending == nullptr && bytes <= kBatchBytes) f->pending = static_cast<unsigned char*>(std::malloc(kBatchBytes));
  if (f->pending == nullptr || bytes > kBatchBytes) {
    f->after_header = f->after_commit_header = false;
    if (int rc = flush_locked(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xWrite(f->real, buffer, size, offset);
  }
  if (f->pending_size == 0) {
    f->pending_offset = offset;
    g_pending.push_back(f);
  }
  std::memcpy(f->pending + f->pending_size, buffer, bytes);
  set_pending(f, f->pending_size + bytes);
  const bool commit_page = f->after_commit_header;
  if (f->after_header) g_merged.fetch_add(1, std::memory_order_relaxed);
  f->after_header = size == kFrameHeaderSize;
  f->after_commit_header = f->after_header && is_commit_header(static_cast<const unsigned char*>(buffer));
  if (!commit_page) return SQLITE_OK;
  const int rc = flush_locked(f);
  if (rc != SQLITE_OK) drop_locked(f);
  return rc;
}

// ---- io methods: every one writes out what the file holds back first ------

int shim_close(sqlite3_file* file) {
  ShimFile* f = shim(file);
  int flushed = SQLITE_OK;
  if (f->fd >= 0) {
    std::lock_guard lock(g_pending_mutex);
    flushed = flush_locked(f);
    // Closing drops what could not be written, as a failed write would.
    drop_locked(f);
    std::free(f->pending);
    f->pending = nullptr;
  }
  int closed = real(file)->pMethods->xClose(real(file));
  return flushed != SQLITE_OK ? flushed : closed;
}

int shim_read(sqlite3_file* file, void* buffer, int size, sqlite3_int64 offset) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xRead(real(file), buffer, size, offset);
}

int shim_write(sqlite3_file* file, const void* buffer, int size, sqlite3_int64 offset) {
  ShimFile* f = shim(file);
  if (f->fd >= 0) return write_to_log(f, buffer, size, offset);
  return f->real->pMethods->xWrite(f->real, buffer, size, offset);
}

int shim_truncate(sqlite3_file* file, sqlite3_int64 size) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xTruncate(real(file), size);
}

int shim_sync(sqlite3_file* file, int flags) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xSync(real(file), flags);
}

int shim_file_size(sqlite3_file* file, sqlite3_int64* size) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileSize(real(file), size);
}

int shim_lock(sqlite3_file* file, int level) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xLock(real(file), level);
}

int shim_unlock(sqlite3_file* file, int level) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xUnlock(real(file), level);
}

int shim_check_reserved_lock(sqlite3_file* file, int* out) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xCheckReservedLock(real(file), out);
}

int shim_file_control(sqlite3_file* file, int op, void* arg) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFileControl(real(file), op, arg);
}

// These two only ask about the device: no I/O, so held bytes may wait.
int shim_sector_size(sqlite3_file* file) {
  return real(file)->pMethods->xSectorSize(real(file));
}

int shim_device_characteristics(sqlite3_file* file) {
  return real(file)->pMethods->xDeviceCharacteristics(real(file));
}

int shim_shm_map(sqlite3_file* file, int region, int size, int extend, void volatile** out) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xShmMap(real(file), region, size, extend, out);
}

int shim_shm_lock(sqlite3_file* file, int offset, int count, int flags) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  // Slot 0 is the WAL's write lock.
  if (shim(file)->main_db && (flags & SQLITE_SHM_UNLOCK) != 0 && offset == 0) release_log_of(shim(file));
  return real(file)->pMethods->xShmLock(real(file), offset, count, flags);
}

void shim_shm_barrier(sqlite3_file* file) {
  (void)flush(shim(file));  // what fails to go out stays held for the next call
  real(file)->pMethods->xShmBarrier(real(file));
}

int shim_shm_unmap(sqlite3_file* file, int delete_flag) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xShmUnmap(real(file), delete_flag);
}

int shim_fetch(sqlite3_file* file, sqlite3_int64 offset, int size, void** out) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xFetch(real(file), offset, size, out);
}

int shim_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
  if (int rc = flush(shim(file)); rc != SQLITE_OK) return rc;
  return real(file)->pMethods->xUnfetch(real(file), offset, pointer);
}

// One table per io-methods version, so that SQLite asks for no more than
// the default VFS's file offers.
constexpr sqlite3_io_methods methods_of_version(int version) {
  return {version,
          shim_close,
          shim_read,
          shim_write,
          shim_truncate,
          shim_sync,
          shim_file_size,
          shim_lock,
          shim_unlock,
          shim_check_reserved_lock,
          shim_file_control,
          shim_sector_size,
          shim_device_characteristics,
          version >= 2 ? shim_shm_map : nullptr,
          version >= 2 ? shim_shm_lock : nullptr,
          version >= 2 ? shim_shm_barrier : nullptr,
          version >= 2 ? shim_shm_unmap : nullptr,
          version >= 3 ? shim_fetch : nullptr,
          version >= 3 ? shim_unfetch : nullptr};
}

const sqlite3_io_methods kMethods[] = {methods_of_version(1), methods_of_version(2), methods_of_version(3)};

const sqlite3_io_methods* methods_for(const sqlite3_io_methods* real_methods) {
  int version = real_methods->iVersion;
  if (version < 1) version = 1;
  if (version > 3) version = 3;
  return &kMethods[version - 1];
}

// The descriptor of a WAL file the unix VFS just opened, or -1. The unix
// VFS keeps it in its file object right after three pointers; that is only
// trusted once the descriptor is confirmed to be open on the very file of
// that name, otherwise the file's writes are left to the unix VFS.
int confirmed_descriptor(sqlite3_file* opened, const char* name) {
  if (name == nullptr || std::strncmp(g_base->zName, "unix", 4) != 0) return -1;
  if (static_cast<std::size_t>(g_base->szOsFile) < 3 * sizeof(void*) + sizeof(int)) return -1;
  int fd = -1;
  std::memcpy(&fd, reinterpret_cast<const char*>(opened) + 3 * sizeof(void*), sizeof(int));
  struct stat by_fd {};
  struct stat by_name {};
  if (fd < 0 || ::fstat(fd, &by_fd) != 0 || ::stat(name, &by_name) != 0) return -1;
  if (!S_ISREG(by_fd.st_mode) || by_fd.st_dev != by_name.st_dev || by_fd.st_ino != by_name.st_ino) return -1;
  return fd;
}

int shim_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  ShimFile* f = shim(file);
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kShimSize);
  f->real->pMethods = nullptr;
  f->fd = -1;
  f->name = name;
  f->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  f->pending = nullptr;
  f->pending_size = 0;
  f->pending_offset = 0;
  f->after_header = false;
  f->after_commit_header = false;
  int rc = g_base->xOpen(g_base, name, f->real, flags, out_flags);
  // SQLite calls xClose whenever pMethods is set, even after a failed open.
  f->base.pMethods = f->real->pMethods != nullptr ? methods_for(f->real->pMethods) : nullptr;
  if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) != 0 && f->real->pMethods != nullptr) {
    f->fd = confirmed_descriptor(f->real, name);
  }
  return rc;
}

// ---- the rest of the VFS goes to the default one ----------------------------

int vfs_delete(sqlite3_vfs*, const char* name, int sync_dir) { return g_base->xDelete(g_base, name, sync_dir); }
int vfs_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_base->xAccess(g_base, name, flags, out);
}
int vfs_full_pathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_base->xFullPathname(g_base, name, size, out);
}
void* vfs_dl_open(sqlite3_vfs*, const char* name) { return g_base->xDlOpen(g_base, name); }
void vfs_dl_error(sqlite3_vfs*, int size, char* out) { g_base->xDlError(g_base, size, out); }
void (*vfs_dl_sym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
  return g_base->xDlSym(g_base, handle, symbol);
}
void vfs_dl_close(sqlite3_vfs*, void* handle) { g_base->xDlClose(g_base, handle); }
int vfs_randomness(sqlite3_vfs*, int size, char* out) { return g_base->xRandomness(g_base, size, out); }
int vfs_sleep(sqlite3_vfs*, int microseconds) { return g_base->xSleep(g_base, microseconds); }
int vfs_current_time(sqlite3_vfs*, double* out) { return g_base->xCurrentTime(g_base, out); }
int vfs_get_last_error(sqlite3_vfs*, int size, char* out) { return g_base->xGetLastError(g_base, size, out); }
int vfs_current_time_int64(sqlite3_vfs*, sqlite3_int64* out) { return g_base->xCurrentTimeInt64(g_base, out); }
int vfs_set_system_call(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return g_base->xSetSystemCall(g_base, name, call);
}
sqlite3_syscall_ptr vfs_get_system_call(sqlite3_vfs*, const char* name) {
  return g_base->xGetSystemCall(g_base, name);
}
const char* vfs_next_system_call(sqlite3_vfs*, const char* name) { return g_base->xNextSystemCall(g_base, name); }

void register_vfs() {
  if (sqlite3_initialize() != SQLITE_OK) return;
  g_base = sqlite3_vfs_find(nullptr);
  if (g_base == nullptr) return;
  g_vfs = sqlite3_vfs{};
  g_vfs.iVersion = g_base->iVersion < 3 ? g_base->iVersion : 3;
  g_vfs.szOsFile = static_cast<int>(kShimSize) + g_base->szOsFile;
  g_vfs.mxPathname = g_base->mxPathname;
  g_vfs.zName = "brenk-unix-frames";
  g_vfs.xOpen = shim_open;
  g_vfs.xDelete = vfs_delete;
  g_vfs.xAccess = vfs_access;
  g_vfs.xFullPathname = vfs_full_pathname;
  g_vfs.xDlOpen = g_base->xDlOpen ? vfs_dl_open : nullptr;
  g_vfs.xDlError = g_base->xDlError ? vfs_dl_error : nullptr;
  g_vfs.xDlSym = g_base->xDlSym ? vfs_dl_sym : nullptr;
  g_vfs.xDlClose = g_base->xDlClose ? vfs_dl_close : nullptr;
  g_vfs.xRandomness = vfs_randomness;
  g_vfs.xSleep = vfs_sleep;
  g_vfs.xCurrentTime = vfs_current_time;
  g_vfs.xGetLastError = vfs_get_last_error;
  if (g_vfs.iVersion >= 2) g_vfs.xCurrentTimeInt64 = g_base->xCurrentTimeInt64 ? vfs_current_time_int64 : nullptr;
  if (g_vfs.iVersion >= 3) {
    g_vfs.xSetSystemCall = g_base->xSetSystemCall ? vfs_set_system_call : nullptr;
    g_vfs.xGetSystemCall = g_base->xGetSystemCall ? vfs_get_system_call : nullptr;
    g_vfs.xNextSystemCall = g_base->xNextSystemCall ? vfs_next_system_call : nullptr;
  }
  if (sqlite3_vfs_register(&g_vfs, 0) == SQLITE_OK) g_name = g_vfs.zName;
}

}  // namespace

const char* vfs_name() {
  static std::once_flag once;
  std::call_once(once, register_vfs);
  return g_name;
}

std::uint64_t merged_wal_frames() { return g_merged.load(std::memory_order_relaxed); }

}  // namespace brenk::sqlite::detail
