// tests/support_lib/http_test.cpp
#include "support/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <future>

#include "fake_services.h"
#include "support/runtime.h"
#include "support/service_addresses.h"
#include "testing/temp_dir.h"

namespace brenk::http {
namespace {

using namespace std::chrono_literals;
using fake::FakeServices;
using fake::Reply;

// Tests the HTTP client at two levels: rule functions run over tables of cases, then a real Client
// talking to a FakeServices server on loopback. In the fixture, get() sends a Request through
// Client::fetch and Runtime::block_on, so a test reads a finished Result<Response>. Two kinds of
// failure stay apart: a request that yields no response is a failed Result, while a body that
// breaks off after its head arrived is a success with body_error set. Replies are scripted on the
// fake before the request that needs them, and a test that needs other limits or another CA swaps
// the client first.
TEST(HttpRules, StatusTextFromTheStandardTable) {
  struct Case {
    long code;
    const char* text;
  } cases[] = {{200, "200 OK"},
               {401, "401 Unauthorized"},
               {404, "404 Not Found"},
               {429, "429 Too Many Requests"},
               {503, "503 Service Unavailable"},
               {299, "299 <unknown status code>"},
               {599, "599 <unknown status code>"}};
  // Codes without a table entry, 299 and 599, still give their number followed by a placeholder,
  // so the text is never empty.
  for (const auto& c : cases) EXPECT_EQ(status_text(c.code), c.text);
}

TEST(HttpRules, ClassifiesHosts) {
  struct Case {
    const char* host;
    HostKind kind;
  } cases[] = {
      {"127.0.0.1", HostKind::Loopback},   {"127.8.9.10", HostKind::Loopback},  {"[::1]", HostKind::Loopback},
      {"localhost", HostKind::Loopback},   {"LocalHost", HostKind::Loopback},   {"::ffff:127.0.0.1", HostKind::Loopback},
      {"10.1.2.3", HostKind::Private},     {"172.16.0.1", HostKind::Private},   {"172.31.255.1", HostKind::Private},
      {"192.168.1.1", HostKind::Private},  {"169.254.169.254", HostKind::Private}, {"0.0.0.0", HostKind::Private},
      {"[fc00::1]", HostKind::Private},    {"fe80::1", HostKind::Private},      {"::ffff:10.0.0.1", HostKind::Private},
      {"172.32.0.1", HostKind::Public},    {"8.8.8.8", HostKind::Public},       {"api.guildwars2.com", HostKind::Public},
  };
  for (const auto& c : cases) {
    // Names the host in a failure message, since the rows share one assertion.
    SCOPED_TRACE(c.host);
    EXPECT_EQ(classify_host(c.host), c.kind);
  }
}

TEST(HttpRules, UrlRule) {
  struct Case {
    const char* url;
    bool allow_plain_http;
    const char* error;  // empty: accepted
  } cases[] = {
      {"https://api.guildwars2.com/v2/account", false, ""},
      {"http://127.0.0.1:8080/api/patches", false, ""},
      {"http://localhost:1/x", false, ""},
      {"http://[::1]:1/x", false, ""},
      {"http://api.guildwars2.com/v2/account", false, "refusing plain http to api.guildwars2.com: only https is allowed"},
      {"http://10.0.0.1/x", false, "refusing plain http to 10.0.0.1: only https is allowed"},
      {"http://cdn.example.org/x", true, ""},
      {"ftp://127.0.0.1/x", false, "invalid URL"},
      {"/api/patches", false, "invalid URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto checked = check_url(c.url, c.allow_plain_http);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      // Leaves the test when a row is accepted by mistake, because the next line reads error(),
      // which only a failed result carries.
      ASSERT_FALSE(checked);
      // Compares the start only, so the message may go on with detail after "invalid URL".
      EXPECT_TRUE(checked.error().message.starts_with(c.error)) << checked.error().message;
    }
  }
}

// SameHost also compares the port: a.example to a.example:444 is refused although the message
// names the host alone. AnyHost lets a public host lead to another public host but not to a
// loopback or private one, while a loopback start may go on to another loopback port. None refuses
// even a target on the same host.
TEST(HttpRules, RedirectRule) {
  struct Case {
    const char* from;
    const char* to;
    Redirects policy;
    const char* error;  // empty: followed
  } cases[] = {
      {"https://a.example/x", "https://a.example/y", Redirects::SameHost, ""},
      {"https://a.example/x", "https://b.example/y", Redirects::SameHost, "refusing redirect to another host (b.example)"},
      {"https://a.example/x", "https://a.example:444/y", Redirects::SameHost,
       "refusing redirect to another host (a.example)"},
      {"https://a.example/x", "http://a.example/y", Redirects::SameHost,
       "refusing plain http to a.example: only https is allowed"},
      {"https://a.example/x", "https://b.example/y", Redirects::AnyHost, ""},
      {"https://a.example/x", "http://127.0.0.1/y", Redirects::AnyHost,
       "refusing redirect from a public host to 127.0.0.1"},
      {"https://a.example/x", "https://192.168.0.10/y", Redirects::AnyHost,
       "refusing redirect from a public host to 192.168.0.10"},
      {"https://a.example/x", "https://localhost/y", Redirects::AnyHost,
       "refusing redirect from a public host to localhost"},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:2/y", Redirects::SameHost,
       "refusing redirect to another host (127.0.0.1)"},
      {"http://127.0.0.1:1/x", "http://127.0.0.1:2/y", Redirects::AnyHost, ""},
      {"https://a.example/x", "https://a.example/y", Redirects::None, "redirects are not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
    auto checked = check_redirect(c.from, c.to, c.policy, false);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, c.error);
    }
  }
}

