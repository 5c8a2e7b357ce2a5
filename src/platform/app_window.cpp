// src/platform/app_window.cpp
#include "platform/app_window.h"

namespace brenk::platform {

// The signal keeps a raw `this`, so the object must stay at its address and outlive the signal's
// emissions.
AppWindow::AppWindow(WindowOptions options, GtkWindow* window, WebKitWebView* view)
    : options_(std::move(options)), window_(window), view_(view) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(&AppWindow::on_delete_event), this);
}

// For GTK, FALSE lets the default handling destroy the window and TRUE keeps it open.
gboolean AppWindow::on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& self = *static_cast<AppWindow*>(data);
  if (!self.close_handler_) return FALSE;
  bool close = true;
  try {
    close = self.close_handler_(self);
  } catch (...) {
    // An exception must not unwind through GTK's C frames; the window then closes.
    close = true;
  }
  return close ? FALSE : TRUE;
}

void AppWindow::show() { gtk_widget_show(GTK_WIDGET(window_)); }

void AppWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

bool AppWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }

bool AppWindow::is_minimized() const {
  // Null until the widget is realized, which counts as not minimised.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void AppWindow::unminimize() { gtk_window_deiconify(window_); }

void AppWindow::focus() {
  // Presenting a hidden window would show it.
  if (is_visible()) gtk_window_present(window_);
}

void AppWindow::raise() {
  // focus() ignores a hidden window, so show() has to come before it.
  unminimize();
  show();
  focus();
}

void AppWindow::destroy() { gtk_widget_destroy(GTK_WIDGET(window_)); }

}  // namespace brenk::platform
