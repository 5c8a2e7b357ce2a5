// tests/e2e/webdriver.cpp
#include "webdriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>

#include <curl/curl.h>

// Starts and stops child processes and talks to a WebDriver server over HTTP with JSON bodies.
// WebDriver's methods go through request(), which turns transport errors, unreadable answers and
// error statuses into a failed Result and otherwise hands back the answer's "value". wait_ready()
// comes first, then new_session() stores the session id that the later calls put in their paths,
// until delete_session() clears it. The free functions supply a child's environment, a loopback
// port and base64 decoding.
extern char** environ;

namespace brenk::e2e {

using nlohmann::json;

// The child gets exactly the variables in env and inherits none, so callers that want the current
// ones build the map with environment_with(). The program is not looked up in PATH. Both output
// files are truncated.
Result<Process> Process::start(const std::filesystem::path& program, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& env, const std::filesystem::path& stdout_file,
                               const std::filesystem::path& stderr_file) {
  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_text, which must not grow or go away before the spawn. The same
  // holds for envp and env_text.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so rc is used here and not errno.
  if (rc != 0) return fail("cannot start {}: {}", program.string(), std::strerror(rc));
  return Process(pid);
}

// The source gives up its pid, so just one object waits for the child or signals it.
Process::Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

Process::~Process() {
  if (pid_ > 0) wait(std::chrono::milliseconds(0));
}

// Returns the exit code, or -1 if the child was ended by a signal, had to be stopped, or was
// already collected. Past the timeout it sends SIGTERM, polls 100 times at 20 ms (about 2 s), then
// sends SIGKILL and blocks until the child is gone.
int Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    // Polling before the deadline check means that a zero timeout, as the destructor uses, still
    // collects a child that has already exited.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Once collected, the pid may be reused by the system, so it is forgotten to keep later
      // calls from signalling another process.
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

std::map<std::string, std::string> environment_with(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Splits at the first "=", so "A=b=c" gives the name "A" and the value "b=c". An entry without
    // "=" is dropped.
    const auto eq = entry.find('=');
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [k, v] : overrides) env[k] = v;
  return env;
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before returning so that another program can bind the port. Gives -1 on failure.
int free_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  close(fd);
  return ntohs(address.sin_port);
}

