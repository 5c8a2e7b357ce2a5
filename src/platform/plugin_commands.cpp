// src/platform/plugin_commands.cpp
#include "platform/plugin_commands.h"

#include <filesystem>

#include <webkit2/webkit2.h>

#include "app/app.h"
#include "app/args.h"
#include "support/logging.h"
#include "platform/application.h"
#include "platform/bridge.h"
#include "platform/gobject_ptr.h"
#include "platform/log_levels.h"
#include "platform/opener.h"

namespace brenk::platform {
namespace {

using nlohmann::json;


// Serves the plugin commands that pages call: application facts, logging, opening links and files,
// folder lookup and the file dialog. register_plugin_commands() installs one handler per command
// on the bridge; a handler reads its JSON arguments, does the work or passes it to the opener or
// the core, and replies through the Responder. Most reply before they return, while the dialog
// replies later from its response signal. Success without a result is answered with JSON null.
// This helper fetches a required string, and its error text goes back to the page.
Result<std::string> string_arg(const PluginCall& call, const char* key) {
  const auto it = call.args.find(key);
  // On arguments that are not a JSON object, find() gives end(), so they are reported as a missing
  // key too.
  if (it == call.args.end() || !it->is_string()) {
    const auto bar = call.command.find('|');
    // The error names the command without its plugin prefix: "opener|open_url" is reported as
    // "open_url", and a name without a bar is kept whole.
    const std::string command = bar == std::string::npos ? call.command : call.command.substr(bar + 1);
    return fail(app::invalid_args(key, command, fmt::format("command {} missing required key {}", command, key)));
  }
  return it->get<std::string>();
}

// Folders of the application by the page's directory numbers: 13 config,
// 14 data, 15 local data, 16 cache, 17 log.
Result<json> resolve_directory(app::App& core, const std::string& identifier, const json& args) {
  // A missing key becomes null, which the integer check below turns into the error.
  const auto directory = args.value("directory", json());
  if (!directory.is_number_integer()) {
    return fail(app::invalid_args("directory", "resolve_directory", "command resolve_directory missing required key directory"));
  }
  Result<std::filesystem::path> base = fail("unknown path");
  switch (directory.get<int>()) {
    case 13: base = core.paths().config_dir(); break;
    case 14:
    case 15: base = core.paths().data_dir(); break;
    // The desktop's cache folder is shared by all programs, so the identifier is appended:
    // "/home/u/.cache" with "demo.app" gives "/home/u/.cache/demo.app".
    case 16: base = std::filesystem::path(g_get_user_cache_dir()) / identifier; break;
    case 17: base = core.paths().log_dir(); break;
    default: return fail("unknown path");
  }
  // Must come before base is dereferenced below.
  if (!base) return fail(std::move(base).error());
  const auto sub = args.value("path", json());
  // Without a sub-path, or with an empty one, the answer is the base folder itself.
  if (sub.is_string() && !sub.get<std::string>().empty()) {
    const std::filesystem::path relative = sub.get<std::string>();
    for (const auto& part : relative) {
      // Compares whole path components: "a/../b" is refused, while "a..b" is an ordinary name and
      // passes.
      if (part == "..") return fail("cannot traverse directory, rewrite the path without the use of `../`");
    }
    // Joining with an absolute path would discard the base: "/data" / "/etc" is "/etc".
    if (relative.is_absolute()) return fail("path {} must be relative", relative.string());
    return json((*base / relative).string());
  }
  return json(base->string());
}

// What the response handler needs once open_dialog() has returned. Allocated there and released by
// the handler.
struct DialogRequest {
  GtkFileChooserNative* dialog;
  bool multiple;
  Responder respond;
};

void open_dialog(Application& app, const PluginCall& call, Responder respond) {
  const json options = call.args.value("options", json::object());
  const bool directory = options.value("directory", false);
  const bool multiple = options.value("multiple", false);
  const std::string title = options.value("title", std::string(directory ? "Select folder" : "Open file"));
  // May be null when no window has this label; the dialog then opens without a parent.
  AppWindow* parent = app.window(call.window_label);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), parent != nullptr ? parent->gtk_window() : nullptr,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  const std::string default_path = options.value("defaultPath", std::string());
  if (!default_path.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), default_path.c_str());

