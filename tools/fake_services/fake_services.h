// tools/fake_services/fake_services.h
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Stand-ins for the outside services: an HTTP (or HTTPS, with the test CA)
// server bound to 127.0.0.1 only, answering each path with replies a test
// sets up, and recording every request it saw. Used by tests in-process and
// by hand through the `brenk-fake-services` program. Any thread.
namespace brenk::fake {

//! One answer, with the faults a test can ask for.
struct Reply {
  int status = 200;
  std::string body{};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};
  //! Waits this long before answering at all (a hung service).
  std::chrono::milliseconds delay{0};
  //! Announces the whole body's length but sends only this many bytes, then
  //! closes the connection.
  std::optional<std::size_t> truncate_at{};
  //! After this many body bytes, stops sending for `stall` (a stalled body).
  std::optional<std::size_t> stall_after{};
  std::chrono::milliseconds stall{0};

  //! 200 with a JSON body.
  static Reply json(std::string body, int status = 200);
  //! A body read from a file (tests/<area>/fixtures/...).
  static Reply file(const std::filesystem::path& path, std::string content_type = "application/json");
  //! 200 with an HTML page where JSON is expected.
  static Reply html(std::string body = "<!DOCTYPE html><html><body>Service unavailable</body></html>");
  //! A status with a small text body.
  static Reply status_only(int status);
  //! 429 with `Retry-After: {seconds}`.
  static Reply too_many(int retry_after_seconds);
  //! A redirect to `location` (absolute, or a path on this server).
  static Reply redirect(std::string location, int status = 302);
  //! 200 with `size` bytes of JSON-looking filler.
  static Reply oversized(std::size_t size);
};

//! A request as the server saw it.
struct SeenRequest {
  std::string method;
  std::string path;
  //! Path and query as sent.
  std::string target;
  std::multimap<std::string, std::string> headers;
  //! The request body as received; empty for a multipart form, whose parts
  //! are in `form_files`.
  std::string body{};
  //! The parts of a multipart form: field name to {file name, content}.
  std::multimap<std::string, std::pair<std::string, std::string>> form_files{};
  std::string header(const std::string& name) const;
};

struct ServerOptions {
  //! Serve https with this certificate and key (tests/testing/fixtures/tls).
  std::optional<std::filesystem::path> cert_file{};
  std::optional<std::filesystem::path> key_file{};
  //! 0 picks a free port.
  int port = 0;
};

class FakeServices {
 public:
  explicit FakeServices(ServerOptions options = {});
  //! Stops the server; requests being delayed are cut short.
  ~FakeServices();
  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  int port() const;
  //! "http://127.0.0.1:PORT" (https when serving TLS).
  std::string base() const;

  //! Every request to `path` (exact, without the query) gets `reply`.
  void set(const std::string& path, Reply reply);
  //! Requests to `path` get these replies in turn; the last one repeats.
  void queue(const std::string& path, std::vector<Reply> replies);
  //! Paths nobody set answer 404.
  void clear();

  std::vector<SeenRequest> seen() const;
  //! Requests to this path, in order.
  std::vector<SeenRequest> seen(const std::string& path) const;
  //! Blocks until `count` requests in all were seen or `timeout` passed.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

//! The test CA's files (certificate of the CA, server certificate and key
//! for 127.0.0.1), kept in the source tree.
std::filesystem::path test_ca_file();
std::filesystem::path test_server_cert_file();
std::filesystem::path test_server_key_file();

}  // namespace brenk::fake
