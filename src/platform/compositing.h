// src/platform/compositing.h
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace brenk::platform {

//! Whether the web views should draw through the engine's GL compositor:
//! only when `dri_dir` holds a render node (a GPU the engine can draw on),
//! or when `forced` (the engine's own WEBKIT_FORCE_COMPOSITING_MODE is set).
//! Reads the folder; a missing or unreadable one counts as no GPU. Any thread.
bool use_gpu_compositing(const std::filesystem::path& dri_dir, bool forced);

//! Sets the view's hardware acceleration policy from use_gpu_compositing()
//! over /dev/dri. Without a GPU the view draws its first document on the CPU
//! and turns the compositor on a second after that load has finished: the
//! first frame shows at once, and later frames (scrolling, dragging, pages
//! drawn anew) are composited off the page's thread. Call before the view's
//! first load. GTK thread.
void choose_compositing(WebKitWebView* view);

}  // namespace brenk::platform