namespace {

// curl may call this several times for one answer, so it appends. Returning any other count than
// the one received would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

Result<json> WebDriver::request(const std::string& method, const std::string& path, const json* body,
                                std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail("curl_easy_init failed");
  const std::string url = base_ + path;
  std::string answer;
  // curl keeps only a pointer to the POST data, so this string must outlive the transfer.
  const std::string payload = body != nullptr ? body->dump() : std::string();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Sets just the method word. The body, if there is one, comes from the POST options below.
  curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
  // Bypasses any proxy set in the environment, so requests go straight to the driver.
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
  if (body != nullptr) {
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
  }
  const CURLcode code = curl_easy_perform(curl.get());
  // The list must live through the transfer and is freed before the result check, so both outcomes
  // release it.
  curl_slist_free_all(headers);
  if (code != CURLE_OK) return fail("{} {}: {}", method, path, curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // With exceptions off, bad JSON gives a discarded value, which the next check turns into a
  // failure quoting at most 200 characters of the answer.
  const json parsed = json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
    return fail("{} {}: HTTP {} with an unreadable answer: {}", method, path, status, answer.substr(0, 200));
  }
  if (status != 200) {
    const json& value = parsed["value"];
    return fail("{} {}: HTTP {}: {}: {}", method, path, status, value.value("error", std::string()),
                value.value("message", std::string()));
  }
  return parsed["value"];
}

// Each probe gets at most one second, so a single stalled one can't use up a longer timeout. The
// final message carries the last request error, or "no answer" if no request failed.
Status WebDriver::wait_ready(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "no answer";
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = request("GET", "/status", nullptr, std::chrono::milliseconds(1000));
    if (status && status->value("ready", false)) return {};
    if (!status) last = status.error().message;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("WebDriver not ready: {}", last);
}

Status WebDriver::new_session(const json& capabilities, std::chrono::milliseconds timeout) {
  const json body = {{"capabilities", capabilities}};
  auto value = request("POST", "/session", &body, timeout);
  if (!value) return fail(std::move(value).error());
  session_ = value->value("sessionId", std::string());
  if (session_.empty()) return fail("new session without an id");
  return {};
}

Status WebDriver::delete_session() {
  if (session_.empty()) return {};
  auto value = request("DELETE", "/session/" + session_, nullptr);
  // Cleared whether or not the request worked, so a second call does nothing.
  session_.clear();
  if (!value) return fail(std::move(value).error());
  return {};
}

Result<json> WebDriver::execute(const std::string& script, const json& args) {
  const json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/sync", &body);
}

// Unlike execute(), the script reports its result by calling the callback that WebDriver passes as
// its last argument.
Result<json> WebDriver::execute_async(const std::string& script, const json& args) {
  const json body = {{"script", script}, {"args", args}};
  return request("POST", "/session/" + session_ + "/execute/async", &body);
}

Status WebDriver::wait_until(const std::string& script, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string last = "false";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = execute(script);
    // Only the JSON value true ends the wait; 1 or "yes" does not count. A script that fails is
    // tried again, which covers a page that is still loading, and its error appears in the timeout
    // message.
    if (value && *value == true) return {};
    last = value ? value->dump() : value.error().message;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fail("timed out waiting for `{}` (last: {})", script, last);
}

Result<std::string> WebDriver::current_url() {
  auto value = request("GET", "/session/" + session_ + "/url", nullptr);
  if (!value) return fail(std::move(value).error());
  if (!value->is_string()) return fail("url is not text");
  return value->get<std::string>();
}

Result<std::string> WebDriver::screenshot() {
  auto value = request("GET", "/session/" + session_ + "/screenshot", nullptr);
  if (!value) return fail(std::move(value).error());
  if (!value->is_string()) return fail("screenshot is not text");
  // The driver sends the image as base64 text; callers get the raw PNG bytes.
  return base64_decode(value->get<std::string>());
}

Result<std::string> WebDriver::window_handle() {
  auto value = request("GET", "/session/" + session_ + "/window", nullptr);
  if (!value) return fail(std::move(value).error());
  if (!value->is_string()) return fail("window handle is not a string: {}", value->dump());
  return value->get<std::string>();
}

Result<std::vector<std::string>> WebDriver::window_handles() {
  auto value = request("GET", "/session/" + session_ + "/window/handles", nullptr);
  if (!value) return fail(std::move(value).error());
  if (!value->is_array()) return fail("window handles are not a list: {}", value->dump());
  return value->get<std::vector<std::string>>();
}

// Later commands of the session act on the window chosen here.
Status WebDriver::switch_to_window(const std::string& handle) {
  const json body = {{"handle", handle}};
  auto value = request("POST", "/session/" + session_ + "/window", &body);
  if (!value) return fail(std::move(value).error());
  return {};
}

Result<json> WebDriver::window_rect() { return request("GET", "/session/" + session_ + "/window/rect", nullptr); }

// Takes two requests: one finds the first element matching the selector, the other clicks it by
// its reference.
Status WebDriver::click(const std::string& css_selector) {
  const json query = {{"using", "css selector"}, {"value", css_selector}};
  auto element = request("POST", "/session/" + session_ + "/element", &query);
  if (!element) return fail(std::move(element).error());
  // The W3C name of the element reference.
  const std::string id = element->value("element-6066-11e4-a52e-4f735466cecf", std::string());
  if (id.empty()) return fail("no element reference for {}: {}", css_selector, element->dump());
  const json empty = json::object();
  auto clicked = request("POST", "/session/" + session_ + "/element/" + id + "/click", &empty);
  if (!clicked) return fail(std::move(clicked).error());
  return {};
}

// Holds the modifiers while each key goes down and up in turn. Control and Shift with "a" give
// Control down, Shift down, a down, a up, Shift up, Control up.
Status WebDriver::press_keys(const std::vector<std::string>& keys, const std::vector<std::string>& modifiers) {
  json actions = json::array();
  for (const auto& modifier : modifiers) actions.push_back({{"type", "keyDown"}, {"value", modifier}});
  for (const auto& key : keys) {
    actions.push_back({{"type", "keyDown"}, {"value", key}});
    actions.push_back({{"type", "keyUp"}, {"value", key}});
  }
  for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) actions.push_back({{"type", "keyUp"}, {"value", *it}});
  const json body = {{"actions", json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", actions}}})}};
  auto done = request("POST", "/session/" + session_ + "/actions", &body);
  if (!done) return fail(std::move(done).error());
  // Releases whatever the driver still counts as pressed and resets its input state for the next
  // call. The returned status depends on the POST alone.
  request("DELETE", "/session/" + session_ + "/actions", nullptr);
  return {};
}

// Gathers 6 bits per character and emits a byte whenever 8 are there. For "TWE=", T and W give 12
// bits and the byte "M", E brings the 4 left over to 10 and gives "a", and the last 2 bits are
// dropped at "=".
std::string base64_decode(const std::string& text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const auto value = kAlphabet.find(c);
    // Characters outside the alphabet, such as line breaks, are skipped.
    if (value == std::string_view::npos) continue;
    // Old bits run off the top of the unsigned buffer, which is well defined; fewer than 8 unread
    // bits remain after each round.
    buffer = (buffer << 6) | static_cast<unsigned>(value);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  return out;
}

}  // namespace brenk::e2e
