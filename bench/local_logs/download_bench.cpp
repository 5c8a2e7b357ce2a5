// bench/local_logs/download_bench.cpp
//
// A log fetched back from the download server: download_evtc of a 100 MB
// zipped log from brenk-fake-services on 127.0.0.1 (its own process, so its
// copy of the body is not counted here) against `curl -s -o /dev/null` of
// the same address (and of curl to a file that is then synced, which is the
// work a download that must survive a crash cannot skip), and how much the
// resident set of this process grows.
//
//   bench_local_logs_download [megabytes]
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app_db/app_db.h"
#include "local_logs/download/download.h"
#include "settings/settings.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace brenk;

extern char** environ;

namespace {

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long max_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void check(const Status& status, const char* what) {
  if (!status) {
    std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
    std::exit(1);
  }
}

// The fake server as a child process; its first line names its address.
struct Server {
  pid_t pid = -1;
  std::string base;
  ~Server() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

void start_server(Server& server, const std::string& path, const std::string& file) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string program = BRENK_FAKE_SERVICES_PATH;
  // Served as a zip, as the download server does: a text type would be
  // gzipped on the fly for a client that accepts it, and curl does not.
  std::string type_flag = "--content-type";
  std::string type = path + "=application/zip";
  std::string route = path + "=" + file;
  char* argv[] = {program.data(), type_flag.data(), type.data(), route.data(), nullptr};
  if (posix_spawn(&server.pid, program.c_str(), &actions, nullptr, argv, environ) != 0) std::exit(1);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  const std::string prefix = "listening ";
  if (line.rfind(prefix, 0) != 0) {
    std::fprintf(stderr, "server said: %s\n", line.c_str());
    std::exit(1);
  }
  server.base = line.substr(prefix.size());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const fs::path dir = fs::temp_directory_path() / fmt::format("brenk-download-bench-{}", ::getpid());
  fs::create_directories(dir / "library");
  const std::string hash(64, 'a');

  // A body that starts as a ZIP archive does and does not compress.
  const fs::path body = dir / "body.zevtc";
  {
    std::ofstream out(body, std::ios::binary);
    out.write("PK\x03\x04", 4);
    std::mt19937_64 random(7);
    std::vector<std::uint64_t> block(1 << 16);
    for (std::size_t written = 4; written < (megabytes << 20); written += block.size() * 8) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
  }
  Server server;
  start_server(server, fmt::format("/evtc/{}.zevtc", hash), body.string());
  const std::string url = fmt::format("{}/evtc/{}.zevtc", server.base, hash);
  std::printf("machine shared with other engineers' builds and tests: figures are noisy\n");
  std::printf("body %zu MB from %s\n", megabytes, url.c_str());

  app::App app(app::AppPaths::with_dirs(dir / "data", dir / "config"), std::make_shared<NullEventSink>());
  check(app_db::init_app_db(app), "database");
  auto& store = app.settings();
  check(store.open(), "settings");
  store.set("scanDirectories", nlohmann::json::array({(dir / "library").string()}));
  check(store.save(), "settings");

  // Rounds alternate the three so that a busy moment of the disk or the
  // machine falls on all of them alike.
  const fs::path curl_file = dir / "curl.out";
  auto timed_shell = [](const std::string& command) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) std::exit(1);
    return ms_since(start);
  };
  const long rss_before = max_rss_kib();
  std::vector<double> curl_ms, curl_file_ms, ours_ms;
  for (int i = 0; i < 5; ++i) {
    curl_ms.push_back(timed_shell(fmt::format("curl -s -o /dev/null '{}'", url)));
    curl_file_ms.push_back(
        timed_shell(fmt::format("curl -s -o '{}' '{}' && sync '{}'", curl_file.string(), url, curl_file.string())));
    fs::remove(curl_file);
    auto start = Clock::now();
    auto saved = app.runtime().block_on(local_logs::download_evtc(app, hash, server.base));
    ours_ms.push_back(ms_since(start));
    check(saved ? Status() : Status(saved.error()), "download_evtc");
  }
  const long rss_after = max_rss_kib();
  for (auto* times : {&curl_ms, &curl_file_ms, &ours_ms}) std::sort(times->begin(), times->end());
  std::printf("curl -o /dev/null           best %.0f ms, median %.0f ms\n", curl_ms[0], curl_ms[2]);
  std::printf("curl -o file, then sync it  best %.0f ms, median %.0f ms\n", curl_file_ms[0], curl_file_ms[2]);
  std::printf("download_evtc               best %.0f ms, median %.0f ms (written, fsynced, renamed)\n", ours_ms[0],
              ours_ms[2]);
  std::printf("ratio to /dev/null (best / best) %.2f, (median / median) %.2f\n", ours_ms[0] / curl_ms[0],
              ours_ms[2] / curl_ms[2]);
  std::printf("ratio to a synced file (best / best) %.2f, (median / median) %.2f\n", ours_ms[0] / curl_file_ms[0],
              ours_ms[2] / curl_file_ms[2]);
  std::printf("peak RSS growth during the downloads %.1f MiB (%.1f -> %.1f MiB)\n", (rss_after - rss_before) / 1024.0,
              rss_before / 1024.0, rss_after / 1024.0);
  fs::remove_all(dir);
  return 0;
}
