// tools/fake_services/main.cpp
// brenk-fake-services: the outside services' stand-in, by hand.
//
//   brenk-fake-services [--port N] [--https] [PATH=FILE]... [PATH=STATUS]...
//                       [--delay PATH=MS] [--retry-after PATH=SECONDS]
//                       [--truncate PATH=BYTES] [--redirect PATH=LOCATION]
//                       [--content-type PATH=TYPE]
//
// PATH=FILE answers the file's bytes (JSON); PATH=STATUS (a number) answers
// that status. Prints "listening <base address>" and serves until killed.
// Bound to 127.0.0.1 only. Example:
//   brenk-fake-services /api/patches=tests/patches/fixtures/wingman_patches.json
//   brenk-invoke --no-background --service wingman=http://127.0.0.1:PORT sync_from_wingman '{}'
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "fake_services.h"

namespace {

// Turns the command line into a table of replies by path, starts the server with them and sleeps
// until a signal sets this flag. Arguments are applied from left to right to the same reply, so
// their order matters: some change one field, others replace the whole reply. Bad usage or an
// unreadable file ends the program with 2 before the server starts.
volatile std::sig_atomic_t g_stop = 0;

// Cuts at the first '=', so "/a=b=c" gives "/a" and "b=c". The value may be empty but the path may
// not; on failure both outputs are left as they were.
bool split(const std::string& text, std::string& left, std::string& right) {
  auto equals = text.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  left = text.substr(0, equals);
  right = text.substr(equals + 1);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: brenk-fake-services [--port N] [--https] [PATH=FILE|PATH=STATUS]... [--delay PATH=MS]\n"
               "       [--retry-after PATH=SECONDS] [--truncate PATH=BYTES] [--redirect PATH=LOCATION]\n"
               "       [--content-type PATH=TYPE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  brenk::fake::ServerOptions options;
  std::map<std::string, brenk::fake::Reply> replies;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string path;
    std::string value;
    // Advances `i` past the option's value, so the loop does not read it again as an argument of
    // its own.
    auto next_pair = [&]() -> bool { return i + 1 < argc && split(argv[++i], path, value); };
    try {
      if (arg == "--port") {
        if (i + 1 >= argc) return usage();
        options.port = std::atoi(argv[++i]);
      } else if (arg == "--https") {
        options.cert_file = brenk::fake::test_server_cert_file();
        options.key_file = brenk::fake::test_server_key_file();
      } else if (arg == "--delay") {
        if (!next_pair()) return usage();
        replies[path].delay = std::chrono::milliseconds(std::stol(value));
      } else if (arg == "--retry-after") {
        if (!next_pair()) return usage();
        // Replaces the whole reply: a --delay for this path survives only if it comes later.
        replies[path] = brenk::fake::Reply::too_many(std::stoi(value));
      } else if (arg == "--truncate") {
        if (!next_pair()) return usage();
        replies[path].truncate_at = std::stoul(value);
      } else if (arg == "--redirect") {
        if (!next_pair()) return usage();
        replies[path] = brenk::fake::Reply::redirect(value);
      } else if (arg == "--content-type") {
        if (!next_pair()) return usage();
        replies[path].content_type = value;
      } else if (split(arg, path, value)) {
        auto& reply = replies[path];
        // Only digits make a status: "/a=503" is one, "/a=503.json" is a file.
        if (!value.empty() && value.find_first_not_of("0123456789") == std::string::npos) {
          auto delay = reply.delay;
          reply = brenk::fake::Reply::status_only(std::stoi(value));
          reply.delay = delay;
        } else {
          auto loaded = brenk::fake::Reply::file(value, reply.content_type);
          // Takes just the body, so a status, delay, cut or content type set earlier for this path
          // stays.
          reply.body = std::move(loaded.body);
        }
      } else {
        return usage();
      }
    } catch (const std::exception& e) {
      std::fprintf(stderr, "brenk-fake-services: %s\n", e.what());
      return 2;
    }
  }
  // The handlers only set the flag; the loop below sees it within about 100 ms, and main then
  // returns through the server's destructor.
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  brenk::fake::FakeServices server(options);
  // The server already accepts connections here, so the address is printed only after the routes
  // are in place.
  for (auto& [path, reply] : replies) server.set(path, std::move(reply));
  std::printf("listening %s\n", server.base().c_str());
  // Output to a pipe is buffered, and a script waiting for the address would otherwise not see it.
  std::fflush(stdout);
  while (g_stop == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return 0;
}
