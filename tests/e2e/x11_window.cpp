// tests/e2e/x11_window.cpp
#include "x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <thread>

namespace brenk::e2e {
namespace {

using DisplayPtr = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// Windows come and go while the tree is walked; a request about one that is
// gone fails with BadWindow, which must not end the test (Xlib's default
// handler exits the process).
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Each caller gets a connection of its own, closed when the returned pointer goes out of scope. It
// is null when no display can be opened, so callers test it before use.
DisplayPtr open_display() {
  // A static local runs its initializer once, so the process-wide handler is set before the first
  // connection exists and not set again by later calls.
  static const auto installed = XSetErrorHandler(&ignore_errors);
  (void)installed;
  return DisplayPtr(XOpenDisplay(nullptr), &XCloseDisplay);
}

bool has_title(Display* display, Window window, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
  const bool match = title == name;
  XFree(name);
  return match;
}

// Depth-first search of the window tree under `root`.
Window find(Display* display, Window root, const std::string& title) {
  // The root is tested before its children, so with duplicate titles the outermost match on the
  // first matching branch wins. 0 means no match.
  if (has_title(display, root, title)) return root;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display, root, &root_return, &parent, &children, &count) == 0) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && found == 0; ++i) found = find(display, children[i], title);
  // Xlib allocates the child list, so it is freed after the recursion, on a match too.
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

bool X11Window::viewable(const std::string& title) {
  auto display = open_display();
  if (!display) return false;
  const Window window = find(display.get(), DefaultRootWindow(display.get()), title);
  if (window == 0) return false;
  XWindowAttributes attributes{};
  // IsViewable needs the window and its ancestors mapped; a hidden window still exists but gives
  // false. A window that vanished since the search fails the attribute request and gives false
  // too.
  return XGetWindowAttributes(display.get(), window, &attributes) != 0 && attributes.map_state == IsViewable;
}

bool X11Window::wait_viewable(const std::string& title, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The deadline is tested before the first look, so a zero timeout returns false even for a
  // visible window.
  while (std::chrono::steady_clock::now() < deadline) {
    if (viewable(title)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

bool X11Window::request_close(const std::string& title) {
  auto display = open_display();
  if (!display) return false;
  const Window window = find(display.get(), DefaultRootWindow(display.get()), title);
  if (window == 0) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display.get(), "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window,
  // so no window manager has to relay it.
  XSendEvent(display.get(), window, False, NoEventMask, &event);
  XFlush(display.get());
  // True means the request was sent, not that the window closed; callers poll for the effect.
  return true;
}

}  // namespace brenk::e2e
