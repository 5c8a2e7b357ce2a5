// tools/ei_json_gen/main.cpp
// Writes a generated parser output: ei_json_gen [--size 50M] [--duration S]
// [--seed N] [--players N] [-o file]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "ei_json_gen/ei_json_gen.h"

int main(int argc, char** argv) {
  CLI::App app{"Writes a document shaped like the Elite Insights parser's JSON output"};
  std::string size_text;
  std::string output;
  // Options not given on the command line keep the defaults of this struct.
  brenk::ei_json_gen::Options options;
  app.add_option("--size", size_text, "wanted size, bytes or with K/M suffix (e.g. 50M)");
  app.add_option("--duration", options.duration_s, "fight length in seconds when no size is given");
  app.add_option("--seed", options.seed, "seed of the generated figures");
  app.add_option("--players", options.player_count, "number of players");
  app.add_option("--phases", options.phases, "number of phases, the whole fight included");
  app.add_option("-o,--output", output, "output file (default: standard output)");
  // On a bad argument or --help this macro returns from main with the exit code.
  CLI11_PARSE(app, argc, argv);
  if (!size_text.empty()) {
    // Suffixes are powers of 1024, so 50M is 52428800 bytes and 1.5K is 1536. A scale still at 1
    // means no suffix was found, and the last character is then a digit to keep.
    double scale = 1;
    char suffix = size_text.back();
    if (suffix == 'K' || suffix == 'k') scale = 1024;
    if (suffix == 'M' || suffix == 'm') scale = 1024 * 1024;
    if (scale != 1) size_text.pop_back();
    options.target_bytes = static_cast<size_t>(std::stod(size_text) * scale);
  }
  std::string doc = brenk::ei_json_gen::generate(options);
  if (output.empty()) {
    std::fwrite(doc.data(), 1, doc.size(), stdout);
  } else {
    // Binary mode keeps the bytes as generated on platforms that translate line ends.
    std::ofstream file(output, std::ios::binary);
    file.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    // A failed open also leaves the stream in a failed state, so this test covers it too.
    if (!file) {
      std::cerr << "cannot write " << output << "\n";
      return 1;
    }
  }
  return 0;
}
