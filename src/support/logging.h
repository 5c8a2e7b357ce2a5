// src/support/logging.h
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "support/result.h"

namespace brenk {

//! The named logger of a module target ("app_lib", "app_lib::engine::queue").
//! Every logger writes to the outputs set up by init_logging(); records
//! before that are dropped. Level Info (Warn for the single-instance and
//! D-Bus targets). Any thread.
spdlog::logger& logger(std::string_view target);

//! "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(spdlog::level::level_enum level);
//! "[LEVEL] message", the line of every output (without the line break),
//! the message escaped by escape_text() so that it stays one line.
std::string format_log_line(spdlog::level::level_enum level, std::string_view message);

//! The third output: records handed to the front end. The platform layer
//! installs one with set_frontend_log_target(); until then records for the
//! front end are dropped. Called under the logging lock, from any thread:
//! must not log and must return quickly.
class FrontendLogTarget {
 public:
  virtual ~FrontendLogTarget() = default;
  virtual void forward(spdlog::level::level_enum level, std::string_view line) = 0;
};
void set_frontend_log_target(std::shared_ptr<FrontendLogTarget> target);

//! Where console output goes: the program writes to standard output; the
//! harness keeps standard output for answers and logs to standard error.
enum class ConsoleLog { Stdout, Stderr, None };

struct LoggingOptions {
  ConsoleLog console = ConsoleLog::Stdout;
  //! Rotation threshold of brenk.log.
  std::uint64_t max_file_bytes = 5'242'880;
  //! Clock for the rotated file's time stamp (UTC); tests inject one.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

//! Installs the three outputs: the console, `<log_dir>/brenk.log` (rotated
//! when full, rotated files kept) and the front-end target. The log folder
//! and its parent (the data folder) are made private (0700) when they have
//! to be created. Fails when the log folder cannot be created or the file
//! cannot be opened. Calling it again replaces the outputs.
Status init_logging(const std::filesystem::path& log_dir, LoggingOptions options = {});
//! Removes every output (tests).
void shutdown_logging();

namespace detail {

//! The log file with its rotation rule: before a write that would take a
//! non-empty file past `max_bytes` (and at open, when it already holds at
//! least that much) the file is moved aside as brenk_<UTC
//! yyyy-mm-dd_HH-MM-SS>.log and a new one is started. An existing rotated
//! file is never replaced: a second rotation in the same second adds a
//! counter (brenk_<stamp>_1.log). Not thread-safe; the logging sink locks.
class RotatingLogFile {
 public:
  RotatingLogFile(std::filesystem::path file, std::uint64_t max_bytes,
                  std::function<std::chrono::system_clock::time_point()> now);
  ~RotatingLogFile();
  Status open();
  Status write(std::string_view text);
  std::uint64_t size() const { return size_; }

 private:
  Status rotate();
  std::filesystem::path file_;
  std::uint64_t max_bytes_;
  std::function<std::chrono::system_clock::time_point()> now_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace detail
}  // namespace brenk
