// src/ei_process/run_elite_insights.cpp
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <linux/wait.h>

#include "ei_process/processed_output.h"
#include "ei_process/runner.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace brenk::ei_process {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::posix::stream_descriptor;

// glibc 2.36 declares pidfd_open without C linkage; the system call is plain.
int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

constexpr auto kAwait = asio::experimental::as_tuple(asio::use_awaitable);

// Reads `pipe` to its end into `sink`. On a read failure the pipe is closed
// (the child then gets EPIPE rather than blocking on a full pipe) and the
// error returned.
asio::awaitable<std::error_code> read_to_end(stream_descriptor& pipe, std::string& sink) {
  std::vector<char> buffer(65536);
  for (;;) {
    // No structured bindings over co_await: g++ 12 miscompiles them.
    auto read = co_await pipe.async_read_some(asio::buffer(buffer), kAwait);
    std::error_code error = std::get<0>(read);
    sink.append(buffer.data(), std::get<1>(read));
    if (error == asio::error::eof) co_return std::error_code{};
    if (error) {
      std::error_code ignored;
      pipe.close(ignored);
      co_return error;
    }
  }
}

// Completes once the process behind `pidfd` has ended; it is not reaped.
asio::awaitable<std::error_code> wait_exited(stream_descriptor& pidfd) {
  auto waited = co_await pidfd.async_wait(stream_descriptor::wait_read, kAwait);
  co_return std::get<0>(waited);
}

ExitStatus exit_status_of(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.exited = true;
    status.code = info.si_status;
  } else {
    status.code = info.si_status;
    status.core_dumped = info.si_code == CLD_DUMPED;
  }
  return status;
}

}  // namespace

asio::awaitable<Result<ExitStatus>> reap_child(stream_descriptor& pidfd) {
  // Asynchronous waits leave the descriptor non-blocking anyway; making it so
  // here means waitid() can never hold a runtime thread.
  std::error_code ignored;
  pidfd.non_blocking(true, ignored);
  asio::steady_timer pause(pidfd.get_executor());
  bool woken = false;
  for (;;) {
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd.native_handle()), &info, WEXITED) == 0) {
      co_return exit_status_of(info);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) co_return fail("{}", std::strerror(errno));
    // The child has not ended yet, though the descriptor may have read as
    // ready: a readiness report is a hint, not a promise. After one such
    // wake-up, pause briefly so that a descriptor that keeps reading ready
    // cannot turn this into a busy loop.
    if (woken) {
      pause.expires_after(std::chrono::milliseconds(1));
      co_await pause.async_wait(kAwait);
    }
    co_await pidfd.async_wait(stream_descriptor::wait_read, kAwait);
    woken = true;
  }
}

namespace {

// Every parser run of the process, the engine's and the others' (uploads):
// an installation waits until none runs before it replaces the parser.
std::atomic<std::size_t> g_live_parsers{0};

struct LiveParser {
  LiveParser() { g_live_parsers.fetch_add(1); }
  ~LiveParser() { g_live_parsers.fetch_sub(1); }
  LiveParser(const LiveParser&) = delete;
  LiveParser& operator=(const LiveParser&) = delete;
};

}  // namespace

std::size_t live_parser_processes() { return g_live_parsers.load(); }

