// src/ei_process/runner.cpp
#include "ei_process/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "support/child_env.h"

namespace brenk::ei_process {
namespace {

std::string system_error_text(int error) { return std::strerror(error); }

// Takes the descriptor by reference and leaves -1 in it, so closing the same variable again does
// nothing and cannot hit a number the system has since reused.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reaps the child, after which its process id may be reused; a second wait for the same child
// fails. A signal that interrupts waitpid() only restarts it.
Result<ExitStatus> wait_for(pid_t pid) {
  int wait_status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &wait_status, 0);
    if (done == pid) return ExitStatus::from_wait_status(wait_status);
    if (done < 0 && errno == EINTR) continue;
    return fail("{}", system_error_text(errno));
  }
}

}  // namespace

// A status that is neither an exit nor a signal keeps the defaults, exited = false and code = 0,
// which success() still counts as a failure.
ExitStatus ExitStatus::from_wait_status(int wait_status) {
  ExitStatus status;
  if (WIFEXITED(wait_status)) {
    status.exited = true;
    status.code = WEXITSTATUS(wait_status);
  } else if (WIFSIGNALED(wait_status)) {
    status.code = WTERMSIG(wait_status);
    status.core_dumped = WCOREDUMP(wait_status);
  }
  return status;
}

std::string ExitStatus::text() const {
  if (exited) return fmt::format("exit status: {}", code);
  std::string text = fmt::format("signal: {}", code);
  // sigabbrev_np() gives null for a number without a name; the text then stays at "signal: N".
  if (const char* name = sigabbrev_np(code); name != nullptr) text += fmt::format(" (SIG{})", name);
  if (core_dumped) text += " (core dumped)";
  return text;
}

// The source is left with -1 everywhere, so its destructor closes nothing and each pipe has one
// owner.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  // Without this test a self-move would close the object's own pipes.
  if (this != &other) {
    close_pipes();
    pid_ = std::exchange(other.pid_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() { close_pipes(); }

void ChildProcess::close_pipes() {
  close_fd(stdout_fd_);
  close_fd(stderr_fd_);
}

// From here on the caller must close both descriptors; the destructor no longer sees them.
std::pair<int, int> ChildProcess::release_pipes() {
  return {std::exchange(stdout_fd_, -1), std::exchange(stderr_fd_, -1)};
}

Result<CapturedRun> ChildProcess::wait_capture() {
  CapturedRun run;
  std::array<std::string*, 2> sinks{&run.stdout_text, &run.stderr_text};
  std::array<int*, 2> fds{&stdout_fd_, &stderr_fd_};
  std::array<char, 65536> buffer{};
  for (;;) {
    std::array<pollfd, 2> polled{};
    nfds_t count = 0;
    std::array<size_t, 2> which{};
    for (size_t i = 0; i < fds.size(); ++i) {
      if (*fds[i] < 0) continue;
      // Open streams are packed to the front, and `which` maps each slot back to its stream. Once
      // standard output has ended, count is 1 and which[0] is 1, so slot 0 feeds stderr_text.
      polled[count] = pollfd{*fds[i], POLLIN, 0};
      which[count++] = i;
    }
    if (count == 0) break;
    if (::poll(polled.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return fail("{}", system_error_text(errno));
    }
    for (nfds_t k = 0; k < count; ++k) {
      // Any event leads to a read, not just POLLIN: a hang-up without data arrives as POLLHUP, and
      // only the read returning 0 closes that stream.
      if (polled[k].revents == 0) continue;
      size_t i = which[k];
      ssize_t n = ::read(*fds[i], buffer.data(), buffer.size());
      if (n > 0) {
        sinks[i]->append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0) {
        // Sets the member itself to -1, so the next round skips this stream; when both are -1,
        // count is 0 and the loop ends.
        close_fd(*fds[i]);
      } else if (errno != EINTR && errno != EAGAIN) {
        return fail("{}", system_error_text(errno));
      }
    }
  }
  // The child is reaped only after both streams have ended, so the captured text is complete by
  // then.
  auto status = wait_for(pid_);
  if (!status) return status.error();
  run.status = *status;
  return run;
}

Result<ExitStatus> ChildProcess::wait() {
  // With the read ends gone, a child that keeps writing gets SIGPIPE or EPIPE instead of blocking
  // on a full pipe, which would make this wait endless.
  close_pipes();
  return wait_for(pid_);
}

Result<ChildProcess> spawn_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const std::vector<EnvVar>& extra_env, ChildStdio stdio) {
  std::vector<std::string> argv_texts;
  argv_texts.reserve(args.size() + 1);
  argv_texts.push_back(program.string());
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(extra_env);
  // The pointer arrays own no text: argv_texts and env_texts must stay alive and unchanged until
  // posix_spawn() has returned.
  std::vector<char*> argv = null_ended_pointers(argv_texts);
  std::vector<char*> envp = null_ended_pointers(env_texts);

  // Pipes are close-on-exec, so a child started by another thread at the same
  // time never inherits our write ends (which would keep our reads from
  // seeing the end of the output).
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(*fd);
  };
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdio == ChildStdio::Pipe) {
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      // Saved first, since the closes below may overwrite errno. If only the second pipe2()
      // failed, close_all() still releases the first pipe.
      int error = errno;
      close_all();
      posix_spawn_file_actions_destroy(&actions);
      return fail("{}", system_error_text(error));
    }
    // The copy made by dup2 is not close-on-exec, so the child keeps descriptors 1 and 2 while the
    // original pipe ends close at exec. With Inherit no action is added.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
  }
  pid_t pid = -1;
  // posix_spawn() returns its error number, so errno is not consulted.
  int error = ::posix_spawn(&pid, argv_texts.front().c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write ends, or its reads would never see the end of the output even
  // after the child is gone.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (error != 0) {
    close_all();
    return fail("{}", system_error_text(error));
  }
  // With Inherit both read ends are -1, and wait_capture() then goes straight to waiting.
  return ChildProcess(pid, out_pipe[0], err_pipe[0]);
}

std::vector<EnvVar> ei_child_env() { return {{"DOTNET_CLI_TELEMETRY_OPTOUT", "1"}}; }

}  // namespace brenk::ei_process