  auto* request = new DialogRequest{dialog, multiple, std::move(respond)};
  // The plus sign turns the captureless lambda into a plain function pointer, which G_CALLBACK can
  // cast; its state therefore travels in the data pointer.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Takes ownership back, so the request is freed when the handler ends,
                     // whatever the response was.
                     std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
                     json answer;  // null: cancelled
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The list and its strings belong to the caller. Each path is copied into
                       // the JSON array before both are freed.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       json paths = json::array();
                       for (GSList* it = files; it != nullptr; it = it->next) {
                         paths.push_back(static_cast<char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                       // With "multiple" the page gets an array even for one file, as in
                       // ["/a/x.pdf"]; otherwise it gets the bare string "/a/x.pdf", or null if no
                       // path came back.
                       if (request->multiple) {
                         answer = paths;
                       } else if (!paths.empty()) {
                         answer = paths.front();
                       }
                     }
                     request->respond(std::move(answer));
                     // Drops the reference that gtk_file_chooser_native_new() returned; it has to
                     // stay the last use of the dialog.
                     g_object_unref(native);
                   }),
                   request);
  // Returns without waiting for the user, so the page's promise stays pending until the response
  // signal.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// Several handlers keep a reference to app, so it must outlive the handlers stored in the bridge.
void register_plugin_commands(Application& app, Bridge& bridge) {
  const auto& context = app.context();
  auto constant = [&bridge](const char* key, json value) {
    // The value is captured by copy, because the handler runs long after the argument of
    // constant() is gone.
    bridge.add_plugin_command(key, [value](const PluginCall&, Responder respond) { respond(value); });
  };
  constant("plugin:app|version", context.package.version);
  constant("plugin:app|name", context.package.name);
  constant("plugin:app|identifier", context.identifier);
  constant("plugin:app|framework_version", fmt::format("{}.{}.{}", webkit_get_major_version(),
                                                       webkit_get_minor_version(), webkit_get_micro_version()));
  constant("plugin:app|bundle_type", json());
  constant("plugin:app|supports_multiple_windows", true);
  constant("plugin:app|register_listener", json());
  constant("plugin:app|remove_listener", json());

  bridge.add_plugin_command("plugin:log|log", [](const PluginCall& call, Responder respond) {
    // A call without a level logs at 3, info, and one without a message logs an empty line; a
    // value of the wrong type is refused.
    const auto level = call.args.value("level", json(3));
    const auto message = call.args.value("message", json(""));
    if (!level.is_number_integer() || !message.is_string()) {
      return respond(fail(app::invalid_args("message", "log", "command log missing required key message")));
    }
    // The page's text is passed as an argument, not as the format, so braces in it are printed as
    // they are. An unlisted level such as 9 logs as an error.
    logger("webview").log(level_from_page_number(level.get<std::int64_t>()), "{}", message.get<std::string>());
    respond(json());
  });

  bridge.add_plugin_command("plugin:opener|open_url", [&app](const PluginCall& call, Responder respond) {
    auto url = string_arg(call, "url");
    if (!url) return respond(fail(std::move(url).error()));
    // The scope check happens inside open_url(); a refusal comes back as an ordinary error and
    // rejects the page's promise.
    auto opened = open_url(app.context().opener_scope, *url);
    if (!opened) return respond(fail(std::move(opened).error()));
    respond(json());
  });
  bridge.add_plugin_command("plugin:opener|reveal_item_in_dir", [](const PluginCall& call, Responder respond) {
    auto path = string_arg(call, "path");
    if (!path) return respond(fail(std::move(path).error()));
    auto shown = reveal_item_in_dir(*path);
    if (!shown) return respond(fail(std::move(shown).error()));
    respond(json());
  });

  bridge.add_plugin_command("plugin:path|resolve_directory", [&app](const PluginCall& call, Responder respond) {
    respond(resolve_directory(app.core(), app.context().identifier, call.args));
  });

  // The responder is moved into the pending request, while call is needed only until open_dialog()
  // returns.
  bridge.add_plugin_command("plugin:dialog|open", [&app](const PluginCall& call, Responder respond) {
    open_dialog(app, call, std::move(respond));
  });
}

}  // namespace brenk::platform
