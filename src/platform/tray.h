// src/platform/tray.h
#pragma once

#include <string_view>

#include "support/result.h"

namespace brenk::platform {

class Application;

//! Builds the tray icon (tooltip "brenk", the application's icon) with its
//! menu "Show brenk" / "Quit" and keeps it for the life of the process. The
//! indicator library is loaded at run time: when it is missing the tray is
//! left out with a warning and the application runs without one; with no
//! tray host on the desktop the icon is simply not shown. Fails only when
//! the library cannot create the icon. GTK thread, once, during set-up.
Status build_tray(Application& app);

//! A choice in the tray menu: "show" shows and focuses the main window when
//! it exists, "quit" ends the application with status 0, any other id does
//! nothing. GTK thread.
void on_tray_menu_event(Application& app, std::string_view id);

}  // namespace brenk::platform
