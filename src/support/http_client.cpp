// src/support/http_client.cpp
// The client's thread: one curl multi handle, transfers handed over through
// a locked queue and a curl_multi_wakeup(). Every curl call of a transfer
// happens on that thread; a completion is handed back to the awaiting
// coroutine by posting to its executor.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "support/http.h"

namespace brenk::http {

namespace {

using Done = std::function<void(Result<Response>)>;

// Carries a request through as many curl transfers as its redirects need and reports the outcome
// through one callback. start() and fetch() wrap the request in a Transfer and queue it; run()
// picks it up, begin() checks it and builds the handle, and start_hop() arms it. While curl works,
// the callbacks fill that Transfer, and finished() turns the result into a next hop, an answer or
// an error. Ownership moves from the queue to the active map and on to finished(), so curl's raw
// pointers stay good while the handle is in the multi.
struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Zero in `value` means no limit, so a cap replaces it. With a cap of 200 ms, 30 s and zero both
// become 200 ms, while 50 ms stays. The cap itself is lifted to at least one tick, since a zero
// result would switch the limit off.
template <class Duration>
Duration capped(Duration value, const std::optional<std::chrono::milliseconds>& cap) {
  if (!cap) return value;
  auto limit = std::chrono::duration_cast<Duration>(*cap);
  if (limit <= Duration::zero()) limit = Duration(1);
  return (value == Duration::zero() || value > limit) ? limit : value;
}

// One request across its redirect hops.
struct Transfer {
  // Cancellation names a transfer by this id, not by pointer, since the transfer may be gone by
  // the time the cancel is handled.
  std::uint64_t id = 0;
  Request request;
  Done done;
  std::unique_ptr<CURL, EasyDeleter> easy;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::string url;           // the current hop
  bool origin_public = false;  // the first hop's host is a public one
  int hops = 0;
  // The current hop's answer.
  Response response;
  bool head_done = false;
  bool discard_body = false;  // a redirect's body
  // Set by a callback just before it aborts the transfer, so that finished() can report the real
  // cause instead of curl's general write failure.
  std::optional<Error> write_error;
  std::optional<std::string> refused;  // an address the socket rule refused
  bool loopback_only = false;
  std::uint64_t last_progress = 0;
  std::uint64_t writeback_started = 0;  // body bytes handed to the disk so far
  char errbuf[CURL_ERROR_SIZE] = {};
};

std::string_view trim_line(std::string_view text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

std::optional<std::uint64_t> content_length(const Response& response) {
  auto value = response.header("Content-Length");
  if (!value) return std::nullopt;
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  // The whole value has to be one number that fits: "12" gives 12, while "12, 12" or an
  // overflowing value counts as no announced length, leaving the cap to on_body.
  if (error != std::errc() || end != value->data() + value->size()) return std::nullopt;
  return length;
}

// curl hands over one header line per call; returning anything but the byte count aborts the
// transfer. The blank line ends a head, and that is where the status is read and the body's fate
// decided.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new head (after a 1xx, or the only one): start over.
    t->response.headers.clear();
    t->head_done = false;
    return bytes;
  }
  std::string_view text = trim_line(line);
  if (text.empty()) {
    long status = 0;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return bytes;  // an interim answer; the real head follows
    t->response.status = status;
    t->head_done = true;
    // A 3xx without a Location, such as 304, is not discarded: it goes to the caller as the
    // answer.
    t->discard_body = status >= 300 && status <= 399 && t->request.redirects != Redirects::None &&
                      t->response.header("Location").has_value();
    if (!t->discard_body) {
      // Refuses an oversized body before reading it. head_done is already set, so the caller still
      // gets the head along with a body_error. A compressed body announces its compressed size, so
      // on_body counts the decoded bytes as well.
      if (auto length = content_length(t->response); length && *length > t->request.max_body_bytes) {
        t->write_error = make_error("response body of {} bytes exceeds the limit of {} bytes", *length,
                                    t->request.max_body_bytes);
        return 0;  // aborts the transfer
      }
    }
    return bytes;
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return bytes;
  t->response.headers.push_back({std::string(trim_line(text.substr(0, colon))), std::string(trim_line(text.substr(colon + 1)))});
  return bytes;
}

constexpr std::uint64_t kWritebackChunk = 8u << 20;

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  if (t->discard_body) return bytes;
  // Checked before storing, so no byte beyond the cap reaches the descriptor or the string: with a
  // cap of 100 and 90 stored, a chunk of 10 passes and one of 11 fails whole.
  if (t->response.body_bytes + bytes > t->request.max_body_bytes) {
    t->write_error = make_error("response body exceeds the limit of {} bytes", t->request.max_body_bytes);
    return 0;
  }
  if (t->request.body_fd >= 0) {
    size_t written = 0;
    while (written < bytes) {
      ssize_t n = ::write(t->request.body_fd, data + written, bytes - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        t->write_error = make_error("cannot write the response body: {}", std::strerror(errno));
        return 0;
      }
      written += static_cast<size_t>(n);
    }
    // Start the disk writing the file while more arrives, so the caller's
    // final fsync waits for the last few megabytes rather than the whole body.
    if (t->response.body_bytes + bytes - t->writeback_started >= kWritebackChunk) {
      (void)::sync_file_range(t->request.body_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      t->writeback_started = t->response.body_bytes + bytes;
    }
  } else {
    t->response.body.append(data, bytes);
  }
  t->response.body_bytes += bytes;
  return bytes;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->head_done || t->discard_body || !t->request.on_progress) return 0;
  auto received = static_cast<std::uint64_t>(now);
  // curl calls this repeatedly even when nothing moved, so an unchanged count is dropped, except
  // zero, which is passed on each time.
  if (received == t->last_progress && received != 0) return 0;
  t->last_progress = received;
  std::optional<std::uint64_t> announced;
  if (total > 0) announced = static_cast<std::uint64_t>(total);
  t->request.on_progress(received, announced);
  return 0;
}

// Turns the address into text so that the literal rules of classify_host() apply to it. An unknown
// family counts as Private, which loopback-only mode and a redirect from a public host both
// refuse.
HostKind classify_address(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return HostKind::Private;
  }
  return classify_host(text);
}

