// tests/e2e/x11_window.h
#pragma once

#include <chrono>
#include <string>

namespace brenk::e2e {

//! A top-level window of the X display in DISPLAY, found by its title.
//! What a user (or a window manager) does to it, without one running.
class X11Window {
 public:
  //! Waits up to `timeout` for a viewable window titled `title`.
  static bool wait_viewable(const std::string& title, std::chrono::milliseconds timeout);
  //! True while a window titled `title` exists and is viewable.
  static bool viewable(const std::string& title);
  //! Sends the window manager's close request (WM_DELETE_WINDOW), as the
  //! title bar's close button does. False when no such window exists.
  static bool request_close(const std::string& title);
};

}  // namespace brenk::e2e
