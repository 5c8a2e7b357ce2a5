// tests/e2e/webdriver.h
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace brenk::e2e {

//! A child process with its standard output and error sent to files. The
//! destructor kills it (SIGTERM, then SIGKILL) and reaps it.
class Process {
 public:
  //! Starts `program` with `args` and exactly the environment `env`.
  static Result<Process> start(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::filesystem::path& stdout_file,
                               const std::filesystem::path& stderr_file);
  Process(Process&& other) noexcept;
  Process& operator=(Process&&) = delete;
  ~Process();
  pid_t pid() const { return pid_; }
  //! Waits up to `timeout` for the end; the exit code, or -1 (killed, or
  //! still running at the time-out, in which case it is killed).
  int wait(std::chrono::milliseconds timeout);

 private:
  explicit Process(pid_t pid) : pid_(pid) {}
  pid_t pid_ = -1;
};

//! This process's environment with `overrides` applied.
std::map<std::string, std::string> environment_with(const std::map<std::string, std::string>& overrides);

//! A free TCP port on 127.0.0.1 (free when asked).
int free_loopback_port();

//! A thin W3C WebDriver client. Every request has its own time-out, so a
//! driver that hangs (a browser that refuses automation never answers a new
//! session) fails the test instead of stalling it.
class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  //! Polls GET /status until the driver is ready.
  Status wait_ready(std::chrono::milliseconds timeout);
  //! POST /session with the capabilities; keeps the session id.
  Status new_session(const nlohmann::json& capabilities, std::chrono::milliseconds timeout);
  Status delete_session();

  //! Runs a synchronous script; its return value.
  Result<nlohmann::json> execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  //! Runs an asynchronous script (the last argument is its callback).
  Result<nlohmann::json> execute_async(const std::string& script,
                                       const nlohmann::json& args = nlohmann::json::array());
  //! Polls a script until it returns true.
  Status wait_until(const std::string& script, std::chrono::milliseconds timeout);
  Result<std::string> current_url();
  //! The viewport as PNG bytes.
  Result<std::string> screenshot();
  //! The current browsing context's handle, and every open one's.
  Result<std::string> window_handle();
  Result<std::vector<std::string>> window_handles();
  //! Makes `handle` the browsing context later commands act on.
  Status switch_to_window(const std::string& handle);
  //! The current window's outer rect: {x, y, width, height}.
  Result<nlohmann::json> window_rect();
  //! Clicks the first element matching `css_selector` the way a user does
  //! (the page sees a user gesture, unlike a click() made by a script).
  Status click(const std::string& css_selector);
  //! Presses keys the way a user does, in order: each entry is one key (a
  //! character, or a WebDriver key code such as "\uE004" for Tab), held
  //! together with the entries of `modifiers` (e.g. "\uE009" for Control).
  Status press_keys(const std::vector<std::string>& keys, const std::vector<std::string>& modifiers = {});

  //! One request; the "value" of the answer, or the WebDriver error.
  Result<nlohmann::json> request(const std::string& method, const std::string& path, const nlohmann::json* body,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  std::string base_;
  std::string session_;
};

//! Decodes standard Base64.
std::string base64_decode(const std::string& text);

}  // namespace brenk::e2e