// Both Retry-After forms are read: a count of seconds and an HTTP date, which is turned into the
// time left from now.
TEST(HttpRules, ResponseHeaderReaders) {
  Response response;
  // The mixed case and the quotes are deliberate input: header names match in any case,
  // media_type() drops the parameters, charset() drops the quotes, and both answer in lower case.
  response.headers = {{"content-type", "Application/JSON; Charset=\"ISO-8859-1\""}, {"Retry-After", "30"}};
  EXPECT_EQ(response.media_type(), "application/json");
  EXPECT_EQ(response.charset(), "iso-8859-1");
  EXPECT_EQ(response.retry_after(), std::chrono::seconds(30));
  response.headers = {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}};  // long past: no wait
  EXPECT_EQ(response.retry_after(), std::chrono::seconds(0));
  response.headers = {{"Retry-After", "soon"}};
  // Unreadable text gives no value, which a caller can tell apart from the zero of a date already
  // past.
  EXPECT_EQ(response.retry_after(), std::nullopt);
  // Without a Content-Type both text readers give an empty string rather than an error.
  response.headers = {};
  EXPECT_EQ(response.media_type(), "");
  EXPECT_EQ(response.charset(), "");
}

TEST(ServiceAddressesTest, OverridesAreCheckedByTheUrlRule) {
  auto addresses = ServiceAddresses::defaults();
  EXPECT_EQ(addresses.base(ServiceAddresses::kGw2Api).substr(0, 8), "https://");
  struct Case {
    const char* argument;
    const char* error;
  } cases[] = {
      {"wingman=http://127.0.0.1:4000/", ""},
      {"gw2api=https://gw2.example", ""},
      {"nosuch=http://127.0.0.1:1", "Unknown service 'nosuch'"},
      {"wingman=http://wingman.example",
       "Service address for 'wingman' must be https (plain http only on a loopback host): refusing plain http to "
       "wingman.example: only https is allowed"},
      {"wingman", "expected NAME=URL, got 'wingman'"},
  };
  // The rows change one shared object in order, so accepted overrides stay in place for the checks
  // after the loop.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    auto set = addresses.set_from_argument(c.argument);
    if (std::string_view(c.error).empty()) {
      EXPECT_TRUE(set) << set.error().message;
    } else {
      ASSERT_FALSE(set);
      EXPECT_EQ(set.error().message, c.error);
    }
  }
  // The override ended in a slash and the path begins with one, yet the joined URL has a single
  // slash. It also shows that the later, refused wingman row left the accepted address alone.
  EXPECT_EQ(addresses.url(ServiceAddresses::kWingman, "/api/patches"), "http://127.0.0.1:4000/api/patches");
  EXPECT_EQ(addresses.base(ServiceAddresses::kGw2Api), "https://gw2.example");
}

