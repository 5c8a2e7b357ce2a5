// src/platform/app_window.h
#pragma once

#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace brenk::platform {

//! What a new window shows and how it looks.
struct WindowOptions {
  std::string label;   // unique: letters, digits, "-", "/", ":", "_"
  std::string page;    // page of the embedded front end, "index.html#/..."
  std::string title;
  int width = 800;     // logical pixels
  int height = 600;
  bool resizable = true;
  bool visible = true;
  //! Script run in the page's top frame before the page's own scripts.
  std::string init_script;
};

//! One top-level window holding one web view with the bridge attached.
//! Owned by the Application; destroyed when its GTK window is. GTK thread.
class AppWindow {
 public:
  //! Decides a close request of the window: true lets the window close,
  //! false keeps it open (the handler may hide it).
  using CloseHandler = std::function<bool(AppWindow&)>;

  AppWindow(WindowOptions options, GtkWindow* window, WebKitWebView* view);
  AppWindow(const AppWindow&) = delete;
  AppWindow& operator=(const AppWindow&) = delete;

  const std::string& label() const { return options_.label; }
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }

  void show();
  void hide();
  bool is_visible() const;
  bool is_minimized() const;
  void unminimize();
  //! Gives the window the keyboard focus (raises it); a hidden window stays
  //! hidden.
  void focus();
  //! Un-minimises, shows and focuses the window, in this order.
  void raise();
  //! Closes the window without asking the close handler.
  void destroy();

  //! Replaces the close handler (none: every close request closes).
  void set_close_handler(CloseHandler handler) { close_handler_ = std::move(handler); }

 private:
  static gboolean on_delete_event(GtkWidget* widget, GdkEvent* event, gpointer data);

  WindowOptions options_;
  GtkWindow* window_;
  WebKitWebView* view_;
  CloseHandler close_handler_;
};

}  // namespace brenk::platform
