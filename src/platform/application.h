// src/platform/application.h
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_context/app_context.h"
#include "platform/app_window.h"
#include "support/result.h"

namespace brenk::app {
class App;
class Dispatcher;
}  // namespace brenk::app

namespace brenk::platform {

class Bridge;

//! Extension points for the parts of the shell built on this layer. Each is
//! optional; all run on the GTK thread.
struct ShellHooks {
  //! Another launch handed its command line to this running instance.
  std::function<void(class Application&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_launch;
  //! The `parse <path>` mode of the command line; its result decides the
  //! exit status (0 on success, 1 with "error: {}" on failure).
  std::function<Status(class Application&, const std::string& path)> run_parse_cli;
  //! Builds the tray during set-up; a failure makes set-up fail.
  std::function<Status(class Application&)> build_tray;
};

//! The desktop application: GTK application (unique on the session bus),
//! the web context serving the embedded front end, the windows, the bridge
//! and the core. One per process; every member runs on the GTK thread.
class Application {
 public:
  Application(app_context::AppContext context, std::vector<std::string> args, ShellHooks hooks);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  //! Runs the event loop until the application ends; the exit status.
  int run();
  //! Ends the event loop; run() then returns `status`.
  void exit(int status);

  const app_context::AppContext& context() const { return context_; }
  app::App& core() { return *core_; }
  Bridge& bridge() { return *bridge_; }
  GtkApplication* gtk_application() const { return gtk_app_; }

  //! The window with `label`, or nullptr.
  AppWindow* window(std::string_view label);
  //! The window "main", or nullptr once it was closed.
  AppWindow* main_window() { return window("main"); }
  //! Un-minimises, shows and focuses the main window when it exists.
  void raise_main_window();
  //! Builds, registers and (when visible) shows a new window. Fails for a
  //! label that is taken or holds characters a label may not hold.
  Result<AppWindow*> create_window(const WindowOptions& options);

 private:
  static int on_command_line(GApplication* gapp, GApplicationCommandLine* command_line, gpointer data);
  void start();
  Status setup_app();
  void attach_close_handler();
  void register_plugin_commands();
  void forget_window(GtkWindow* window);

  app_context::AppContext context_;
  std::vector<std::string> args_;
  ShellHooks hooks_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool started_ = false;
  int exit_status_ = 0;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<app::App> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
};

//! The program: builds the application context on a thread with an 8 MiB
//! stack, installs logging, builds the application and runs it, then ends
//! the process with its exit status (101 when the context or the
//! application cannot be built or run) without waiting for background work.
[[noreturn]] void run(int argc, char** argv, ShellHooks hooks = {});

}  // namespace brenk::platform