// Every socket is made here: close-on-exec (the parser runs as a child
// process and must not inherit connections), and checked against the
// address rules now that the name is resolved.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* t = static_cast<Transfer*>(user);
  HostKind kind = classify_address(&address->addr);
  if (t->loopback_only && kind != HostKind::Loopback) {
    t->refused = "refusing a connection to a non-loopback address (loopback only)";
    return CURL_SOCKET_BAD;
  }
  // A host name counts as Public until it is resolved, so check_redirect() cannot see that it
  // leads to a private address; this can. First hops are exempt: a request may go to a private
  // address directly.
  if (t->origin_public && t->hops > 0 && kind != HostKind::Public) {
    t->refused = "refusing redirect from a public host to a loopback or private address";
    return CURL_SOCKET_BAD;
  }
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

// mutex guards incoming, cancels, stopping and started. multi is set before the thread is created,
// so the thread may read it unlocked.
struct Client::Impl {
  ClientOptions options;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancels;
  bool stopping = false;
  bool started = false;
  std::atomic<std::uint64_t> next_id{1};
  CURLM* multi = nullptr;
  std::thread thread;
  // Owned by the thread.
  std::map<CURL*, std::unique_ptr<Transfer>> active;

  explicit Impl(ClientOptions o) : options(std::move(o)) {}

  void submit(std::unique_ptr<Transfer> transfer) {
    std::lock_guard lock(mutex);
    if (stopping) {
      transfer->done(fail("Request cancelled"));
      return;
    }
    // Starting the thread under the lock means two first requests at once create one thread and
    // one multi handle.
    if (!started) {
      global_init();
      multi = curl_multi_init();
      started = true;
      thread = std::thread([this] { run(); });
    }
    incoming.push_back(std::move(transfer));
    curl_multi_wakeup(multi);
  }

