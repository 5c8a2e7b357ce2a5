// tools/fake_services/fake_services.cpp
#include "fake_services.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brenk::fake {

// Runs an HTTP or HTTPS server on its own thread that records each request and answers it from a
// table of prepared replies. The Reply builders make the answers, and set() and queue() store them
// by path. A handler records the request and picks its reply under one lock, then sends it with
// the lock released, so a slow answer does not block the other calls. The destructor raises a flag
// that ends sleeping handlers before it joins the thread.
Reply Reply::json(std::string body, int status) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Reads the whole file at the call, so later changes to it do not reach the reply. An unreadable
// file throws; an empty one gives an empty body.
Reply Reply::file(const std::filesystem::path& path, std::string content_type) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("fake services: cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  Reply reply;
  reply.body = text.str();
  reply.content_type = std::move(content_type);
  return reply;
}

Reply Reply::html(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  reply.content_type = "text/html; charset=utf-8";
  return reply;
}

Reply Reply::status_only(int status) {
  Reply reply;
  reply.status = status;
  reply.body = "status " + std::to_string(status);
  reply.content_type = "text/plain";
  return reply;
}

Reply Reply::too_many(int retry_after_seconds) {
  Reply reply = status_only(429);
  reply.headers.emplace_back("Retry-After", std::to_string(retry_after_seconds));
  return reply;
}

Reply Reply::redirect(std::string location, int status) {
  Reply reply = status_only(status);
  reply.headers.emplace_back("Location", std::move(location));
  return reply;
}

// The brackets make the filler an empty JSON array: size 5 gives "[   ]". Below 2 bytes there is
// no room for both, so the body stays blank or empty.
Reply Reply::oversized(std::size_t size) {
  Reply reply;
  reply.body.assign(size, ' ');
  if (size >= 2) {
    reply.body.front() = '[';
    reply.body.back() = ']';
  }
  return reply;
}

// HTTP header names ignore case but the map's keys do not, hence the scan instead of find(). A
// missing header and an empty one both give an empty string.
std::string SeenRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    // The sizes must match first, as std::equal would otherwise read past the end of a shorter
    // `name`.
    if (key.size() == name.size() &&
        std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
      return value;
    }
  }
  return {};
}

// `mutex` guards `routes`, `served` and `requests`. `stopping` is atomic because pause() reads it
// without the lock, and `port` and `https` are written only by the constructor.
struct FakeServices::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  bool https = false;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  mutable std::condition_variable seen_changed;
  std::map<std::string, std::vector<Reply>> routes;
  std::map<std::string, std::size_t> served;
  std::vector<SeenRequest> requests;

  // Sleeps in small steps so that stopping the server is never held up.
  bool pause(std::chrono::milliseconds duration) const {
    auto until = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < until) {
      if (stopping.load()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // False tells the handler to give up on its reply, because the server is stopping.
    return !stopping.load();
  }

  // Called with `mutex` held.
  std::optional<Reply> next_reply(const std::string& path) {
    auto it = routes.find(path);
    // A path queued with an empty list counts as not set.
    if (it == routes.end() || it->second.empty()) return std::nullopt;
    // The count runs on past the end and the index is clamped: with two replies, requests get 0,
    // 1, 1 and so on.
    std::size_t index = served[path]++;
    return it->second[std::min(index, it->second.size() - 1)];
  }

  void handle(const httplib::Request& request, httplib::Response& response) {
    std::optional<Reply> reply;
    {
      std::lock_guard lock(mutex);
      SeenRequest seen{request.method, request.path, request.target, {}, request.body};
      for (const auto& [key, value] : request.headers) seen.headers.emplace(key, value);
      for (const auto& [field, part] : request.files) seen.form_files.emplace(field, std::make_pair(part.filename, part.content));
      requests.push_back(std::move(seen));
      // The reply is chosen as the request is counted: a test that waits for
      // a request and then changes the routes never changes this one's reply.
      reply = next_reply(request.path);
    }
    // Sent before any delay and for unknown paths too, so a waiting test wakes when a request
    // arrives, not when it is answered.
    seen_changed.notify_all();
    if (!reply) {
      response.status = 404;
      response.set_content("{\"text\":\"no such route\"}", "application/json");
      return;
    }
    if (reply->delay.count() > 0 && !pause(reply->delay)) return;
    response.status = reply->status;
    for (const auto& [name, value] : reply->headers) response.set_header(name.c_str(), value);
    if (!reply->truncate_at && !reply->stall_after) {
      response.set_content(reply->body, reply->content_type.c_str());
      return;
    }
    // The provider runs after this function has returned and `reply` is gone, so it shares
    // ownership of the body.
    auto body = std::make_shared<std::string>(reply->body);
    std::size_t cut = reply->truncate_at.value_or(body->size());
    // Without a stall this is one past the body's end, an offset that is never reached.
    std::size_t stall_at = reply->stall_after.value_or(body->size() + 1);
    auto stall = reply->stall;
    response.set_content_provider(
        body->size(), reply->content_type.c_str(),
        [this, body, cut, stall_at, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset >= cut) return false;  // closes the connection mid-body
          std::size_t end = std::min(cut, body->size());
          // Stops the first write at the stall point so that the next call starts exactly there.
          // With 100 bytes and a stall after 40, the first call sends 0 to 40, the second pauses
          // and sends 40 to 100. If the cut comes at or before the stall point, the stall never
          // happens.
          if (offset < stall_at && stall_at < end) end = stall_at;
          if (offset == stall_at && !pause(stall)) return false;
          sink.write(body->data() + offset, end - offset);
          return true;
        });
  }
};

