// src/support/logging.cpp
#include "support/logging.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "support/files.h"
#include "support/utf8.h"

namespace brenk {

namespace fs = std::filesystem;

// Folds spdlog's levels into five names: critical shares ERROR with err, and whatever is not
// listed, trace included, becomes TRACE.
std::string_view level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
      return "ERROR";
    case spdlog::level::warn:
      return "WARN";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::debug:
      return "DEBUG";
    default:
      return "TRACE";
  }
}

// Builds the line for the frontend, with the same prefix and escaping as LineFormatter but no
// newline at the end. Change both together to keep the outputs alike.
std::string format_log_line(spdlog::level::level_enum level, std::string_view message) {
  return fmt::format("[{}] {}", level_name(level), escape_text(message));
}

namespace {

// Turns a record into one "[LEVEL] message" line. The newline is added after escaping, so it
// remains the real line end.
class LineFormatter final : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    dest.push_back('[');
    auto name = level_name(msg.level);
    dest.append(name.data(), name.data() + name.size());
    dest.push_back(']');
    dest.push_back(' ');
    // Messages carry file names, parser output and other outside text; one
    // escaping rule here keeps any of it from splitting a line or sending
    // escape sequences to a terminal, whichever call site logged it.
    const std::string message = escape_text(std::string_view(msg.payload.data(), msg.payload.size()));
    dest.append(message.data(), message.data() + message.size());
    dest.push_back('\n');
  }
  // The formatter has no state, so a new one is a full copy.
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(); }
};

// Owns the log file and writes each formatted record to it. base_sink holds its mutex around
// sink_it_, which is the locking RotatingLogFile relies on, as it has none of its own.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FileSink(std::unique_ptr<detail::RotatingLogFile> file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // A failed write is not reported to the record's writer.
    (void)file_->write(std::string_view(line.data(), line.size()));
  }
  // Nothing to flush: RotatingLogFile passes its text straight to write(2) without a buffer.
  void flush_() override {}

 private:
  std::unique_ptr<detail::RotatingLogFile> file_;
};

// Guards g_frontend_target, which can be swapped while other threads are logging.
std::mutex g_frontend_mutex;
std::shared_ptr<FrontendLogTarget> g_frontend_target;

class FrontendSink final : public spdlog::sinks::base_sink<std::mutex> {
 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    // The copied pointer keeps the target alive through forward even if it is replaced meanwhile,
    // and lets g_frontend_mutex go before outside code runs. The sinks' own mutexes are still held
    // then, so forward must not log through these loggers.
    std::shared_ptr<FrontendLogTarget> target;
    {
      std::lock_guard lock(g_frontend_mutex);
      target = g_frontend_target;
    }
    if (target) target->forward(msg.level, format_log_line(msg.level, std::string_view(msg.payload.data(), msg.payload.size())));
  }
  void flush_() override {}
};

// The loggers share the one outputs sink. Swapping the sinks inside it redirects loggers that were
// handed out earlier, so a logger may be created before init_logging runs. std::less<> allows
// lookup by string_view without building a string.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
  static auto* instance = new Registry();  // never destroyed: loggers are used until exit
  return *instance;
}

// The single-instance facility and the D-Bus client are chatty at Info.
bool is_warn_target(std::string_view target) {
  // These are prefixes, not whole names: "dbus" also covers a target such as "dbus::proxy".
  for (std::string_view prefix : {"single_instance", "app_lib::single_instance", "dbus", "app_lib::dbus", "gio"}) {
    if (target.substr(0, prefix.size()) == prefix) return true;
  }
  return false;
}

}  // namespace

// Finds or creates the logger for a target under the registry lock, so two threads asking for the
// same name get the same object. Entries are not removed from the map, so the returned reference
// stays valid.
spdlog::logger& logger(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  auto it = reg.loggers.find(target);
  if (it != reg.loggers.end()) return *it->second;
  auto created = std::make_shared<spdlog::logger>(std::string(target), reg.outputs);
  created->set_level(is_warn_target(target) ? spdlog::level::warn : spdlog::level::info);
  created->flush_on(spdlog::level::trace);
  auto& ref = *created;
  reg.loggers.emplace(std::string(target), std::move(created));
  return ref;
}

// Replaces the current target; a null pointer turns forwarding off, since FrontendSink skips an
// empty target.
void set_frontend_log_target(std::shared_ptr<FrontendLogTarget> target) {
  std::lock_guard lock(g_frontend_mutex);
  g_frontend_target = std::move(target);
}