  void cancel(std::uint64_t id) {
    std::lock_guard lock(mutex);
    if (!started || stopping) return;
    cancels.push_back(id);
    curl_multi_wakeup(multi);
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
      if (!started) return;
      curl_multi_wakeup(multi);
    }
    // Joined outside the lock, because run() needs the mutex once more to see stopping. The multi
    // handle may go only after that, when nobody polls it.
    thread.join();
    curl_multi_cleanup(multi);
  }

  // ---- on the client's thread ------------------------------------------------------

  void run() {
    while (true) {
      std::vector<std::unique_ptr<Transfer>> fresh;
      std::vector<std::uint64_t> cancelled;
      bool stop_now = false;
      {
        std::lock_guard lock(mutex);
        // Swapping the queues out lets everything below run unlocked, so a callback may start
        // another request without deadlocking on the mutex.
        fresh.swap(incoming);
        cancelled.swap(cancels);
        stop_now = stopping;
      }
      if (stop_now) {
        for (auto& t : fresh) t->done(fail("Request cancelled"));
        // Each easy handle leaves the multi before clear() frees it. Nothing can be queued behind
        // this, since submit() turns requests away once stopping is set.
        for (auto& [easy, t] : active) {
          curl_multi_remove_handle(multi, easy);
          t->done(fail("Request cancelled"));
        }
        active.clear();
        return;
      }
      for (auto& t : fresh) begin(std::move(t));
      // Cancels come after the fresh requests, so one queued and cancelled in the same round is
      // already in active and can be found. An id that is missing has finished, and its callback
      // has run.
      for (auto id : cancelled) {
        auto it = std::find_if(active.begin(), active.end(), [&](const auto& entry) { return entry.second->id == id; });
        if (it == active.end()) continue;
        curl_multi_remove_handle(multi, it->first);
        auto t = std::move(it->second);
        active.erase(it);
        t->done(fail("Request cancelled"));
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        // Copied out first: removing the handle invalidates the message.
        CURL* easy = message->easy_handle;
        CURLcode code = message->data.result;
        curl_multi_remove_handle(multi, easy);
        auto it = active.find(easy);
        if (it == active.end()) continue;
        auto t = std::move(it->second);
        active.erase(it);
        finished(std::move(t), code);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }

  Status check_host(const Transfer& t, std::string_view url) const {
    if (!options.loopback_only) return {};
    auto parts = parse_url(url);
    if (!parts) return std::move(parts).error();
    if (classify_host(parts->host) != HostKind::Loopback) {
      return fail("refusing {}: this client reaches loopback hosts only", parts->host);
    }
    return {};
  }

  void begin(std::unique_ptr<Transfer> t) {
    if (auto allowed = check_url(t->url, t->request.allow_plain_http); !allowed) {
      t->done(std::move(allowed).error());
      return;
    }
    if (auto allowed = check_host(*t, t->url); !allowed) {
      t->done(std::move(allowed).error());
      return;
    }
    // Fixed by the first URL and kept for all hops, so a chain from public to public to private is
    // still refused.
    if (auto parts = parse_url(t->url)) t->origin_public = classify_host(parts->host) == HostKind::Public;
    t->loopback_only = options.loopback_only;
    t->easy.reset(curl_easy_init());
    if (!t->easy) {
      t->done(fail("cannot create a request"));
      return;
    }
    for (const auto& [name, value] : t->request.headers) {
      std::string line = name + ": " + value;
      curl_slist* grown = curl_slist_append(t->headers.get(), line.c_str());
      if (grown == nullptr) {
        t->done(fail("cannot create a request"));
        return;
      }
      (void)t->headers.release();
      // From the second header on, the append returns the same head pointer; without the release,
      // reset() would free the list it has just stored.
      t->headers.reset(grown);
    }
    start_hop(std::move(t));
  }

  // Runs once per hop, on the same easy handle and header list. What the previous answer left
  // behind is cleared, while hops and origin_public survive. writeback_started needs no reset,
  // because a discarded body never advances it.
  void start_hop(std::unique_ptr<Transfer> t) {
    CURL* easy = t->easy.get();
    const Request& r = t->request;
    t->response = Response{};
    t->head_done = false;
    t->discard_body = false;
    t->write_error.reset();
    t->refused.reset();
    t->last_progress = 0;
    t->errbuf[0] = '\0';
    auto connect = capped(r.connect_timeout, options.timeout_cap);
    auto total = capped(r.total_timeout, options.timeout_cap);
    auto low_time = capped(std::chrono::duration_cast<std::chrono::milliseconds>(r.low_speed_time), options.timeout_cap);

    curl_easy_setopt(easy, CURLOPT_URL, t->url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Off so that a 3xx comes back to finished(), which checks the target before the next hop.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    if (options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, r.low_speed_bytes);
    // curl wants whole seconds here and takes 0 as off, so the time is rounded up: 200 ms becomes
    // 1 s.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(low_time).count())));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());
    // A body streamed to a file arrives in fewer, larger writes.
    if (r.body_fd >= 0) curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, open_socket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, r.on_progress ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      t->done(fail("cannot start the request"));
      return;
    }
    active.emplace(easy, std::move(t));
  }

  void finished(std::unique_ptr<Transfer> t, CURLcode code) {
    CURL* easy = t->easy.get();
    if (code == CURLE_OK) {
      char* location = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (t->discard_body && location != nullptr) {
        std::string next(location);
        // With a maximum of 5, hops 0 to 4 pass and the sixth redirect fails.
        if (t->hops >= t->request.max_redirects) {
          t->done(make_error("too many redirects (more than {})", t->request.max_redirects));
          return;
        }
        if (auto allowed = check_redirect(t->url, next, t->request.redirects, t->request.allow_plain_http); !allowed) {
          t->done(std::move(allowed).error());
          return;
        }
        if (auto allowed = check_host(*t, next); !allowed) {
          t->done(std::move(allowed).error());
          return;
        }
        ++t->hops;
        t->url = std::move(next);
        start_hop(std::move(t));
        return;
      }
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective != nullptr) t->response.url = effective;
      t->done(std::move(t->response));
      return;
    }
    // Our own refusal comes first, as curl would just report a failed connection.
    if (t->refused) {
      t->done(Error(*t->refused));
      return;
    }
    std::string text = t->errbuf[0] != '\0' ? std::string(t->errbuf) : std::string(curl_easy_strerror(code));
    // Once the final head is in, a failure becomes body_error on a response that still has its
    // status and headers. A redirect's head does not count, so a failure there is a plain error.
    if (t->head_done && !t->discard_body) {
      t->response.body_error = t->write_error ? *t->write_error : Error(text);
      if (t->request.body_fd < 0 && t->response.body_error) t->response.body.clear();
      char* effective = nullptr;
      curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
      if (effective != nullptr) t->response.url = effective;
      t->done(std::move(t->response));
      return;
    }
    t->done(t->write_error ? *t->write_error : Error(text));
  }
};

