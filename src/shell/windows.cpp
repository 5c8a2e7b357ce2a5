// src/shell/windows.cpp
// Window rules of the shell that do not depend on the desktop: labels, the
// debug window's make-up and the main window's close rule. The desktop layer
// carries them out through WindowHost.
#include "shell/windows.h"

#include <memory>

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/args.h"
#include "app/dispatcher.h"
#include "settings/settings.h"

namespace brenk::shell {

using app::App;
using app::CommandSpec;
using app::Json;
using app::arg;
using app::task_command;
namespace {

// Hands the request to the desktop and resumes on the runtime with its
// outcome. The initiation is a named local: g++ 12 destroys some
// temporaries of a co_await expression twice.
asio::awaitable<Status> open_or_focus(WindowHost& host, WindowSpec spec) {
  auto initiation = [&host, spec = std::move(spec)](auto handler) mutable {
    // WindowHost takes a copyable callback; the awaitable's handler is
    // move-only.
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    host.open_or_focus(std::move(spec), [shared](Status outcome) {
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor,
                 [shared, outcome = std::move(outcome)]() mutable { std::move(*shared)(std::move(outcome)); });
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Status)>(std::move(initiation),
                                                                                       asio::use_awaitable);
}

asio::awaitable<Result<Json>> open_debug_window_command(App& app, nlohmann::json args) {
  auto id = arg<std::string>(args, "open_debug_window", "id");
  if (!id) co_return std::move(id).error();
  // The id is checked before anything is built, so it never reaches a
  // script or a page address unless it is a valid label part.
  auto spec = debug_window_spec(*id);
  if (!spec) co_return std::move(spec).error();
  WindowHost* host = app.try_state<WindowHost>();
  if (host == nullptr) co_return make_error("Windows are not available without the desktop");
  auto opened = co_await open_or_focus(*host, std::move(spec).value());
  if (!opened) co_return std::move(opened).error();
  co_return Json(nullptr);
}

}  // namespace

bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Error invalid_window_label(std::string_view label) {
  return make_error(
      "Invalid window label `{}`: Window labels must only include alphanumeric characters, `-`, `/`, `:` and `_`.",
      label);
}

Result<WindowSpec> debug_window_spec(std::string_view id) {
  WindowSpec spec;
  spec.label = fmt::format("debug-{}", id);
  if (!is_valid_window_label(spec.label)) return invalid_window_label(spec.label);
  spec.page = fmt::format("index.html#/logs/debug/{}", id);
  spec.title = "Debug";
  spec.width = 1400;
  spec.height = 900;
  spec.resizable = true;
  spec.init_script = fmt::format("window.__BRENK_DEBUG_ID__={};", nlohmann::json(std::string(id)).dump());
  return spec;
}

std::string page_services_script(const ServiceAddresses& services) {
  nlohmann::json bases = nlohmann::json::object();
  bases["dpsReport"] = services.base(ServiceAddresses::kDpsReport);
  bases["wiki"] = services.base(ServiceAddresses::kWiki);
  // Every value is a JSON text, so the object is a valid script literal.
  return fmt::format("Object.defineProperty(window,'__BRENK_SERVICES__',{{value:Object.freeze({}),writable:false,configurable:false}});",
                     bases.dump());
}

Status apply_service_overrides(ServiceAddresses& services, std::string_view overrides) {
  std::size_t at = 0;
  while (at < overrides.size()) {
    const std::size_t start = overrides.find_first_not_of(" \t\n", at);
    if (start == std::string_view::npos) break;
    std::size_t end = overrides.find_first_of(" \t\n", start);
    if (end == std::string_view::npos) end = overrides.size();
    BRENK_TRY(services.set_from_argument(overrides.substr(start, end - start)));
    at = end;
  }
  return {};
}

bool main_window_may_close(App& app) {
  const auto minimize = settings::minimize_to_tray(app);
  return minimize && !*minimize;
}

std::vector<CommandSpec> window_commands() {
  std::vector<CommandSpec> commands;
  commands.push_back(task_command("open_debug_window", &open_debug_window_command));
  return commands;
}

}  // namespace brenk::shell