asio::awaitable<Result<CapturedRun>> run_child_tracked(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args,
                                                       const std::vector<EnvVar>& extra_env,
                                                       const ChildTracker& tracker) {
  auto executor = co_await asio::this_coro::executor;
  auto child = spawn_child(program, args, extra_env, ChildStdio::Pipe);
  if (!child) co_return fail("Failed to spawn EI: {}", child.error().message);
  const pid_t pid = child->pid();
  if (pid <= 0) co_return fail("Failed to obtain EI child PID");

  // The pidfd names this very process for as long as we hold it, so waiting
  // on it (and signalling through it) can never reach a process that later
  // got the same number. Only we reap the child, so it cannot be gone yet.
  int raw_pidfd = open_pidfd(pid);
  if (raw_pidfd < 0) {
    // Without a pidfd nothing can wait asynchronously: leave the child to
    // its pipes closing and report.
    co_return fail("Failed to wait for EI: {}", std::strerror(errno));
  }
  stream_descriptor pidfd(executor, raw_pidfd);
  const std::pair<int, int> pipes = child->release_pipes();
  stream_descriptor out_pipe(executor, pipes.first);
  stream_descriptor err_pipe(executor, pipes.second);

  std::optional<LiveParser> live;
  live.emplace();
  if (tracker.track) tracker.track(static_cast<std::uint32_t>(pid));

  CapturedRun run;
  auto errors = co_await (read_to_end(out_pipe, run.stdout_text) && read_to_end(err_pipe, run.stderr_text) &&
                          wait_exited(pidfd));
  const std::error_code out_error = std::get<0>(errors);
  const std::error_code err_error = std::get<1>(errors);
  const std::error_code exit_error = std::get<2>(errors);

  // The entry leaves the map before the child is reaped: until then the
  // process id still belongs to our (ended) child, so no holder of the map
  // can ever signal a process that reused the number.
  if (tracker.untrack) tracker.untrack(static_cast<std::uint32_t>(pid));
  live.reset();

  // Reaped on every path, so that no failure leaves a zombie behind.
  auto status = co_await reap_child(pidfd);
  if (exit_error) co_return fail("Failed to wait for EI: {}", exit_error.message());
  if (!status) co_return fail("Failed to wait for EI: {}", status.error().message);
  if (out_error) co_return fail("Failed to wait for EI: {}", out_error.message());
  if (err_error) co_return fail("Failed to wait for EI: {}", err_error.message());
  run.status = *status;
  co_return run;
}

asio::awaitable<Result<EiRunOutput>> run_elite_insights_with(const std::string& log_path,
                                                             const ChildTracker& tracker,
                                                             const std::filesystem::path& exe,
                                                             const std::filesystem::path& config) {
  std::string parser_output;
  auto result = co_await run_elite_insights_with(log_path, tracker, exe, config, parser_output);
  co_return result;
}

asio::awaitable<Result<EiRunOutput>> run_elite_insights_with(const std::string& log_path,
                                                             const ChildTracker& tracker,
                                                             const std::filesystem::path& exe,
                                                             const std::filesystem::path& config,
                                                             std::string& parser_output) {
  parser_output.clear();
  // Built before the co_await: g++ 12 cannot keep an initializer list's
  // backing array alive across one.
  std::vector<std::string> args;
  args.push_back("-c");
  args.push_back(config.string());
  args.push_back(log_path);
  const std::vector<EnvVar> env = ei_child_env();
  auto finished = co_await run_child_tracked(exe, args, env, tracker);
  if (!finished) co_return std::move(finished).error();
  const CapturedRun& run = *finished;
  const std::string out = to_utf8_lossy(run.stdout_text);
  const std::string err = to_utf8_lossy(run.stderr_text);
  const std::string exe_text = to_utf8_lossy(exe.string());
  const std::string config_text = to_utf8_lossy(config.string());
  parser_output = out + "\n" + err;

  if (!run.status.success()) {
    co_return fail("EI exited with {} for '{}' using exe '{}' and config '{}'. stderr: {}. stdout: {}",
                   run.status.text(), log_path, exe_text, config_text, join_with_pipe(err),
                   join_with_pipe(out));
  }

  const auto entries = scan_processed_outputs(out + "\n" + err);
  const ProcessedOutput* entry = choose_processed_output(entries, log_path);
  if (entry != nullptr && !entry->parsed) {
    co_return fail(
        "EI completed for '{}' but parsed flag was false (status={}). exe='{}', config='{}'. stdout: {} "
        "stderr: {}",
        log_path, quote_optional_text(entry->status), exe_text, config_text, join_with_pipe(out),
        join_with_pipe(err));
  }
  EiRunOutput result;
  if (entry != nullptr) classify_generated_files(*entry, result.html_path, result.json_path);
  if (!result.html_path && !result.json_path && upload_reported_ok(entry) != true) {
    co_return fail(
        "EI completed for '{}' but did not report any generated outputs. exe='{}', config='{}'. stdout: {} "
        "stderr: {}",
        log_path, exe_text, config_text, join_with_pipe(out), join_with_pipe(err));
  }
  if (entry != nullptr && entry->dps_report_link && !entry->dps_report_link->empty()) {
    result.dps_report_link = entry->dps_report_link;
  }
  co_return result;
}

}  // namespace brenk::ei_process
