// src/platform/tray.cpp
#include "platform/tray.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>

#include <gtk/gtk.h>

#include "support/logging.h"
#include "assets/assets.h"
#include "platform/application.h"

namespace brenk::platform {
namespace {

// The few entry points of libayatana-appindicator (or the older
// libappindicator, which has the same ones) that the tray uses. Loaded at
// run time, so that the program starts on desktops without either.
struct IndicatorApi {
  using New = GObject* (*)(const gchar* id, const gchar* icon_name, int category, const gchar* icon_theme_path);
  using SetStatus = void (*)(GObject* self, int status);
  using SetMenu = void (*)(GObject* self, GtkMenu* menu);
  using SetTitle = void (*)(GObject* self, const gchar* title);

  New new_with_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;
};

// Values of AppIndicatorCategory and AppIndicatorStatus.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

Result<IndicatorApi> load_indicator_api() {
  void* library = nullptr;
  std::string reasons;
  for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
    // Never closed: the indicator lives as long as the process.
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library != nullptr) break;
    const char* reason = dlerror();
    reasons += fmt::format("{}{}", reasons.empty() ? "" : "; ", reason != nullptr ? reason : name);
  }
  if (library == nullptr) return fail("{}", reasons);
  IndicatorApi api;
  api.new_with_path = reinterpret_cast<IndicatorApi::New>(dlsym(library, "app_indicator_new_with_path"));
  api.set_status = reinterpret_cast<IndicatorApi::SetStatus>(dlsym(library, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<IndicatorApi::SetMenu>(dlsym(library, "app_indicator_set_menu"));
  api.set_title = reinterpret_cast<IndicatorApi::SetTitle>(dlsym(library, "app_indicator_set_title"));
  if (api.new_with_path == nullptr || api.set_status == nullptr || api.set_menu == nullptr ||
      api.set_title == nullptr) {
    return fail("the indicator library lacks app_indicator_new_with_path");
  }
  return api;
}

// The indicator names its icon; the tray host looks it up in the icon
// theme, or in a folder the indicator gives. That folder holds the
// application's icon, written from the embedded front end. Empty when the
// icon cannot be written (the host then shows its own placeholder).
std::string write_icon_folder(const Application& app) {
  auto icon = assets::serve(*app.context().assets, app.context().default_window_icon);
  if (!icon) return {};
  const std::filesystem::path folder =
      std::filesystem::path(g_get_user_cache_dir()) / app.context().identifier / "tray";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  const std::string extension = std::filesystem::path(icon->key).extension().string();
  const std::string file = (folder / (app.context().package.name + extension)).string();
  if (ec || !g_file_set_contents(file.c_str(), icon->body.data(), static_cast<gssize>(icon->body.size()), nullptr)) {
    return {};
  }
  return folder.string();
}

GtkWidget* menu_item(Application& app, const char* text, const char* id) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_object_set_data_full(G_OBJECT(item), "brenk-menu-id", g_strdup(id), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                     const auto* choice = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "brenk-menu-id"));
                     on_tray_menu_event(*static_cast<Application*>(data), choice);
                   }),
                   &app);
  return item;
}

}  // namespace

Status build_tray(Application& app) {
  auto api = load_indicator_api();
  if (!api) {
    logger("app_lib::tray").warn("The tray is not available: {}", api.error().message);
    return {};
  }

  GtkWidget* menu = gtk_menu_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app, "Show brenk", "show"));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), menu_item(app, "Quit", "quit"));
  gtk_widget_show_all(menu);

  const std::string icon_folder = write_icon_folder(app);
  const std::string& name = app.context().package.name;
  // Kept for the life of the process: nothing removes the tray.
  GObject* indicator = api->new_with_path(name.c_str(), name.c_str(), kCategoryApplicationStatus,
                                          icon_folder.empty() ? nullptr : icon_folder.c_str());
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    return fail("Failed to create the tray icon");
  }
  api->set_title(indicator, name.c_str());
  api->set_menu(indicator, GTK_MENU(menu));
  api->set_status(indicator, kStatusActive);
  return {};
}

void on_tray_menu_event(Application& app, std::string_view id) {
  if (id == "show") {
    if (AppWindow* main = app.main_window()) {
      main->show();
      main->focus();
    }
  } else if (id == "quit") {
    app.exit(0);
  }
}

}  // namespace brenk::platform
