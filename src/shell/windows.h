// src/shell/windows.h
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"
#include "support/service_addresses.h"

namespace brenk::app {
class App;
struct CommandSpec;
}  // namespace brenk::app

namespace brenk::shell {

//! A window's label may hold only letters, digits, "-", "/", ":" and "_",
//! and may not be empty. Any thread.
bool is_valid_window_label(std::string_view label);

//! The text a label that breaks is_valid_window_label() is refused with;
//! it ends in "Window labels must only include alphanumeric characters, `-`,
//! `/`, `:` and `_`.".
Error invalid_window_label(std::string_view label);

//! What a new window shows and how it looks.
struct WindowSpec {
  std::string label;  // unique among the open windows; is_valid_window_label()
  std::string page;   // page of the embedded front end, "index.html#/..."
  std::string title;
  int width = 800;  // inner size, logical pixels
  int height = 600;
  bool resizable = true;
  //! Script run in the page's top frame before the page's own scripts.
  std::string init_script;
};

//! The desktop's side of the window commands. The program registers one as
//! the managed state `WindowHost` (App::manage<WindowHost>); without a
//! desktop (the harness, core tests) there is none.
class WindowHost {
 public:
  virtual ~WindowHost() = default;
  //! When a window labelled `spec.label` is open: un-minimises it and gives
  //! it the focus, without showing it if it is hidden. Otherwise builds the
  //! window from `spec` and shows it. `done` receives the outcome (the
  //! building's error text) exactly once, on the GTK thread. Any thread.
  virtual void open_or_focus(WindowSpec spec, std::function<void(Status)> done) = 0;
};

//! The debug window of one log: label "debug-{id}", page
//! "index.html#/logs/debug/{id}", title "Debug", 1400 x 900, resizable, and
//! the script `window.__BRENK_DEBUG_ID__="{id}";` with the id written as a
//! JSON string literal. Fails with the label text before anything is built
//! when the id holds a character a label may not hold. Any thread.
Result<WindowSpec> debug_window_spec(std::string_view id);

//! The start-up script of the main window's page: it gives the page the
//! base addresses of the outside services the page calls itself, as the
//! frozen object `window.__BRENK_SERVICES__` {dpsReport, wiki}, each written
//! as a JSON string literal. Any thread.
std::string page_services_script(const ServiceAddresses& services);

//! Replaces service addresses from `overrides`, entries "NAME=URL" separated
//! by blanks (as the end-to-end tests hand them to a driven program). Every
//! entry is checked by ServiceAddresses::set; the first refused one stops
//! with its text, the entries before it staying set. Any thread.
Status apply_service_overrides(ServiceAddresses& services, std::string_view overrides);

//! The main window's close rule: true (let it close) only when
//! `minimizeToTray` is stored as the boolean false; a store that cannot be
//! opened, a missing key, a value of another type or true keep the
//! application in the tray. Any thread.
bool main_window_may_close(app::App& app);

//! open_debug_window.
std::vector<app::CommandSpec> window_commands();

}  // namespace brenk::shell
