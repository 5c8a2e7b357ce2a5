// src/ei_install/detail.h
// What the files of this area share among themselves.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ei_process/ei_process.h"
#include "support/result.h"

namespace brenk::ei_install::detail {

//! How a time-limited child run ended.
struct LimitedRun {
  ei_process::ExitStatus status;
  bool timed_out = false;   //!< killed with its group when the limit passed
  std::string stdout_text;  //!< only with `capture_stdout`
};

//! Runs `program` (no PATH search) with `args`, the inherited environment
//! plus `extra_env`, in `cwd` when given, as the leader of a new process
//! group; standard input and error (and output unless captured) go to
//! /dev/null. When `limit` passes first the whole group is killed and
//! reaped. Fails with the system's text when it cannot start or wait.
//! Blocking; any thread.
Result<LimitedRun> run_limited(const std::string& program, const std::vector<std::string>& args,
                               const std::vector<ei_process::EnvVar>& extra_env,
                               const std::optional<std::filesystem::path>& cwd, bool capture_stdout,
                               std::chrono::milliseconds limit);

//! strerror's text for `error`.
std::string os_error_text(int error);

//! Copies one file's bytes and permission bits to `to`, replacing a file
//! (never writing through a link) there. Fails with "Failed to copy {}: {}"
//! (the source, the reason).
Status copy_file_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace brenk::ei_install::detail
