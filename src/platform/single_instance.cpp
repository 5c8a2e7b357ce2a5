// src/platform/single_instance.cpp
#include "platform/single_instance.h"

namespace brenk::platform {

InstanceClaim claim_single_instance(const std::string& identifier, InstanceRole role,
                                    const std::vector<std::string>& args) {
  // With the default flags a second launch with arguments fails ("This
  // application can not open files"); handling the command line passes any
  // arguments through. A launcher never asks for the bus name: its
  // registration succeeds only when an instance already owns it.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (role == InstanceRole::Launcher ? G_APPLICATION_IS_LAUNCHER : 0));
  auto application = GObjectPtr<GApplication>::adopt(g_application_new(identifier.c_str(), flags));
  GError* error = nullptr;
  const bool registered = g_application_register(application.get(), nullptr, &error) != FALSE;
  if (error != nullptr) g_error_free(error);

  if (registered && g_application_get_is_remote(application.get())) {
    // The running instance receives the whole command line and the working
    // directory; GLib ignores unknown options for an application that
    // handles its command line and registered none of its own.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const int status = g_application_run(application.get(), static_cast<int>(args.size()), argv.data());
    return {status, {}};
  }
  if (role == InstanceRole::Launcher) return {};
  if (!registered) {
    // The bus refused the name: this launch runs as an instance of its own
    // rather than not at all.
    application = GObjectPtr<GApplication>::adopt(g_application_new(
        identifier.c_str(),
        static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_NON_UNIQUE)));
    g_application_register(application.get(), nullptr, nullptr);
  }
  return {std::nullopt, std::move(application)};
}

}  // namespace brenk::platform