// A client against a fake on 127.0.0.1, driven from a small runtime.
class HttpClientTest : public ::testing::Test {
 protected:
  // Blocks the test thread until the fetch coroutine has finished on the runtime, so locals that a
  // request refers to stay alive for the whole transfer.
  Result<Response> get(Request request) { return runtime_.block_on(client_->fetch(std::move(request))); }
  Result<Response> get(const std::string& path) { return get(Request{.url = fake_.base() + path}); }
  // Assigning destroys the previous client, so call this while no request is running.
  void use_client(ClientOptions options) { client_ = std::make_unique<Client>(std::move(options)); }

  FakeServices fake_;
  Runtime runtime_{{2, 2}};
  // Declared last and so destroyed first: the client goes before the runtime that drives its
  // requests and before the server it talks to.
  std::unique_ptr<Client> client_ = std::make_unique<Client>(ClientOptions{.loopback_only = true});
};

TEST_F(HttpClientTest, AnswersStatusHeadersAndBody) {
  fake_.set("/api/patches", Reply::json(R"({"patches":[]})"));
  fake_.set("/missing", Reply::status_only(404));
  auto ok = get("/api/patches");
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->status, 200);
  EXPECT_TRUE(ok->ok());
  EXPECT_EQ(ok->body, R"({"patches":[]})");
  EXPECT_EQ(ok->media_type(), "application/json");
  EXPECT_FALSE(ok->body_error);
  auto missing = get("/missing");
  // A 404 is still an answer: the Result succeeds and only ok() on the response is false.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->ok());
  EXPECT_EQ(missing->status_text(), "404 Not Found");
}

TEST_F(HttpClientTest, SendsHeadersTheCallerSetsAndNoUserAgentOfItsOwn) {
  fake_.set("/v2/tokeninfo", Reply::json("{}"));
  auto answer = get(Request{.url = fake_.base() + "/v2/tokeninfo", .headers = {{"Authorization", "Bearer SECRET"}}});
  ASSERT_TRUE(answer);
  auto seen = fake_.seen("/v2/tokeninfo");
  // Must hold before seen[0] is read; it also shows that one fetch made one request.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer SECRET");
  EXPECT_EQ(seen[0].target, "/v2/tokeninfo");
  // A header that was not sent reads as an empty string here.
  EXPECT_EQ(seen[0].header("User-Agent"), "");
}

TEST_F(HttpClientTest, NoAnswerIsATransportError) {
  int port = 0;
  {
    // Starting a server and ending it with the scope gives a port that has just been released, so
    // the connection below finds no listener.
    FakeServices gone;
    port = gone.port();
  }
  auto answer = get(Request{.url = "http://127.0.0.1:" + std::to_string(port) + "/x"});
  ASSERT_FALSE(answer);
  EXPECT_NE(answer.error().message.find("127.0.0.1"), std::string::npos) << answer.error().message;
}

TEST_F(HttpClientTest, TimeLimitsEndHungAndStalledRequests) {
  // The 300 ms cap is far below the 20 s waits scripted below, so it is the client that ends both
  // requests, not the server.
  use_client({.loopback_only = true, .timeout_cap = 300ms});
  Reply hung = Reply::json("{}");
  hung.delay = 20s;
  fake_.set("/hung", hung);
  auto no_head = get("/hung");
  // The limit ran out before any response head arrived, so there is no Response to return and the
  // whole call fails.
  ASSERT_FALSE(no_head);
  EXPECT_NE(no_head.error().message.find("time"), std::string::npos) << no_head.error().message;

  Reply stalled = Reply::json(std::string(1000, ' '));
  // The server sends 10 of the 1000 body bytes and then pauses, so the limit strikes after the
  // status line and headers are in.
  stalled.stall_after = 10;
  stalled.stall = 20s;
  fake_.set("/stalled", stalled);
  auto cut = get("/stalled");
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->status, 200);
  ASSERT_TRUE(cut->body_error);
  // The bytes that did arrive are dropped, so a caller cannot take a partial body for a complete
  // one.
  EXPECT_TRUE(cut->body.empty());
}

