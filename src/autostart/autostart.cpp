// src/autostart/autostart.cpp
#include "autostart/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "app/paths.h"

namespace brenk::autostart {
namespace fs = std::filesystem;

namespace {

// Characters that make an Exec argument need double quotes (Desktop Entry
// Specification, "The Exec key"), plus the carriage return, which some
// readers take for a separator.
constexpr std::string_view kReserved = " \t\n\r\"'\\><~|&;$*?#()`";

Status write_entry(const fs::path& file, const std::string& content) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("{}", std::strerror(errno));
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return fail("{}", std::strerror(error));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return fail("{}", std::strerror(errno));
  return {};
}

}  // namespace

Result<fs::path> autostart_entry_path() {
  auto home = app::home_dir();
  if (!home) return home.error();
  return *home / ".config" / "autostart" / fmt::format("{}.desktop", kEntryName);
}

fs::path launch_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage != nullptr && appimage[0] == '/') {
    return appimage;
  }
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : self;
}

std::string quote_exec_argument(std::string_view argument) {
  std::string quoted;
  bool needs_quotes = argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (needs_quotes) quoted += '"';
  for (char c : argument) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  if (needs_quotes) quoted += '"';
  // The Exec value is also a string value, whose own escapes are undone
  // before the quoting is read.
  std::string escaped;
  for (char c : quoted) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      case '\r': escaped += "\\r"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string autostart_entry_content(std::string_view name, const fs::path& launch) {
  // No launch arguments: the Exec line ends in the separating blank.
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nComment={}startup script\nExec={} {}\n"
      "StartupNotify=false\nTerminal=false",
      name, name, quote_exec_argument(launch.string()), "");
}

bool autolaunch_get() {
  auto file = autostart_entry_path();
  if (!file) return false;
  struct stat st {};
  return ::stat(file->c_str(), &st) == 0;
}

Status autolaunch_set(bool enabled) {
  auto file = autostart_entry_path();
  if (enabled) {
    if (!file) return fail("Failed to enable autolaunch: {}", file.error().message);
    fs::path folder = file->parent_path();
    // Only the last folder is created: a missing ~/.config is an error.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
      return fail("Failed to enable autolaunch: {}", std::strerror(errno));
    }
    if (auto written = write_entry(*file, autostart_entry_content(kEntryName, launch_path())); !written) {
      return fail("Failed to enable autolaunch: {}", written.error().message);
    }
    return {};
  }
  if (!file) return {};
  struct stat st {};
  if (::lstat(file->c_str(), &st) != 0) return {};
  if (::unlink(file->c_str()) != 0) return fail("Failed to disable autolaunch: {}", std::strerror(errno));
  return {};
}

}  // namespace brenk::autostart