// Prepares the folders and opens the file before touching the shared outputs, so a failure leaves
// the earlier sinks in place. A later successful call replaces the sinks rather than adding to
// them.
Status init_logging(const fs::path& log_dir, LoggingOptions options) {
  // The parent is the data folder, which holds the user's data as well.
  for (const fs::path& dir : {log_dir.parent_path(), log_dir}) {
    // A relative log_dir with a single component has an empty parent, and there is nothing to
    // create for it.
    if (dir.empty()) continue;
    if (auto made = create_private_dir(dir); !made) {
      return made.error().prefixed(fmt::format("Cannot create log directory '{}'", log_dir.string()));
    }
  }
  auto file = std::make_unique<detail::RotatingLogFile>(log_dir / "brenk.log", options.max_file_bytes, options.now);
  BRENK_TRY(file->open());

  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  if (options.console == ConsoleLog::Stdout) sinks.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
  if (options.console == ConsoleLog::Stderr) sinks.push_back(std::make_shared<spdlog::sinks::stderr_sink_mt>());
  sinks.push_back(std::make_shared<FileSink>(std::move(file)));
  sinks.push_back(std::make_shared<FrontendSink>());
  for (auto& sink : sinks) sink->set_formatter(std::make_unique<LineFormatter>());
  registry().outputs->set_sinks(std::move(sinks));
  return {};
}

// Dropping the sinks destroys FileSink and with it closes the file. The loggers stay usable, but
// their records go nowhere until init_logging runs again.
void shutdown_logging() { registry().outputs->set_sinks({}); }

namespace detail {

RotatingLogFile::RotatingLogFile(fs::path file, std::uint64_t max_bytes,
                                 std::function<std::chrono::system_clock::time_point()> now)
    : file_(std::move(file)), max_bytes_(max_bytes), now_(std::move(now)) {}

RotatingLogFile::~RotatingLogFile() {
  if (fd_ >= 0) ::close(fd_);
}

// Appends to a log left by an earlier run and takes its size as the starting count, so the limit
// holds across restarts. A file already at the limit is rotated at once.
Status RotatingLogFile::open() {
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return make_error("Cannot open log file '{}': {}", file_.string(), std::strerror(errno));
  struct stat info {};
  size_ = ::fstat(fd_, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  if (size_ >= max_bytes_) return rotate();
  return {};
}

Status RotatingLogFile::write(std::string_view text) {
  // Rotates before a write that would pass the limit: with a limit of 100 and 90 bytes held, 20
  // more rotate first, while 10 more still fit. An empty file takes even a text above the limit,
  // since rotating would not make room.
  if (size_ > 0 && size_ + text.size() > max_bytes_) {
    auto rotated = rotate();
    // A failed rotation that managed to reopen the old file is no reason to drop the text; only a
    // missing descriptor is.
    if (!rotated && fd_ < 0) return rotated;
  }
  if (fd_ < 0) return Error("log file is not open");
  // write(2) may take just part of the text, so the loop counts what was written and sends the
  // rest. An interrupted call is repeated.
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return Error(std::strerror(errno));
    }
    size_ += static_cast<std::uint64_t>(written);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Closes the file, renames it with a UTC time stamp and opens a fresh one under the old name. With
// STAMP as the time, brenk.log becomes brenk_STAMP.log, or brenk_STAMP_1.log if that name is
// taken.
Status RotatingLogFile::rotate() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  std::time_t seconds = std::chrono::system_clock::to_time_t(now_());
  std::tm utc {};
  ::gmtime_r(&seconds, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &utc);
  const std::string stem = file_.stem().string();
  const std::string extension = file_.extension().string();
  // RENAME_NOREPLACE: an earlier rotated file of the same second is never
  // replaced; the next free counter is taken instead.
  for (int counter = 0;; ++counter) {
    std::string name = counter == 0 ? fmt::format("{}_{}{}", stem, stamp, extension)
                                    : fmt::format("{}_{}_{}{}", stem, stamp, counter, extension);
    fs::path target = file_.parent_path() / name;
    if (::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) break;
    if (errno == EEXIST) continue;
    if (errno == EINVAL || errno == ENOSYS) {
      // File systems without RENAME_NOREPLACE: check, then rename.
      std::error_code ignored;
      if (fs::exists(target, ignored)) continue;
      if (std::rename(file_.c_str(), target.c_str()) == 0) break;
    }
    if (errno == ENOENT) break;  // the file went away: just start a new one
    // Could not move it aside: keep appending to it rather than lose lines.
    Error failed = make_error("Cannot rotate log file '{}': {}", file_.string(), std::strerror(errno));
    // size_ keeps its value here, so the next write that passes the limit tries the rotation
    // again.
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    return failed;
  }
  fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  size_ = 0;
  if (fd_ < 0) return make_error("Cannot open log file '{}': {}", file_.string(), std::strerror(errno));
  return {};
}

}  // namespace detail
}  // namespace brenk