TEST_F(HttpClientTest, BodyCapsAndCutOffBodies) {
  // The sizes 1000 and 1001 used below lie on either side of the 1000-byte cap.
  auto binary = [](std::size_t size) {
    Reply reply = Reply::oversized(size);
    reply.content_type = "application/octet-stream";
    return reply;
  };
  fake_.set("/exact", binary(1000));
  fake_.set("/over", binary(1001));
  // Sent compressed (the client accepts gzip and brotli): the cap counts the
  // bytes after decoding, so a small bomb cannot fill memory.
  fake_.set("/over-compressed", Reply::oversized(1u << 20));
  Reply truncated = Reply::json(std::string(1000, ' '));
  // The connection ends after 100 of the 1000 body bytes.
  truncated.truncate_at = 100;
  fake_.set("/truncated", truncated);

  auto exact = get(Request{.url = fake_.base() + "/exact", .max_body_bytes = 1000});
  ASSERT_TRUE(exact);
  // The cap is inclusive: a body of exactly 1000 bytes passes.
  EXPECT_FALSE(exact->body_error);
  EXPECT_EQ(exact->body.size(), 1000u);

  auto over = get(Request{.url = fake_.base() + "/over", .max_body_bytes = 1000});
  ASSERT_TRUE(over);
  ASSERT_TRUE(over->body_error);
  EXPECT_EQ(over->body_error->message, "response body of 1001 bytes exceeds the limit of 1000 bytes");

  auto bomb = get(Request{.url = fake_.base() + "/over-compressed", .max_body_bytes = 1000});
  ASSERT_TRUE(bomb);
  ASSERT_TRUE(bomb->body_error);
  // Only the end is compared, which leaves open the byte count that the message reports for a
  // compressed body.
  EXPECT_TRUE(bomb->body_error->message.ends_with("exceeds the limit of 1000 bytes")) << bomb->body_error->message;

  auto cut = get("/truncated");
  ASSERT_TRUE(cut);
  ASSERT_TRUE(cut->body_error);
  EXPECT_NE(cut->body_error->message.find("transfer closed"), std::string::npos) << cut->body_error->message;
}

TEST_F(HttpClientTest, FollowsRedirectsOnTheSameHostUpToFive) {
  fake_.set("/final", Reply::json(R"("done")"));
  for (int i = 1; i <= 6; ++i) {
    // Builds a chain in which /hopN takes N redirects: /hop1 goes to /final and /hop3 goes to
    // /hop2, /hop1, /final. So /hop5 needs exactly the five allowed and /hop6 one too many.
    fake_.set("/hop" + std::to_string(i), Reply::redirect(i == 1 ? "/final" : "/hop" + std::to_string(i - 1)));
  }
  fake_.set("/elsewhere", Reply::redirect("http://127.0.0.2:" + std::to_string(fake_.port()) + "/final"));

  auto five = get("/hop5");
  ASSERT_TRUE(five) << five.error().message;
  EXPECT_EQ(five->body, R"("done")");
  // The response carries the URL that finally answered, not the one asked for.
  EXPECT_EQ(five->url, fake_.base() + "/final");
  auto six = get("/hop6");
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().message, "too many redirects (more than 5)");
  auto elsewhere = get("/elsewhere");
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(elsewhere.error().message, "refusing redirect to another host (127.0.0.2)");
  // With None the redirect response itself is handed back as a success, unlike check_redirect,
  // which reports an error for that policy.
  auto unfollowed = get(Request{.url = fake_.base() + "/hop1", .redirects = Redirects::None});
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
}

TEST_F(HttpClientTest, RetryAfterOfA429) {
  fake_.set("/limited", Reply::too_many(30));
  auto limited = get("/limited");
  // A 429 comes back as an ordinary response with its Retry-After readable.
  ASSERT_TRUE(limited);
  EXPECT_EQ(limited->status_text(), "429 Too Many Requests");
  EXPECT_EQ(limited->retry_after(), std::chrono::seconds(30));
}

TEST_F(HttpClientTest, StreamsLargeBodiesToADescriptorWithProgress) {
  testing::TempDir dir;
  // 3 << 20 is 3,145,728 bytes; the same number serves as the cap below, so the body fills the
  // limit exactly.
  const std::size_t size = 3u << 20;
  Reply archive = Reply::oversized(size);
  archive.content_type = "application/zip";
  fake_.set("/archive.zip", archive);
  // The test opens the descriptor and closes it itself after the fetch; the request only carries
  // its number.
  int fd = ::open((dir / "archive.zip").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  std::uint64_t last = 0;
  std::optional<std::uint64_t> announced;
  auto answer = get(Request{.url = fake_.base() + "/archive.zip",
                            .max_body_bytes = size,
                            .body_fd = fd,
                            .on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
                              // Progress counts the bytes received so far and must not go
                              // backwards. The lambda writes to locals by reference, which works
                              // because get() returns only after the transfer has ended.
                              EXPECT_GE(received, last);
                              last = received;
                              announced = total;
                            }});
  ::close(fd);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->body_error);
  // With a descriptor set, the bytes go to the file and body stays empty; body_bytes carries the
  // size instead.
  EXPECT_TRUE(answer->body.empty());
  EXPECT_EQ(answer->body_bytes, size);
  EXPECT_EQ(last, size);
  EXPECT_EQ(announced, size);
  EXPECT_EQ(std::filesystem::file_size(dir / "archive.zip"), size);
}

