// src/ei_install/extract.cpp
// The parser's source archive, unpacked by our own hand: libarchive reads
// the entries, every name is checked here, and only folders and plain files
// we open ourselves are written (never a library "extract to disk" helper,
// never a link, permission or owner from the archive).
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "ei_install/detail.h"
#include "ei_install/ei_install.h"
#include "ei_process/ei_process.h"

namespace brenk::ei_install {
namespace fs = std::filesystem;

namespace {

// Three checks share this text: the raw directory scan, an entry libarchive gives no name for, and
// a name that safe_entry_path turns down.
constexpr const char* kInvalidName = "Invalid zip entry name";

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};

// Owns one descriptor and closes it on scope exit. -1 means nothing is owned, which is also what a
// failed open leaves behind.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// libarchive returns null when it has recorded no error text, and a std::string must not be built
// from null, hence the fallback.
std::string archive_text(archive* handle) {
  const char* text = archive_error_string(handle);
  return text != nullptr ? text : "unknown error";
}

// These three read little-endian numbers byte by byte, so neither alignment nor the host's byte
// order matters: the bytes 50 4B give 0x4B50. They check no bounds; the caller makes sure that 2,
// 4 or 8 bytes are there.
std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | (static_cast<std::uint32_t>(u16(p + 2)) << 16); }
std::uint64_t u64(const unsigned char* p) { return u32(p) | (static_cast<std::uint64_t>(u32(p + 4)) << 32); }

