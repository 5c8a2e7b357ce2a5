// src/support/http.h
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "support/result.h"

// The one HTTP client of the program: libcurl (TLS by OpenSSL with the
// system CA store, peer and host always verified) driven by one curl multi
// handle on a thread of its own, awaited from coroutines of the runtime.
//
//   http::Request request{.url = app::services(app).url(ServiceAddresses::kWingman, "/api/patches"),
//                         .max_body_bytes = 4 << 20};
//   auto response = co_await app::http(app).fetch(std::move(request));   // app/services.h
//   if (!response) ...                  // no answer: response.error().message
//   if (!response->ok()) ...            // response->status_text(): "404 Not Found"
//   if (response->body_error) ...       // head came, body failed (cap, cut off, stall)
//   use(response->body);
//
// Rules every request follows: https only, plain http only to a loopback
// host (127.0.0.0/8, ::1, localhost) unless the request allows it; every
// limit below on by default; redirects are followed here, not by curl, each
// hop checked again (see Redirects). Keys and tokens go in headers, never in
// a URL, and the client never logs or quotes a header.
namespace brenk::http {

//! Which redirects a request follows (at most Request::max_redirects hops).
enum class Redirects {
  None,      //!< a 3xx is the answer
  SameHost,  //!< only to the same scheme, host and port
  AnyHost,   //!< any host the URL rules accept, but never from a public host to a loopback or private one
};

//! One GET. Only `url` is required.
struct Request {
  std::string url;
  //! Extra request headers ("Authorization", "Bearer ..."). Never logged.
  std::vector<std::pair<std::string, std::string>> headers{};
  //! Until the connection (and TLS) is up.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  //! A transfer slower than `low_speed_bytes` a second for `low_speed_time` is aborted.
  long low_speed_bytes = 1;
  std::chrono::seconds low_speed_time = std::chrono::seconds(30);
  //! The whole request, each redirect hop anew; zero means none (large downloads).
  std::chrono::milliseconds total_timeout = std::chrono::seconds(60);
  //! Body bytes (after content decoding) beyond this fail the body.
  std::uint64_t max_body_bytes = 4u << 20;
  Redirects redirects = Redirects::SameHost;
  int max_redirects = 5;
  //! Allows http to any host (only for addresses a user typed in).
  bool allow_plain_http = false;
  //! When set, the body is written to this descriptor instead of
  //! Response::body (which stays empty). The descriptor stays open.
  int body_fd = -1;
  //! Called on the client's thread while the body arrives with the bytes so
  //! far and the announced total (none when unknown). Must return quickly.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress{};
};

//! One answer header.
struct Header {
  std::string name;
  std::string value;
};

//! The final answer (after redirects).
struct Response {
  long status = 0;
  //! Address of the answer (the last redirect target).
  std::string url;
  std::vector<Header> headers;
  std::string body;
  std::uint64_t body_bytes = 0;
  //! Set when the head arrived but the body did not arrive whole: over the
  //! cap, cut off, stalled, timed out, or the descriptor refused the bytes.
  std::optional<Error> body_error;

  bool ok() const { return status >= 200 && status <= 299; }
  //! "{code} {reason}": "404 Not Found", "299 <unknown status code>".
  std::string status_text() const;
  //! The last header of that name (any case).
  std::optional<std::string_view> header(std::string_view name) const;
  //! The media type without parameters, lower case ("application/json"); empty when absent.
  std::string media_type() const;
  //! The `charset` parameter of Content-Type, lower case; empty when absent.
  std::string charset() const;
  //! `Retry-After` as a wait from now (seconds or an HTTP date); none when absent or unreadable.
  std::optional<std::chrono::seconds> retry_after() const;
};

//! "{code} {reason}" from the standard table; an unlisted code gives
//! "{code} <unknown status code>".
std::string status_text(long code);

//! Host classes for the URL rules.
enum class HostKind { Loopback, Private, Public };
//! Classifies a host name or IP literal (brackets allowed). Names other than
//! "localhost" are Public: they are only known once resolved.
HostKind classify_host(std::string_view host);

//! Scheme, host and port of an absolute http(s) URL.
struct UrlParts {
  std::string scheme;
  std::string host;
  int port = 0;
};
//! Fails with "invalid URL" texts for anything but an absolute http(s) URL.
Result<UrlParts> parse_url(std::string_view url);
//! The URL rule of one hop: https, or http when allowed (loopback hosts
//! always). The error text names the reason, never the query.
Status check_url(std::string_view url, bool allow_plain_http);
//! Whether a redirect from `from` to `to` may be followed under `policy`
//! (the URL rule of `to` is checked too).
Status check_redirect(std::string_view from, std::string_view to, Redirects policy, bool allow_plain_http);

//! Options of a client; tests use them, the program uses the defaults.
struct ClientOptions {
  //! A CA bundle trusted in place of the system store (the test CA).
  std::optional<std::filesystem::path> ca_file{};
  //! Refuse every host that is not loopback, before any name lookup and
  //! again on connect. Defaults to on when BRENK_HTTP_LOOPBACK_ONLY=1 is in
  //! the environment (the test suites set it).
  bool loopback_only = false;
  //! Caps every time limit of every request (tests of time-outs).
  std::optional<std::chrono::milliseconds> timeout_cap{};

  static ClientOptions from_environment();
};

//! The client: its thread starts with the first request and ends when the
//! client goes away, failing what is still in flight with "Request
//! cancelled". Any thread.
class Client {
 public:
  explicit Client(ClientOptions options = ClientOptions::from_environment());
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  //! Sends the request and resumes the coroutine on its own executor. The
  //! error is a transport failure (no answer head): curl's text, or a URL
  //! or redirect rule's. Cancelling the wait (asio per-operation
  //! cancellation, e.g. `fetch(r) || timer`) aborts the transfer.
  asio::awaitable<Result<Response>> fetch(Request request);

  //! Callback form: `done` runs once, on the client's thread.
  void start(Request request, std::function<void(Result<Response>)> done);

  const ClientOptions& options() const;

  struct Impl;

 private:
  // Shared with the cancellation handlers of waits in flight, which may
  // outlive the client.
  std::shared_ptr<Impl> impl_;
};

}  // namespace brenk::http