FakeServices::FakeServices(ServerOptions options) : impl_(std::make_unique<Impl>()) {
  // Both files are needed for https; otherwise the server speaks plain http.
  if (options.cert_file && options.key_file) {
    impl_->server = std::make_unique<httplib::SSLServer>(options.cert_file->c_str(), options.key_file->c_str());
    impl_->https = true;
  } else {
    impl_->server = std::make_unique<httplib::Server>();
  }
  if (!impl_->server->is_valid()) throw std::runtime_error("fake services: cannot set up the server");
  // One request per connection: a client's idle keep-alive connection would
  // otherwise hold stop() for the server's read time-out.
  impl_->server->set_keep_alive_max_count(1);
  // The raw pointer stays valid because the destructor joins the server's thread before Impl is
  // freed.
  impl_->server->Get(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  });
  // Uploads (dps.report) are posted.
  impl_->server->Post(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
    impl->handle(request, response);
  });
  // Loopback only, always: nothing here may be reachable from elsewhere.
  if (options.port > 0) {
    if (!impl_->server->bind_to_port("127.0.0.1", options.port)) throw std::runtime_error("fake services: cannot bind");
    impl_->port = options.port;
  } else {
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake services: cannot bind");
  }
  // The port is bound by now, so a failure to bind has already thrown in the caller's thread. The
  // wait below lets clients connect as soon as the constructor returns.
  impl_->thread = std::thread([impl = impl_.get()] { impl->server->listen_after_bind(); });
  while (!impl_->server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeServices::~FakeServices() {
  // Must come before stop() and the join, or they would wait out the full delay or stall of a
  // running handler.
  impl_->stopping.store(true);
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeServices::port() const { return impl_->port; }

std::string FakeServices::base() const {
  return (impl_->https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

void FakeServices::set(const std::string& path, Reply reply) { queue(path, {std::move(reply)}); }

void FakeServices::queue(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(replies);
  // Starts the new list at its first reply; an old count of 3 would skip straight to the last of
  // two.
  impl_->served[path] = 0;
}

// Recorded requests are kept, so seen() and wait_for_requests() still count those from before.
void FakeServices::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.clear();
  impl_->served.clear();
}

std::vector<SeenRequest> FakeServices::seen() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy made under the lock, as handlers may append to the list at any moment.
  return impl_->requests;
}

std::vector<SeenRequest> FakeServices::seen(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<SeenRequest> found;
  for (const auto& request : impl_->requests) {
    if (request.path == path) found.push_back(request);
  }
  return found;
}

bool FakeServices::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Counts from the server's start, so it returns at once if enough requests came before the call.
  // False means the time ran out first.
  return impl_->seen_changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

std::filesystem::path test_ca_file() { return std::filesystem::path(BRENK_FAKE_TLS_DIR) / "ca.pem"; }
std::filesystem::path test_server_cert_file() { return std::filesystem::path(BRENK_FAKE_TLS_DIR) / "server.pem"; }
std::filesystem::path test_server_key_file() { return std::filesystem::path(BRENK_FAKE_TLS_DIR) / "server.key"; }

}  // namespace brenk::fake
