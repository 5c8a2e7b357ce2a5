// tools/library_gen/main.cpp
// brenk-library-gen: writes a synthetic brenk.db for benchmarks.
//
//   brenk-library-gen --data-dir DIR [--logs N] [--players N] [--accounts N] [--guilds N] [--seed N]
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "library_gen/library_gen.h"

// Turns the command-line flags into LibraryOptions, hands them to generate_library_file and prints
// the returned counts. Flags left out keep the struct's defaults, and a repeated flag overrides
// the earlier one. Exit status is 2 for bad usage, 1 when generation fails.
int main(int argc, char** argv) {
  brenk::tools::LibraryOptions options;
  std::filesystem::path data_dir;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Advances i past the value it takes, so for "--logs 50" at i = 1 it returns argv[2] and the
    // loop goes on at 3. A flag in last place gets null, fails its && test and falls through to
    // the usage branch.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--data-dir" && (v = value())) data_dir = v;
    else if (arg == "--logs" && (v = value())) options.logs = std::strtoull(v, nullptr, 10);
    else if (arg == "--players" && (v = value())) options.players_per_log = std::strtoull(v, nullptr, 10);
    else if (arg == "--accounts" && (v = value())) options.accounts = std::strtoull(v, nullptr, 10);
    else if (arg == "--guilds" && (v = value())) options.guilds = std::strtoull(v, nullptr, 10);
    else if (arg == "--seed" && (v = value())) options.seed = std::strtoull(v, nullptr, 10);
    else {
      std::fprintf(stderr, "usage: brenk-library-gen --data-dir DIR [--logs N] [--players N] [--accounts N] [--guilds N] [--seed N]\n");
      return 2;
    }
  }
  if (data_dir.empty()) {
    std::fprintf(stderr, "brenk-library-gen: --data-dir is required\n");
    return 2;
  }
  auto stats = brenk::tools::generate_library_file(data_dir, options);
  if (!stats) {
    std::fprintf(stderr, "brenk-library-gen: %s\n", stats.error().message.c_str());
    return 1;
  }
  std::printf("%zu logs, %zu player rows, %zu tagged logs in %s\n", stats->logs, stats->players, stats->tagged,
              (data_dir / "brenk.db").c_str());
  return 0;
}
