// src/platform/plugin_commands.h
#pragma once

namespace brenk::platform {

class Application;
class Bridge;

//! Serves the "plugin:<plugin>|<command>" calls the front end uses: app
//! information, logging, the opener, the application's folders and the
//! folder picker. (The event calls are the bridge's own.) GTK thread.
void register_plugin_commands(Application& app, Bridge& bridge);

}  // namespace brenk::platform
