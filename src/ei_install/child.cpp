// src/ei_install/child.cpp
// The SDK's runs: started with posix_spawn in a process group of their own,
// so that a run past its limit is killed together with whatever it started
// (the build starts compiler servers of its own).
#include "ei_install/detail.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/child_env.h"

namespace brenk::ei_install::detail {
namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Reads what is there without blocking; false at the end of the stream.
bool drain(int fd, std::string& into) {
  char buffer[16384];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      into.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

Result<int> reap(pid_t pid) {
  int wait_status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &wait_status, 0);
    if (done == pid) return wait_status;
    if (done < 0 && errno == EINTR) continue;
    return fail("{}", os_error_text(errno));
  }
}

}  // namespace

std::string os_error_text(int error) { return std::strerror(error); }

Result<LimitedRun> run_limited(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<ei_process::EnvVar>& extra_env,
                               const std::optional<std::filesystem::path>& cwd, bool capture_stdout,
                               std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(extra_env);
  auto argv = null_ended_pointers(argv_texts);
  auto envp = null_ended_pointers(env_texts);

  Fd out_read;
  Fd out_write;
  if (capture_stdout) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return fail("{}", os_error_text(errno));
    out_read.fd = ends[0];
    out_write.fd = ends[1];
    // Only our end is non-blocking; the child writes as usual.
    ::fcntl(out_write.fd, F_SETFL, 0);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (capture_stdout) posix_spawn_file_actions_adddup2(&actions, out_write.fd, STDOUT_FILENO);
  else posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  // Its own group, so the whole tree can be killed at once; signals as a
  // fresh program expects them, whatever our threads block or ignore.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return fail("{}", os_error_text(spawned));
  out_write.reset();

  Fd pidfd;
  pidfd.fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));

  LimitedRun run;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ::kill(-pid, SIGKILL);
      run.timed_out = true;
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (pidfd.fd >= 0) watched[count++] = {pidfd.fd, POLLIN, 0};
    if (out_read.fd >= 0) watched[count++] = {out_read.fd, POLLIN, 0};
    // Without a pidfd (old kernels) the child is looked at every 20 ms.
    int wait_ms = pidfd.fd >= 0 ? static_cast<int>(std::min<long long>(left, 60'000)) : 20;
    int ready = ::poll(watched, count, std::min<int>(wait_ms, static_cast<int>(std::min<long long>(left, 60'000))));
    if (ready < 0 && errno != EINTR) {
      ::kill(-pid, SIGKILL);
      int error = errno;
      (void)reap(pid);
      return fail("{}", os_error_text(error));
    }
    if (out_read.fd >= 0 && !drain(out_read.fd, run.stdout_text)) out_read.reset();
    int wait_status = 0;
    pid_t done = ::waitpid(pid, &wait_status, WNOHANG);
    if (done == pid) {
      run.status = ei_process::ExitStatus::from_wait_status(wait_status);
      ended = true;
    }
  }
  if (run.timed_out) {
    auto reaped = reap(pid);
    if (!reaped) return std::move(reaped).error();
    run.status = ei_process::ExitStatus::from_wait_status(*reaped);
  }
  // What the child wrote just before it ended; a grandchild that still
  // holds the pipe is not waited for.
  if (out_read.fd >= 0) drain(out_read.fd, run.stdout_text);
  return run;
}

}  // namespace brenk::ei_install::detail
