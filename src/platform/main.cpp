// src/platform/main.cpp
#include "cli/cli.h"
#include "platform/application.h"

//! The process entry point: everything happens in run().
int main(int argc, char** argv) {
  brenk::platform::ShellHooks hooks;
  hooks.run_parse_cli = [](brenk::platform::Application& application, const std::string& path) {
    return brenk::cli::run_parse_cli(application.core(), path);
  };
  brenk::platform::run(argc, argv, std::move(hooks));
}
