// src/platform/opener.cpp
#include "platform/opener.h"

#include <chrono>
#include <filesystem>
#include <future>

#include <gio/gio.h>

#include "app_context/app_context.h"
#include "platform/gobject_ptr.h"

namespace brenk::platform {
namespace {

// Hands web addresses and local paths to the desktop's default programs through GIO. open_url()
// checks the scope first, reveal_item_in_dir() tries the file manager over D-Bus before it falls
// back to opening a folder, and DesktopFileOpener carries a file request to the main loop and
// waits for its outcome. All of these end in this one launch call, which turns GIO's error into a
// failed Status.
Status launch_uri(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return fail("Failed to open {}: {}", uri, message);
  }
  return {};
}

}  // namespace

Status open_url(const app_context::OpenerScope& scope, std::string_view url) {
  const std::string text(url);
  // The string tested is the one launched, so the scope's verdict applies to exactly what the
  // desktop receives.
  if (!scope.allows(text)) return fail("Not allowed to open url {}", text);
  return launch_uri(text.c_str());
}

Status reveal_item_in_dir(std::string_view path) {
  const std::filesystem::path item{std::string(path)};
  std::error_code ec;
  // The error_code overload makes a failed lookup count as not existing instead of throwing.
  if (!item.is_absolute() || !std::filesystem::exists(item, ec)) {
    return fail("Path {} does not exist", item.string());
  }
  GCharPtr uri(g_filename_to_uri(item.c_str(), nullptr, nullptr));
  if (!uri) return fail("Path {} cannot be shown", item.string());

  GError* error = nullptr;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  // Resets the pointer to null for the D-Bus call below; having no session bus is not reported, it
  // just leads to the fallback.
  g_clear_error(&error);
  if (bus) {
    // The "^as" format reads up to the null entry, so the array must end with one.
    const char* uris[] = {uri.get(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_clear_error(&error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return {};
    }
  }
  // No file manager service: open the folder itself.
  const auto folder = std::filesystem::is_directory(item, ec) ? item : item.parent_path();
  // A folder is opened as itself, a file through its parent: "/data/a.pdf" opens "/data".
  GCharPtr folder_uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
  if (!folder_uri) return fail("Path {} cannot be shown", item.string());
  return launch_uri(folder_uri.get());
}

Status DesktopFileOpener::open_file(const std::string& path) {
  GCharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) return fail("{} is not an absolute file path", path);
  struct Request {
    std::string uri;
    std::promise<Status> done;
  };
  // Lives on the heap because the wait below can give up while the request is still queued. The
  // destroy callback frees it, possibly before the invoke call returns, so the future is taken
  // first and the request is not touched afterwards.
  auto* request = new Request{uri.get(), {}};
  auto outcome = request->done.get_future();
  // The launch goes through the desktop's main loop, like every other
  // request of the window; the caller is a blocking-pool thread.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Request*>(data);
        r->done.set_value(launch_uri(r->uri.c_str()));
        return G_SOURCE_REMOVE;
      },
      request, [](gpointer data) { delete static_cast<Request*>(data); });
  // A main loop that has stopped (the program is quitting) never answers.
  if (outcome.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    return fail("the desktop did not answer");
  }
  return outcome.get();
}

}  // namespace brenk::platform
