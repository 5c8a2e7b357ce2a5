// src/platform/compositing.cpp
#include "platform/compositing.h"

#include <system_error>

namespace brenk::platform {

// Without a render node the engine's compositor runs on Mesa's software GL.
// A new web process then spends 100-400 ms setting GL up before its first
// frame shows anything (the window stays blank meanwhile); the engine's own
// CPU painting draws the first frame at once. Painting on the CPU, though,
// runs on the page's thread: scrolled frames, drags and new pages then cost
// the page a third more than with the compositor, so the compositor comes on
// once the first document is shown.
bool use_gpu_compositing(const std::filesystem::path& dri_dir, bool forced) {
  if (forced) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

namespace {

constexpr guint kCompositorDelayMs = 1000;

// Turns the compositor on for a view that drew its first document on the CPU.
// Holds a reference to the settings, not the view: a window closed meanwhile
// leaves nothing to touch.
gboolean turn_compositor_on(gpointer data) {
  webkit_settings_set_hardware_acceleration_policy(WEBKIT_SETTINGS(data), WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_load_changed), nullptr);
  g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, kCompositorDelayMs, &turn_compositor_on,
                     g_object_ref(webkit_web_view_get_settings(view)), g_object_unref);
}

}  // namespace

void choose_compositing(WebKitWebView* view) {
  const bool forced = g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
  if (use_gpu_compositing("/dev/dri", forced)) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(view, "load-changed", G_CALLBACK(&on_load_changed), nullptr);
}

}  // namespace brenk::platform
