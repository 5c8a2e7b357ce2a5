// src/platform/compositing.cpp
#include "platform/compositing.h"

#include <system_error>

namespace brenk::platform {

// Without a render node the engine's compositor runs on Mesa's software GL.
// A new web process then spends 100-400 ms setting GL up before its first
// frame shows anything (the window stays blank meanwhile), and every later
// frame is composited on the CPU anyway; the engine's own CPU painting draws
// the first frame at once.
bool use_gpu_compositing(const std::filesystem::path& dri_dir, bool forced) {
  if (forced) return true;
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri_dir, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void choose_compositing(WebKitWebView* view) {
  const bool forced = g_getenv("WEBKIT_FORCE_COMPOSITING_MODE") != nullptr;
  if (use_gpu_compositing("/dev/dri", forced)) return;
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace brenk::platform
