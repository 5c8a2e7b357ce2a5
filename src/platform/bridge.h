// src/platform/bridge.h
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "support/events.h"
#include "support/result.h"

namespace brenk::app_context {
struct AppContext;
}

namespace brenk::platform {

//! Receives the one answer of a call: a JSON value, or the error text that
//! the page's promise rejects with. Any thread; the page gets it on the GTK
//! thread.
using Responder = std::function<void(Result<nlohmann::json>)>;

//! One "plugin:<plugin>|<command>" call, after the permission check.
struct PluginCall {
  std::string command;
  std::string window_label;
  WebKitWebView* view = nullptr;
  nlohmann::json args;
};
using PluginHandler = std::function<void(const PluginCall&, Responder)>;

//! Where the application's own commands go: the core's dispatcher.
using CommandRouter = std::function<void(std::string_view name, nlohmann::json args, Responder)>;

//! The command and event bridge between the core and the app's pages.
//!
//! A page calls `window.__BRENK_IPC__.invoke(cmd, args)`, which a start-up
//! script defines in the top frame of app-scheme documents only; it posts
//! {cmd, args, key} to a script message handler with reply. The bridge
//! answers only requests that carry the invoke key and come from a view
//! whose document is on the app scheme: other frames and foreign documents
//! may reach the message handler but never hold the key. Plugin calls are
//! checked against the permission list of the context; all others go to the
//! command router. Every member runs on the GTK thread.
class Bridge {
 public:
  Bridge(const app_context::AppContext& context, CommandRouter router);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  //! Serves `key` ("plugin:opener|open_url"); replaces an earlier handler.
  void add_plugin_command(std::string key, PluginHandler handler);

  //! Connects a new view of window `label`: its message handler and the
  //! start-up script, plus `extra_script` (run in the top frame of app
  //! pages before their own scripts) when given. Call before the view loads.
  void attach(WebKitWebView* view, std::string label, std::string extra_script = {});

  //! Delivers an event to every listener of `name` in every attached page
  //! (only to windows labelled `target_label` when given).
  void emit(std::string_view name, const nlohmann::json& payload,
            std::optional<std::string_view> target_label = std::nullopt);

  //! Number of listeners registered by pages (all views).
  std::size_t listener_count() const;

 private:
  struct Listener {
    std::uint64_t event_id;
    std::string event;
    std::int64_t callback;
  };
  struct View {
    Bridge* bridge;
    WebKitWebView* view;
    std::string label;
    std::vector<Listener> listeners;
  };

  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_view_destroyed(gpointer data, GObject* where_the_object_was);

  void handle(View& view, const nlohmann::json& request, Responder respond);
  Result<nlohmann::json> listen(View& view, const nlohmann::json& args);
  Result<nlohmann::json> unlisten(View& view, const nlohmann::json& args);

  const app_context::AppContext& context_;
  CommandRouter router_;
  std::map<std::string, PluginHandler, std::less<>> plugins_;
  std::map<WebKitWebView*, std::unique_ptr<View>> views_;
  std::uint64_t next_event_id_ = 1;
};

//! The core's event sink: events from any thread are queued to the GTK
//! thread and delivered by the bridge (dropped once it is gone).
std::shared_ptr<EventSink> make_bridge_event_sink(std::weak_ptr<Bridge> bridge);

//! The start-up script of the app's pages, holding `invoke_key`.
std::string bridge_startup_script(std::string_view invoke_key);

//! True when `name` is a valid event name: letters, digits, "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

//! Compares two keys in time independent of where they differ.
bool keys_equal(std::string_view a, std::string_view b);

}  // namespace brenk::platform
