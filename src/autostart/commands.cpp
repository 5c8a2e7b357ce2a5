// src/autostart/commands.cpp
#include "app/args.h"
#include "app/dispatcher.h"
#include "autostart/autostart.h"

namespace brenk::autostart {

// Exposes the autostart calls as two main-thread commands: the getter answers a JSON boolean, the
// setter reads its argument, passes it on and answers null.
std::vector<app::CommandSpec> autostart_commands() {
  std::vector<app::CommandSpec> commands;
  commands.push_back(app::main_command("autolaunch_get", [](app::App&, const nlohmann::json&) -> Result<app::Json> {
    return app::Json(autolaunch_get());
  }));
  commands.push_back(
      app::main_command("autolaunch_set", [](app::App&, const nlohmann::json& args) -> Result<app::Json> {
        auto enabled = app::arg<bool>(args, "autolaunch_set", "enabled");
        // An argument error is returned here, before the entry file is written or removed.
        if (!enabled) return enabled.error();
        if (auto changed = autolaunch_set(*enabled); !changed) return changed.error();
        return app::Json(nullptr);
      }));
  return commands;
}

}  // namespace brenk::autostart
