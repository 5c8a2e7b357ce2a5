// src/workers/log_files.cpp
// What a log file is, what its name says about it, and the walk that finds
// log files under a directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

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

std::optional<int64_t> file_size_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<int64_t>(st.st_size);
}

namespace detail {
namespace {

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

enum class EntryType { Directory, File, Other, Unreadable };

struct Listed {
  std::string name;
  EntryType type;
  int error = 0;  // errno, for Unreadable
};

class Walker {
 public:
  Walker(const WalkIssueSink& issues, std::vector<std::string>& out) : issues_(issues), out_(out) {}

  void walk_root(const std::string& root) {
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      // A missing root is the ordinary "nothing there" case; anything else
      // (a loop, no permission on a parent) is worth a word.
      if (errno != ENOENT) report(WalkIssueKind::UnreadableEntry, root, std::strerror(errno));
      return;
    }
    if (S_ISDIR(st.st_mode)) {
      walk_dir(root);
    } else if (S_ISREG(st.st_mode) && is_log_file(root)) {
      out_.push_back(root);
    }
  }

 private:
  void report(WalkIssueKind kind, const std::string& path, std::string reason) {
    if (issues_) issues_(WalkIssue{kind, path, std::move(reason)});
  }

  static std::string child_path(const std::string& dir, std::string_view name) {
    std::string path;
    path.reserve(dir.size() + 1 + name.size());
    path += dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
  }

  void walk_dir(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      report(WalkIssueKind::UnreadableDirectory, dir, std::strerror(errno));
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      report(WalkIssueKind::UnreadableDirectory, dir, std::strerror(errno));
      ::close(fd);
      return;
    }
    const DirId id{st.st_dev, st.st_ino};
    for (const DirId& ancestor : ancestors_) {
      if (ancestor == id) {
        report(WalkIssueKind::LinkLoop, dir, {});
        ::close(fd);
        return;
      }
    }
    // The listing is read whole and the descriptor closed before descending,
    // so a deep tree never holds more than one directory open.
    std::vector<Listed> entries = list(fd, dir);
    ancestors_.push_back(id);
    for (Listed& entry : entries) {
      std::string path = child_path(dir, entry.name);
      // A name that is not UTF-8 cannot be stored as a text path that still
      // opens the file, so such a directory or log is left out.
      switch (entry.type) {
        case EntryType::Directory:
          if (!is_valid_utf8(entry.name)) report(WalkIssueKind::NotUtf8, path, {});
          else walk_dir(path);
          break;
        case EntryType::File:
          if (!is_log_file(entry.name)) break;
          if (!is_valid_utf8(entry.name)) report(WalkIssueKind::NotUtf8, path, {});
          else out_.push_back(std::move(path));
          break;
        case EntryType::Unreadable:
          report(entry.error == ELOOP ? WalkIssueKind::LinkLoop : WalkIssueKind::UnreadableEntry, path,
                 std::strerror(entry.error));
          break;
        case EntryType::Other:
          break;
      }
    }
    ancestors_.pop_back();
  }

  std::vector<Listed> list(int fd, const std::string& dir) {
    std::vector<Listed> entries;
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      report(WalkIssueKind::UnreadableDirectory, dir, std::strerror(errno));
      ::close(fd);
      return entries;
    }
    while (true) {
      errno = 0;
      const dirent* ent = ::readdir(stream);
      if (ent == nullptr) {
        if (errno != 0) report(WalkIssueKind::UnreadableDirectory, dir, std::strerror(errno));
        break;
      }
      const std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      Listed listed{std::string(name), EntryType::Other, 0};
      unsigned char type = ent->d_type;
      if (type == DT_LNK || type == DT_UNKNOWN) {
        // Follow the link (or learn the type the file system did not give).
        struct stat st {};
        if (::fstatat(fd, ent->d_name, &st, 0) != 0) {
          listed.type = EntryType::Unreadable;
          listed.error = errno;
          entries.push_back(std::move(listed));
          continue;
        }
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) listed.type = EntryType::Directory;
      else if (type == DT_REG) listed.type = EntryType::File;
      else continue;
      entries.push_back(std::move(listed));
    }
    ::closedir(stream);
    return entries;
  }

  const WalkIssueSink& issues_;
  std::vector<std::string>& out_;
  std::vector<DirId> ancestors_;
};

}  // namespace

std::vector<std::string> walk_log_files(const std::string& root, const WalkIssueSink& issues) {
  std::vector<std::string> out;
  Walker walker(issues, out);
  walker.walk_root(root);
  return out;
}

}  // namespace detail
}  // namespace brenk::workers
