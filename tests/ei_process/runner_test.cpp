// tests/ei_process/runner_test.cpp
#include "ei_process/runner.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "testing/ei_standin.h"
#include "testing/temp_dir.h"

namespace brenk::ei_process {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Checks the process layer beneath the parser run, using small /bin/sh commands. A child is
// started with its output either piped or inherited, then waited for by wait_capture(), wait() or
// the coroutine reap_child(), which hand back an exit status with a readable text. The cases cover
// stream capture, environment and arguments, failed starts and ends by signal. The last test holds
// a child at a FIFO to fix the order of waiting and exiting.
TEST(ExitStatus, Text) {
  struct Case {
    ExitStatus status;
    const char* text;
  };
  // The fields are whether the child exited by itself, the exit code or signal number, and whether
  // a core was dumped.
  const Case cases[] = {
      {{true, 0, false}, "exit status: 0"},
      {{true, 2, false}, "exit status: 2"},
      {{false, SIGKILL, false}, "signal: 9 (SIGKILL)"},
      {{false, SIGABRT, true}, "signal: 6 (SIGABRT) (core dumped)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status.text(), c.text);
  }
  EXPECT_TRUE((ExitStatus{true, 0, false}).success());
  // A zero code is not enough: success also requires a normal exit.
  EXPECT_FALSE((ExitStatus{false, 0, false}).success());
}

TEST(SpawnChild, CapturesBothStreamsAndExitCode) {
  auto child = spawn_child("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"}, {}, ChildStdio::Pipe);
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_GT(child->pid(), 0);
  auto run = child->wait_capture();
  ASSERT_TRUE(run) << run.error().message;
  EXPECT_EQ(run->stdout_text, "out\n");
  EXPECT_EQ(run->stderr_text, "err\n");
  EXPECT_EQ(run->status.text(), "exit status: 3");
}

// A child that writes far more than a pipe holds to both streams must not
// stall: both pipes are drained while waiting.
TEST(SpawnChild, DrainsLargeOutputOnBothPipes) {
  // The order of the three writes matters. Reading stdout to its end first stalls when stderr
  // fills, and reading stderr first stalls on the first stdout block. Stdout gets 2 * 300000 =
  // 600000 bytes.
  auto child = spawn_child(
      "/bin/sh", {"-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"}, {},
      ChildStdio::Pipe);
  ASSERT_TRUE(child);
  auto run = child->wait_capture();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->stdout_text.size(), 600000u);
  EXPECT_EQ(run->stderr_text.size(), 300000u);
  EXPECT_TRUE(run->status.success());
}

TEST(SpawnChild, PassesEnvironmentWithAdditionsAndArgumentsVerbatim) {
  ScopedEnv env("BRENK_RUNNER_INHERITED", "kept");
  // Set to 0 in the parent so that the expected 1 can come only from ei_child_env(), which must
  // win over the inherited value.
  env.set("DOTNET_CLI_TELEMETRY_OPTOUT", "0");
  // Shell metacharacters in an argument reach the child as plain text.
  auto child = spawn_child("/bin/sh",
                           {"-c", "printf '%s|%s|%s' \"$BRENK_RUNNER_INHERITED\" \"$DOTNET_CLI_TELEMETRY_OPTOUT\" \"$0\"",
                            "a b;$(touch /nonexistent)"},
                           ei_child_env(), ChildStdio::Pipe);
  ASSERT_TRUE(child);
  auto run = child->wait_capture();
  ASSERT_TRUE(run);
  // With sh -c, the first argument after the script becomes $0. It comes back character for
  // character, so no shell expanded it on the way.
  EXPECT_EQ(run->stdout_text, "kept|1|a b;$(touch /nonexistent)");
}

TEST(SpawnChild, ReportsSignalEnd) {
  // $$ is the shell's own pid, so the child ends by a signal and has no exit code.
  auto child = spawn_child("/bin/sh", {"-c", "kill -9 $$"}, {}, ChildStdio::Pipe);
  ASSERT_TRUE(child);
  auto run = child->wait_capture();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.text(), "signal: 9 (SIGKILL)");
}

TEST(SpawnChild, FailsWithSystemTextForMissingOrNonExecutableProgram) {
  TempDir dir;
  testing::write_file(dir / "not-executable", "#!/bin/sh\n");
  // The error comes from spawn_child itself, so callers can tell a failed start from a program
  // that ran and returned an error code.
  auto missing = spawn_child(dir / "missing", {}, {}, ChildStdio::Pipe);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");
  auto denied = spawn_child(dir / "not-executable", {}, {}, ChildStdio::Inherit);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message, "Permission denied");
}

TEST(SpawnChild, InheritedStdioWaitGivesStatus) {
  auto child = spawn_child("/bin/sh", {"-c", "exit 0"}, {}, ChildStdio::Inherit);
  ASSERT_TRUE(child);
  // With inherited streams there is no pipe to read, and the descriptor is -1.
  EXPECT_EQ(child->stdout_fd(), -1);
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

// A wake-up for the child's descriptor while the child still runs must not
// end the wait: the waitid() on a non-blocking pidfd that follows then answers
// EAGAIN, the run was reported failed and the child left unreaped.
TEST(ReapChild, WaitsForAChildStillRunningAndAlwaysReapsIt) {
  struct Case {
    const char* after_release;
    const char* status;
  };
  // One normal end and one by signal, since both must pass through the same wait and be reaped.
  const Case cases[] = {{"exit 3", "exit status: 3"}, {"kill -9 $$", "signal: 9 (SIGKILL)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.after_release);
    TempDir dir;
    const std::string fifo = (dir / "release").string();
    // Opening a FIFO for reading blocks until someone opens it for writing, which keeps the child
    // alive without any sleeping or timing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The child blocks on the FIFO until the test releases it.
    auto child = spawn_child("/bin/sh", {"-c", fmt::format("read x < '{}'; {}", fifo, c.after_release)}, {},
                             ChildStdio::Inherit);
    ASSERT_TRUE(child) << child.error().message;
    const pid_t pid = child->pid();
    asio::io_context io;
    asio::posix::stream_descriptor pidfd(io, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // Non-blocking mode makes waitid() on the pidfd return EAGAIN for a running child instead of
    // waiting for it.
    pidfd.non_blocking(true);
    siginfo_t info{};
    ASSERT_NE(::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info, WEXITED), 0);
    ASSERT_EQ(errno, EAGAIN) << "what a bare wait after an early wake-up meets";

    std::optional<Result<ExitStatus>> reaped;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> { reaped.emplace(co_await reap_child(pidfd)); },
                   asio::detached);
    // Must come before the release: poll() runs what is ready and returns without blocking, so the
    // coroutine is already waiting when the child ends.
    io.poll();  // runs until the routine waits on the still running child
    ASSERT_FALSE(reaped.has_value());
    // Needs its own thread, because opening the FIFO for writing can block until the child has
    // opened it for reading, while this thread has to run the event loop.
    std::thread release([&] { std::ofstream(fifo) << "go\n"; });
    io.run();
    release.join();
    ASSERT_TRUE(reaped.has_value());
    ASSERT_TRUE(*reaped) << reaped->error().message;
    EXPECT_EQ((*reaped)->text(), c.status);
    // The pid was saved earlier so it can still be asked about here; -1 with ECHILD means there is
    // no such child left to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << "reaped already";
    EXPECT_EQ(errno, ECHILD);
  }
}

}  // namespace
}  // namespace brenk::ei_process