// Loops because pread may return fewer bytes than asked; reaching the end of the file early counts
// as failure. pread leaves the descriptor's own position alone, so libarchive still finds it at
// the start after the scan.
bool read_at(int fd, std::uint64_t offset, std::size_t size, std::string& into) {
  into.resize(size);
  std::size_t done = 0;
  while (done < size) {
    ssize_t got = ::pread(fd, into.data() + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the central directory itself before libarchive does: libarchive's
// names end at a NUL byte, so a name hiding one is only seen here, and the
// entry count is known before anything is written.
Status prescan_central_directory(int fd, const ExtractLimits& limits) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Failed to read zip: {}", detail::os_error_text(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The end record is 22 bytes plus a comment of at most 0xFFFF, so the last 65557 bytes are
  // enough to find it; a shorter file is read whole.
  const std::uint64_t tail_size = std::min<std::uint64_t>(size, 22 + 0xFFFF);
  std::string tail;
  if (!read_at(fd, size - tail_size, tail_size, tail)) return fail("Failed to read zip: {}", "cannot read the archive");
  const auto* bytes = reinterpret_cast<const unsigned char*>(tail.data());
  std::optional<std::size_t> eocd;
  // Searches backwards, so the match nearest the end of the file wins. The start is one past the
  // last place where 22 bytes fit, as `at--` steps down before the body runs: a tail of 100 bytes
  // is tried from 78 to 0, one under 22 bytes not at all.
  for (std::size_t at = tail_size >= 22 ? tail_size - 22 + 1 : 0; at-- > 0;) {
    if (u32(bytes + at) == 0x06054b50) {
      eocd = at;
      break;
    }
  }
  if (!eocd) return fail("Failed to read zip: {}", "no central directory");
  std::uint64_t entries = u16(bytes + *eocd + 10);
  std::uint64_t cd_size = u32(bytes + *eocd + 12);
  std::uint64_t cd_offset = u32(bytes + *eocd + 16);
  // A field at its maximum says that the real value is in the ZIP64 record, found through a
  // 20-byte locator just ahead of the end record. Without a locator there the values stand as
  // read, so 0xFFFF then means 65535 entries.
  if ((entries == 0xFFFF || cd_size == 0xFFFFFFFF || cd_offset == 0xFFFFFFFF) && *eocd >= 20 &&
      u32(bytes + *eocd - 20) == 0x07064b50) {
    std::string record;
    const std::uint64_t record_at = u64(bytes + *eocd - 20 + 8);
    if (!read_at(fd, record_at, 56, record) || u32(reinterpret_cast<const unsigned char*>(record.data())) != 0x06064b50) {
      return fail("Failed to read zip: {}", "damaged ZIP64 directory record");
    }
    const auto* r = reinterpret_cast<const unsigned char*>(record.data());
    entries = u64(r + 32);
    cd_size = u64(r + 40);
    cd_offset = u64(r + 48);
  }
  // The declared count is refused before the directory is loaded. extract_zip_archive counts again
  // as it goes, since libarchive walks the entries on its own.
  if (entries > limits.max_entries) {
    return fail("Failed to extract file: the archive holds more than {} entries", limits.max_entries);
  }
  // The first test keeps `size - cd_size` from wrapping, and the second avoids the sum `cd_offset
  // + cd_size`, which could overflow. Together they also cap the buffer read next at the size of
  // the file.
  if (cd_size > size || cd_offset > size - cd_size) return fail("Failed to read zip: {}", "damaged central directory");
  std::string directory;
  if (!read_at(fd, cd_offset, cd_size, directory)) return fail("Failed to read zip: {}", "cannot read the archive");
  const auto* p = reinterpret_cast<const unsigned char*>(directory.data());
  std::uint64_t at = 0;
  for (std::uint64_t n = 0; n < entries; ++n) {
    // `at` never passes cd_size, so the subtraction cannot wrap, and the 46 fixed bytes must be
    // there before a field is read.
    if (cd_size - at < 46 || u32(p + at) != 0x02014b50) return fail("Failed to read zip: {}", "damaged central directory");
    const std::uint64_t name_size = u16(p + at + 28);
    // The fixed part is followed by name, extra field and comment: a 10-byte name, 28 extra bytes
    // and no comment make 84, and the next record must begin 84 bytes on.
    const std::uint64_t record = 46 + name_size + u16(p + at + 30) + u16(p + at + 32);
    if (cd_size - at < record) return fail("Failed to read zip: {}", "damaged central directory");
    if (std::memchr(p + at + 46, 0, name_size) != nullptr) return fail("{}", kInvalidName);
    at += record;
  }
  return {};
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
  // Windows tools write backslashes between folders: both separate steps,
  // and no step may climb above the target.
  std::vector<std::string_view> steps;
  while (!name.empty()) {
    auto end = name.find_first_of("/\\");
    std::string_view step = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    if (step.empty() || step == ".") continue;
    // ".." drops the step before it, so "a\b/../c" becomes a/c, while "a/../../c" finds no step
    // left and is refused. Because this is tested at each step, a name cannot leave the target and
    // come back in later.
    if (step == "..") {
      if (steps.empty()) return std::nullopt;
      steps.pop_back();
      continue;
    }
    steps.push_back(step);
  }
  // Names such as "." or "a/.." stand for the target itself and are refused too, which ends the
  // whole extraction.
  if (steps.empty()) return std::nullopt;
  fs::path path;
  for (auto step : steps) path /= step;
  return path;
}

Status extract_zip_archive(const fs::path& archive_path, const fs::path& target, const ExtractLimits& limits) {
  Fd input{::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (input.fd < 0) return fail("Failed to open zip: {}", detail::os_error_text(errno));
  BRENK_TRY(prescan_central_directory(input.fd, limits));

  // Declared after `input`, so it is freed first, while the descriptor is still open. libarchive
  // does not close a descriptor handed to it this way; Fd does.
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  archive_read_support_format_zip_seekable(reader.get());
  if (archive_read_open_fd(reader.get(), input.fd, 1 << 16) != ARCHIVE_OK) {
    return fail("Failed to read zip: {}", archive_text(reader.get()));
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  std::uint64_t inflated = 0;
  std::uint64_t entries = 0;
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still comes with a usable entry. A failure on the very first header is reported as
    // an unreadable archive, a later one as a bad entry.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      if (first) return fail("Failed to read zip: {}", archive_text(reader.get()));
      return fail("Failed to read zip entry: {}", archive_text(reader.get()));
    }
    if (++entries > limits.max_entries) {
      return fail("Failed to extract file: the archive holds more than {} entries", limits.max_entries);
    }
    const char* raw_name = archive_entry_pathname(entry);
    if (raw_name == nullptr) return fail("{}", kInvalidName);
    const std::string_view name = raw_name;
    auto relative = safe_entry_path(name);
    if (!relative) return fail("{}", kInvalidName);
    const fs::path destination = target / *relative;
    std::error_code error;
    if (name.back() == '/' || name.back() == '\\' || archive_entry_filetype(entry) == AE_IFDIR) {
      fs::create_directories(destination, error);
      if (error) return fail("Failed to create dir: {}", error.message());
      continue;
    }
    fs::create_directories(destination.parent_path(), error);
    if (error) return fail("Failed to create parent dir: {}", error.message());
    // Mode and owner come from this process, not from the archive. A second entry of the same name
    // truncates and replaces the first.
    Fd output{::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666)};
    if (output.fd < 0) return fail("Failed to create file: {}", detail::os_error_text(errno));

    // `inflated` runs over the whole archive, not one entry, and never passes max_bytes, so the
    // subtraction cannot wrap: with a limit of 100 and 90 written, 20 more fail before a byte of
    // them reaches the disk.
    auto put = [&](const char* data, std::size_t size) -> Status {
      if (size > limits.max_bytes - inflated) {
        return fail("Failed to extract file: the archive inflates to more than {} bytes", limits.max_bytes);
      }
      inflated += size;
      for (std::size_t written = 0; written < size;) {
        ssize_t n = ::write(output.fd, data + written, size - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("Failed to extract file: {}", detail::os_error_text(errno));
        written += static_cast<std::size_t>(n);
      }
      return {};
    };
    // A link is written as a plain file holding its target's text.
    if (const char* link = archive_entry_symlink(entry); link != nullptr) {
      BRENK_TRY(put(link, std::strlen(link)));
    }
    for (;;) {
      la_ssize_t got = archive_read_data(reader.get(), buffer.get(), 1 << 16);
      if (got == 0) break;
      if (got < 0) return fail("Failed to extract file: {}", archive_text(reader.get()));
      BRENK_TRY(put(buffer.get(), static_cast<std::size_t>(got)));
    }
    // Closed by hand because some file systems report a failed write only here; the exchange
    // leaves -1 so that the destructor does not close the number a second time.
    if (::close(std::exchange(output.fd, -1)) != 0) return fail("Failed to extract file: {}", detail::os_error_text(errno));
  }
  return {};
}

Result<fs::path> extract_ei_source_blocking(const fs::path& archive_path, const fs::path& temp_dir,
                                            const ExtractLimits& limits) {
  const fs::path source = temp_dir / "source";
  std::error_code error;
  fs::create_directories(source, error);
  if (error) return fail("Failed to create source dir: {}", error.message());
  BRENK_TRY(extract_zip_archive(archive_path, source, limits));
  // The source host names the top folder "{owner}-{name}-{commit}".
  std::string prefix = ei_process::ei_repository_path().substr(std::string_view("/repos/").size());
  std::replace(prefix.begin(), prefix.end(), '/', '-');
  fs::directory_iterator it(source, error);
  if (error) return fail("Failed to read extracted dir: {}", error.message());
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code kind_error;
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    if (!it->is_directory(kind_error) || it->is_symlink(kind_error)) continue;
    if (it->path().filename().string().starts_with(prefix)) return it->path();
  }
  return fail("Could not find extracted source directory");
}

}  // namespace brenk::ei_install
