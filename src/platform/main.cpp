// src/platform/main.cpp
#include "cli/cli.h"
#include "platform/application.h"
#include "platform/tray.h"

//! The process entry point: everything happens in run().
int main(int argc, char** argv) {
  brenk::platform::ShellHooks hooks;
  hooks.on_second_launch = &brenk::platform::focus_main_window;
  hooks.run_parse_mode = [](brenk::app::App& core, const std::string& path) {
    return brenk::cli::run_parse_mode(core, path);
  };
  hooks.build_tray = &brenk::platform::build_tray;
  // The hooks move into run(), so they must all be set before this call; if run() returns, main
  // ends with exit status 0.
  brenk::platform::run(argc, argv, std::move(hooks));
}
