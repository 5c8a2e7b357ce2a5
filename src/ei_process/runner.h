// src/ei_process/runner.h
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "ei_process/processed_output.h"
#include "support/result.h"

namespace brenk::ei_process {

//! How a child process ended, as waitpid() reported it.
struct ExitStatus {
  bool exited = false;      //!< normal exit (else ended by a signal)
  int code = 0;             //!< exit code, or the signal number
  bool core_dumped = false;

  static ExitStatus from_wait_status(int wait_status);
  bool success() const { return exited && code == 0; }
  //! "exit status: 2", "signal: 9 (SIGKILL)", "signal: 6 (SIGABRT) (core dumped)".
  std::string text() const;
};

//! Where the child's standard output and error go; standard input is always
//! inherited.
enum class ChildStdio { Inherit, Pipe };

//! One variable added to (or replacing one of) the child's environment.
using EnvVar = std::pair<std::string, std::string>;

//! Standard output and error of a finished child, with its status.
struct CapturedRun {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
};

//! A started child process. Destroying it closes the pipes but neither kills
//! nor reaps the child: a started parser is always let run to its end.
class ChildProcess {
 public:
  ChildProcess(pid_t pid, int stdout_fd, int stderr_fd) : pid_(pid), stdout_fd_(stdout_fd), stderr_fd_(stderr_fd) {}
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  //! Read ends of the pipes (-1 with ChildStdio::Inherit). An asynchronous
  //! caller may take them over with release_pipes() and read them itself.
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  std::pair<int, int> release_pipes();

  //! Blocks until the child has ended, reading both pipes to their end
  //! meanwhile so that neither can fill up and stall the child. Fails with
  //! the system's description when polling, reading or waiting fails.
  Result<CapturedRun> wait_capture();
  //! Blocks until the child has ended (pipes, if any, are closed first).
  Result<ExitStatus> wait();

 private:
  void close_pipes();
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

//! Starts `program` directly (no shell, no PATH search) with argv[0] =
//! `program` followed by `args`, in the current working directory, with this
//! process's environment plus `extra_env`. Fails with the system's
//! description (callers add their own wording). Any thread.
Result<ChildProcess> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<EnvVar>& extra_env, ChildStdio stdio);

//! The variables every parser run adds to the inherited environment.
std::vector<EnvVar> ei_child_env();

//! Called with a child's process id right after it started (`track`) and
//! once it has ended but before it is reaped (`untrack`), so that the id
//! still names the ended child whenever it is in a tracker's hands. Either
//! may be empty.
struct ChildTracker {
  std::function<void(std::uint32_t pid)> track;
  std::function<void(std::uint32_t pid)> untrack;
};

//! Waits asynchronously until our child behind `pidfd` has ended and reaps
//! it, whatever the descriptor's readiness said before: a wake-up with the
//! child still running waits again. Fails with the system's description
//! when waitid() fails otherwise. Runs on the descriptor's executor.
asio::awaitable<Result<ExitStatus>> reap_child(asio::posix::stream_descriptor& pidfd);

//! Starts `program` with both streams piped and waits asynchronously (no
//! thread held) until it has ended and both pipes are drained; `untrack`
//! runs on every path once the child is known to have ended. Never kills
//! the child. Fails with "Failed to spawn EI: {}" or "Failed to wait for
//! EI: {}". Runs on the caller's executor.
asio::awaitable<Result<CapturedRun>> run_child_tracked(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const std::vector<EnvVar>& extra_env,
                                                       const ChildTracker& tracker);

//! Parser processes started by run_child_tracked that have not ended yet,
//! whoever started them (jobs, immediate parses, uploads). Any thread.
std::size_t live_parser_processes();

//! Runs the parser as `<exe> -c <config> <log>` and reads its "Processed -"
//! report: the HTML and JSON outputs it names and the dps.report link. Fails
//! with "EI exited with ...", "EI completed for '...' but parsed flag was
//! false ...", "EI completed for '...' but did not report any generated
//! outputs ..." or the texts of run_child_tracked().
asio::awaitable<Result<EiRunOutput>> run_elite_insights_with(const std::string& log_path,
                                                             const ChildTracker& tracker,
                                                             const std::filesystem::path& exe,
                                                             const std::filesystem::path& config);

//! The same, also handing back in `parser_output` what the parser itself
//! wrote (standard output, a line break, standard error; empty when it did
//! not run), so that a caller can judge the parser's own words apart from
//! the paths that an error text quotes.
asio::awaitable<Result<EiRunOutput>> run_elite_insights_with(const std::string& log_path,
                                                             const ChildTracker& tracker,
                                                             const std::filesystem::path& exe,
                                                             const std::filesystem::path& config,
                                                             std::string& parser_output);

}  // namespace brenk::ei_process
