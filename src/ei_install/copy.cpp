// src/ei_install/copy.cpp
// The recursive copy of build outputs and of the finished installation.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

#include "ei_install/detail.h"
#include "ei_install/ei_install.h"
#include "support/directory.h"

namespace brenk::ei_install {
namespace fs = std::filesystem;

namespace {

struct FdCloser {
  int fd;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// copy_file_range shares extents or copies in the kernel; where the file
// systems do not support it, plain reads and writes.
bool copy_bytes(int in, int out, off_t size, int& error) {
  off_t done = 0;
  while (done < size) {
    ssize_t moved = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - done), 0);
    if (moved > 0) {
      done += moved;
      continue;
    }
    if (moved == 0) return true;  // the file shrank meanwhile
    if (errno == EINTR) continue;
    if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) break;
    error = errno;
    return false;
  }
  if (done >= size) return true;
  std::unique_ptr<char[]> buffer(new char[1 << 17]);
  for (;;) {
    ssize_t got = ::read(in, buffer.get(), 1 << 17);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    for (ssize_t written = 0; written < got;) {
      ssize_t put = ::write(out, buffer.get() + written, static_cast<std::size_t>(got - written));
      if (put < 0) {
        if (errno == EINTR) continue;
        error = errno;
        return false;
      }
      written += put;
    }
  }
}

using DirId = std::pair<dev_t, ino_t>;

Status copy_tree(const fs::path& from, const fs::path& to, std::vector<DirId>& open_dirs) {
  std::error_code made;
  fs::create_directories(to, made);
  if (made) return fail("Failed to create dir {}: {}", to.string(), made.message());
  std::unique_ptr<DIR, DirCloser> dir(::opendir(from.c_str()));
  if (!dir) return fail("Failed to read dir {}: {}", from.string(), detail::os_error_text(errno));
  struct stat self {};
  if (::fstat(::dirfd(dir.get()), &self) != 0) {
    return fail("Failed to read dir {}: {}", from.string(), detail::os_error_text(errno));
  }
  // The folder being written counts too: a link to a folder above the
  // target would otherwise copy the copy into itself.
  struct stat target {};
  const bool target_known = ::stat(to.c_str(), &target) == 0;
  if (target_known) open_dirs.emplace_back(target.st_dev, target.st_ino);
  open_dirs.emplace_back(self.st_dev, self.st_ino);
  // The first failure ends the copy; the rest of the listing is only read.
  Status copied;
  auto copy_entry = [&](const dirent& entry) {
    if (!copied) return;
    const std::string_view name = entry.d_name;
    const fs::path source = from / name;
    struct stat st {};
    if (::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      for (const auto& [dev, ino] : open_dirs) {
        if (dev == st.st_dev && ino == st.st_ino) {
          copied = fail("Failed to copy {}: {}", source.string(), "the link leads back into a folder being copied");
          return;
        }
      }
      copied = copy_tree(source, to / name, open_dirs);
      return;
    }
    copied = detail::copy_file_replacing(source, to / name);
  };
  if (const int error = for_each_dir_entry(dir.get(), copy_entry); error != 0 && copied) {
    return fail("Failed to read dir entry: {}", detail::os_error_text(error));
  }
  BRENK_TRY(std::move(copied));
  open_dirs.pop_back();
  if (target_known) open_dirs.pop_back();
  return {};
}

}  // namespace

namespace detail {

Status copy_file_replacing(const fs::path& from, const fs::path& to) {
  auto failed = [&from](int error) { return fail("Failed to copy {}: {}", from.string(), os_error_text(error)); };
  // O_NONBLOCK: a FIFO in the tree must not stall the copy on its open.
  FdCloser in{::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (in.fd < 0) return failed(errno);
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) return fail("Failed to copy {}: {}", from.string(), "not a regular file");
  ::fcntl(in.fd, F_SETFL, 0);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
  FdCloser out{::open(to.c_str(), flags, 0600)};
  if (out.fd < 0 && errno == ELOOP) {
    // A link where the file goes is replaced, never written through.
    ::unlink(to.c_str());
    out.fd = ::open(to.c_str(), flags, 0600);
  }
  if (out.fd < 0) return failed(errno);
  int error = 0;
  if (!copy_bytes(in.fd, out.fd, st.st_size, error)) return failed(error);
  if (::fchmod(out.fd, st.st_mode & 0777) != 0) return failed(errno);
  if (::close(std::exchange(out.fd, -1)) != 0) return failed(errno);
  return {};
}

}  // namespace detail

Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  std::vector<DirId> open_dirs;
  return copy_tree(from, to, open_dirs);
}

}  // namespace brenk::ei_install