TEST_F(HttpClientTest, HttpsChecksThePeerAgainstTheTrustedCa) {
  FakeServices secure({.cert_file = fake::test_server_cert_file(), .key_file = fake::test_server_key_file()});
  secure.set("/v2/account", Reply::json("{}"));
  // Trusts the CA behind the fake's certificate, so the handshake with the second, TLS-enabled
  // server succeeds.
  use_client({.ca_file = fake::test_ca_file(), .loopback_only = true});
  auto trusted = get(Request{.url = secure.base() + "/v2/account"});
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->status, 200);

  use_client({.loopback_only = true});  // the system store does not know the test CA
  auto untrusted = get(Request{.url = secure.base() + "/v2/account"});
  // A failed certificate check happens before any HTTP exchange, so it is a failed Result and not
  // a response with a status.
  ASSERT_FALSE(untrusted);
  EXPECT_NE(untrusted.error().message.find("certificate"), std::string::npos) << untrusted.error().message;
}

TEST_F(HttpClientTest, LoopbackOnlyRefusesOtherHostsBeforeAnyLookup) {
  // An https URL to a public host passes the general URL rule, so the refusal can only come from
  // loopback_only.
  auto answer = get(Request{.url = "https://api.guildwars2.com/v2/build"});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "refusing api.guildwars2.com: this client reaches loopback hosts only");
}

TEST_F(HttpClientTest, CancellingTheWaitAbortsTheTransfer) {
  using namespace asio::experimental::awaitable_operators;
  Reply hung = Reply::json("{}");
  hung.delay = 20s;
  fake_.set("/hung", hung);
  fake_.set("/quick", Reply::json("1"));
  // The coroutine reaches this through the closure, not through its own frame, so the lambda must
  // outlive it. Naming it and blocking on the result below ensures that.
  auto race = [this]() -> asio::awaitable<bool> {
    asio::steady_timer timer(co_await asio::this_coro::executor, 100ms);
    Request request{.url = fake_.base() + "/hung"};
    // The || operator finishes with the first side that completes and cancels the other, so the
    // 100 ms timer cancels a fetch whose reply is 20 s away.
    auto first = co_await (client_->fetch(std::move(request)) || timer.async_wait(asio::use_awaitable));
    // Index 1 is the right-hand operand, the timer.
    co_return first.index() == 1;
  };
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(runtime_.block_on(race()));
  // The 15 s bound lies below the 20 s delay, so a cancellation that waited for the server's reply
  // would fail here, while a slow machine still has room.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
  // Shows that the client still works after an aborted transfer.
  auto after = get("/quick");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->body, "1");
}

TEST_F(HttpClientTest, ManyRequestsAtOnceThroughTheCallbackForm) {
  constexpr int kCount = 16;
  // Sized once and never resized, because the callbacks keep a reference to it. Each one touches
  // only its own element, so no lock is needed.
  std::vector<std::promise<std::string>> answers(kCount);
  for (int i = 0; i < kCount; ++i) fake_.set("/n" + std::to_string(i), Reply::json(std::to_string(i)));
  for (int i = 0; i < kCount; ++i) {
    // The index is copied, since the loop variable has moved on by the time an answer arrives. A
    // failed request stores its error text, which then differs from the expected number.
    client_->start(Request{.url = fake_.base() + "/n" + std::to_string(i)}, [&answers, i](Result<Response> answer) {
      answers[i].set_value(answer ? answer->body : answer.error().message);
    });
  }
  // get() waits for each callback in turn, so the order in which the answers arrive does not
  // matter.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(answers[i].get_future().get(), std::to_string(i));
}

}  // namespace
}  // namespace brenk::http