ClientOptions ClientOptions::from_environment() {
  ClientOptions options;
  const char* flag = std::getenv("BRENK_HTTP_LOOPBACK_ONLY");
  options.loopback_only = flag != nullptr && std::string_view(flag) == "1";
  return options;
}

Client::Client(ClientOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// Blocks until the thread has failed the requests in flight and ended, so it must not run inside a
// done callback, where the thread would join itself.
Client::~Client() { impl_->stop(); }

const ClientOptions& Client::options() const { return impl_->options; }

void Client::start(Request request, std::function<void(Result<Response>)> done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = impl_->next_id.fetch_add(1);
  transfer->url = request.url;
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  impl_->submit(std::move(transfer));
}

asio::awaitable<Result<Response>> Client::fetch(Request request) {
  std::weak_ptr<Impl> weak = impl_;
  // Named, not a temporary inside co_await (a g++ 12 trap, see runtime.h).
  auto initiation = [weak, request = std::move(request)](auto handler) mutable {
    auto impl = weak.lock();
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    // std::function needs a copyable callable and the handler is move-only, so the callback holds
    // it through a shared pointer.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    auto transfer = std::make_unique<Transfer>();
    transfer->id = impl->next_id.fetch_add(1);
    if (slot.is_connected()) {
      // Just queues the id; the coroutine resumes once run() has handled it and called done.
      slot.assign([weak, id = transfer->id](asio::cancellation_type) {
        if (auto alive = weak.lock()) alive->cancel(id);
      });
    }
    transfer->url = request.url;
    transfer->request = std::move(request);
    transfer->done = [shared, executor, slot](Result<Response> result) mutable {
      // Completion arrives on the client's thread; posting brings it to the coroutine's executor,
      // where the slot is cleared before resuming so that it no longer refers to this transfer.
      asio::post(executor, [shared, slot, result = std::move(result)]() mutable {
        if (slot.is_connected()) slot.clear();
        (*shared)(std::move(result));
      });
    };
    impl->submit(std::move(transfer));
  };
  Result<Response> result = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Result<Response>)>(
      std::move(initiation), asio::use_awaitable);
  co_return result;
}

}  // namespace brenk::http
