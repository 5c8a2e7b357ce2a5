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
#include "platform/gobject_ptr.h"
#include "support/result.h"

namespace brenk::app {
class App;
class Dispatcher;
}  // namespace brenk::app

namespace brenk::platform {

class Bridge;

//! Extension points for the parts of the shell built on this layer. Each is
//! optional.
struct ShellHooks {
  //! Another launch handed its command line to this running instance. GTK
  //! thread.
  std::function<void(class Application&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_launch;
  //! The `parse <path>` mode of the command line (cli::run_parse_mode), run
  //! before any display is opened; returns the exit status (0 on success, 1
  //! after "error: {}" on standard error). Main thread.
  std::function<int(app::App&, const std::string& path)> run_parse_mode;
  //! Builds the tray during set-up; a failure makes set-up fail. GTK thread.
  std::function<Status(class Application&)> build_tray;
};

//! The desktop application: the application registered on the session bus
//! (claim_single_instance), the web context serving the embedded front end,
//! the windows, the bridge and the core. One per process; every member runs
//! on the GTK thread.
class Application {
 public:
  //! `application` is the registered primary instance; its event loop runs
  //! while a window is open.
  Application(app_context::AppContext context, ShellHooks hooks, GObjectPtr<GApplication> application);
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
  GApplication* g_application() const { return g_app_.get(); }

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
  //! Hands an address a page wanted to open elsewhere (a followed link,
  //! window.open) to the desktop's browser through the opener's scope;
  //! the app's own scheme is never handed out.
  void open_outside(const std::string& address);

  app_context::AppContext context_;
  ShellHooks hooks_;
  GObjectPtr<GApplication> g_app_;
  WebKitWebContext* web_context_ = nullptr;
  bool automation_ = false;
  bool started_ = false;
  int exit_status_ = 0;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<app::App> core_;
  std::unique_ptr<app::Dispatcher> dispatcher_;
  std::map<std::string, std::unique_ptr<AppWindow>, std::less<>> windows_;
};

//! The single-instance callback: another launch handed over. Un-minimises,
//! shows and focuses the main window when it exists; the other launch's
//! arguments and working directory are not acted upon. GTK thread.
void focus_main_window(Application& app, const std::vector<std::string>& args, const std::string& cwd);

//! The program: builds the application context on a thread with an 8 MiB
//! stack; hands the command line over to a running instance (and ends with
//! its status) when one runs; installs logging; answers `parse <path>`
//! without opening a display; otherwise builds the application and runs
//! it. Ends the process with its exit status (101 when the context or the
//! application cannot be built or run, or the command line is rejected)
//! without waiting for background work.
[[noreturn]] void run(int argc, char** argv, ShellHooks hooks = {});

}  // namespace brenk::platform
