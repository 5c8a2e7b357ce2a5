// tests/cli/parse_mode_driver.cpp
//
// `brenk parse <path>` without the window layer: builds the application
// handle from the environment, as the program does, and runs parse mode.
#include <cstdio>

#include "app/app.h"
#include "cli/cli.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: parse_mode_driver <path>\n", stderr);
    return 2;
  }
  brenk::app::App app(brenk::app::AppPaths::from_environment(), nullptr, brenk::RuntimeOptions{1, 1});
  return brenk::cli::run_parse_mode(app, argv[1]);
}
