// src/platform/bridge.cpp
#include "platform/bridge.h"

#include <atomic>
#include <cstdio>
#include <utility>

#include "app/args.h"
#include "app/prewritten.h"
#include "app_context/app_context.h"
#include "platform/asset_scheme.h"
#include "platform/gobject_ptr.h"

namespace brenk::platform {
namespace {

// Carries commands from the pages to native code and events back to them. A page's request arrives
// in on_message, which checks its shape, key and origin; handle then sends it to a plugin command,
// after an ACL check, or to the router, and the answer returns through a responder that may be
// called from another thread. Events go the other way: listen records a page's callback id with
// its view, and emit runs a script in the views that have a matching listener. Both directions
// depend on the records in views_, which attach creates and the view's destroy signal removes.
constexpr std::string_view kEventNameRule =
    "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.";

using nlohmann::json;

constexpr const char* kHandlerName = "brenk";

// Invalid UTF-8 in a string is written as the replacement character; the default handler would
// throw instead, and a reply or an event would be lost.
std::string to_js(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// With BRENK_BRIDGE_TRACE set, every answered request writes one line to
// standard error: when it arrived, when its command answered and when the
// reply went to WebKit, each as monotonic and wall-clock microseconds, so that
// a round trip timed in the page can be split (bench/frontend/bridge_bench.py).
bool tracing() {
  static const bool on = g_getenv("BRENK_BRIDGE_TRACE") != nullptr;
  return on;
}

struct Stamp {
  gint64 monotonic = 0;
  gint64 wall = 0;
  static Stamp now() { return {g_get_monotonic_time(), g_get_real_time()}; }
};

// The reply of one page request, answered at most once, always on the GTK
// thread (WebKit objects are not thread-safe; answers of task commands come
// from runtime threads).
struct PendingReply {
  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
  // Copies of one responder share this flag and may run on different threads, so it is atomic.
  std::atomic<bool> answered{false};
  // Only kept while tracing.
  std::string command;
  Stamp arrived;
  Stamp done;

  // Takes its own references to the reply and the context, because a command may answer long after
  // on_message has returned.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(GObjectPtr<JSCContext>::retain(c)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }

  void answer(const std::string& envelope) {
    GObjectPtr<JSCValue> value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(context.get(), envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    if (tracing()) {
      const Stamp replied = Stamp::now();
      std::fprintf(stderr, "bridge-trace cmd=%s arrived=%lld/%lld done=%lld/%lld replied=%lld/%lld\n", command.c_str(),
                   static_cast<long long>(arrived.monotonic), static_cast<long long>(arrived.wall),
                   static_cast<long long>(done.monotonic), static_cast<long long>(done.wall),
                   static_cast<long long>(replied.monotonic), static_cast<long long>(replied.wall));
      std::fflush(stderr);
    }
  }
};

struct ReplyTask {
  std::shared_ptr<PendingReply> pending;
  std::string envelope;
};

Responder make_responder(std::shared_ptr<PendingReply> pending) {
  return [pending = std::move(pending)](Result<json> result) {
    // exchange returns the old value, so only the first caller sees false and goes on. A second
    // answer does occur when a handler responds and then throws: the catch in on_message responds
    // again, and that call ends here.
    if (pending->answered.exchange(true)) return;
    if (tracing()) pending->done = Stamp::now();
    std::string text;
    if (!result) {
      text = to_js(json{{"err", result.error().message}});
    } else if (auto prewritten = app::prewritten_text(*result)) {
      // Finished text of a big answer: framed as it is, never re-parsed.
      text.reserve(prewritten->size() + 8);
      // The frame adds 6 characters before the text and 1 after it, so the 8 reserved above are
      // enough: the text 42 becomes {"ok":42}. The text must itself be valid JSON, since the page
      // parses the whole envelope.
      text.append("{\"ok\":").append(*prewritten).append("}");
    } else {
      text = to_js(json{{"ok", std::move(result).value()}});
    }
    // The task shares ownership of pending, so the WebKit reply stays alive while the call waits
    // in the queue. GLib runs the destroy function after the callback, and that frees the task.
    auto* task = new ReplyTask{pending, std::move(text)};
    // Runs at once when already on the GTK thread, else queued to it.
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<ReplyTask*>(data);
          t->pending->answer(t->envelope);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<ReplyTask*>(data); });
  };
}

// One queued event. It owns copies of the name and payload because the emitter's references may be
// gone when the idle callback runs, and its weak pointer lets the bridge be destroyed meanwhile,
// in which case the event is dropped.
struct EmitTask {
  std::weak_ptr<Bridge> bridge;
  std::string name;
  json payload;
};

class BridgeEventSink final : public EventSink {
 public:
  explicit BridgeEventSink(std::weak_ptr<Bridge> bridge) : bridge_(std::move(bridge)) {}
  void emit(std::string_view name, const json& payload) override {
    // Always queued, even from the GTK thread, so that events keep the order
    // in which they were emitted whichever thread emitted them.
    auto* task = new EmitTask{bridge_, std::string(name), payload};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* t = static_cast<EmitTask*>(data);
          if (auto bridge = t->bridge.lock()) bridge->emit(t->name, t->payload);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<EmitTask*>(data); });
  }

 private:
  std::weak_ptr<Bridge> bridge_;
};

}  // namespace

// Accepts ASCII letters and digits and the four listed signs: "log/new_1" passes, while "log.new",
// "log new" and the empty name fail.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool keys_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are gathered over the full length with no early exit, so the time taken does not
  // depend on where the first mismatch lies. For example, 'a' (0x61) against 'c' (0x63) sets bit
  // 0x02, and later equal bytes cannot clear it.
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Native and JSON functions are captured up front, so later changes a page makes to those globals
// do not affect the bridge. invoke returns a promise that rejects with the "err" value or resolves
// with "ok". deliverEvent takes pairs of event id and callback id, skips callbacks that were
// unregistered, and logs one that throws so that the rest still run.
std::string bridge_startup_script(std::string_view invoke_key) {
  // Runs at document start in the top frame of app-scheme documents, before
  // any script of the page. It keeps the key (and the native entry points)
  // in its closure: the page gets functions that use the key, never the key.
  std::string script = R"JS((function () {
  'use strict';
  if (window.__BRENK_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.brenk;
  if (!handler) return;
  var post = handler.postMessage.bind(handler);
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var hasOwn = Object.prototype.hasOwnProperty;
  var key = '@KEY@';
  var callbacks = new Map();
  var nextCallback = 1;
  function invoke(cmd, args) {
    var request;
    try {
      request = stringify({ cmd: String(cmd), args: args == null ? {} : args, key: key });
    } catch (error) {
      return Promise.reject(error);
    }
    return post(request).then(function (reply) {
      var answer = parse(reply);
      if (hasOwn.call(answer, 'err')) throw answer.err;
      return answer.ok;
    });
  }
  function registerCallback(callback) {
    var id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function deliverEvent(event, payload, targets) {
    for (var i = 0; i < targets.length; i++) {
      var callback = callbacks.get(targets[i][1]);
      if (!callback) continue;
      try {
        callback({ event: event, id: targets[i][0], payload: payload });
      } catch (error) {
        console.error(error);
      }
    }
  }
  Object.defineProperty(window, '__BRENK_IPC__', {
    value: Object.freeze({
      invoke: invoke,
      registerCallback: registerCallback,
      unregisterCallback: unregisterCallback,
      deliverEvent: deliverEvent
    }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";
  // The marker is 5 characters long and occurs once. The key is inserted unescaped between single
  // quotes, so it must hold no quote, backslash or line break.
  script.replace(script.find("@KEY@"), 5, invoke_key);
  return script;
}

Bridge::Bridge(const app_context::AppContext& context, CommandRouter router)
    : context_(context), router_(std::move(router)) {
  add_plugin_command("plugin:event|listen", [this](const PluginCall& call, Responder respond) {
    auto it = views_.find(call.view);
    if (it == views_.end()) return respond(fail("Command {} not found", call.command));
    respond(listen(*it->second, call.args));
  });
  add_plugin_command("plugin:event|unlisten", [this](const PluginCall& call, Responder respond) {
    auto it = views_.find(call.view);
    if (it == views_.end()) return respond(fail("Command {} not found", call.command));
    respond(unlisten(*it->second, call.args));
  });
  add_plugin_command("plugin:event|emit", [this](const PluginCall& call, Responder respond) {
    // A missing event yields an empty name, which the check below rejects. An event of another
    // type makes value() throw, and the catch in on_message turns that into an error reply.
    const std::string event = call.args.value("event", std::string());
    if (!is_valid_event_name(event)) return respond(fail(app::invalid_args("event", "emit", kEventNameRule)));
    emit(event, call.args.value("payload", json()));
    respond(json());
  });
  add_plugin_command("plugin:event|emit_to", [this](const PluginCall& call, Responder respond) {
    const std::string event = call.args.value("event", std::string());
    if (!is_valid_event_name(event)) return respond(fail(app::invalid_args("event", "emit_to", kEventNameRule)));
    // The contains check has to come first: call.args is const here, and operator[] on a const
    // json object requires the key to exist. The target may be a plain label or an object with a
    // "label"; without a label the event goes to all views.
    const json& target = call.args.contains("target") ? call.args["target"] : json();
    std::string label = target.is_string() ? target.get<std::string>()
                                           : (target.is_object() ? target.value("label", std::string()) : "");
    if (label.empty()) {
      emit(event, call.args.value("payload", json()));
    } else {
      emit(event, call.args.value("payload", json()), label);
    }
    respond(json());
  });
}

// The signal handlers hold raw pointers to the records in views_, and a web view can outlive the
// bridge. They are disconnected here, before the map frees those records.
Bridge::~Bridge() {
  for (auto& [view, record] : views_) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    g_signal_handlers_disconnect_by_data(manager, record.get());
    g_signal_handlers_disconnect_by_data(view, record.get());
  }
}

// A second handler for the same key replaces the first.
void Bridge::add_plugin_command(std::string key, PluginHandler handler) {
  plugins_[std::move(key)] = std::move(handler);
}

// The record lives on the heap, so the raw pointer given to the signals stays valid while views_
// changes. Attach a view once, and before its first page loads: the scripts only run at the start
// of documents loaded afterwards, and a second call would free the record that the first call's
// handlers use.
void Bridge::attach(WebKitWebView* view, std::string label, std::string extra_script) {
  auto record = std::make_unique<View>(View{this, view, std::move(label), {}});
  View* raw = record.get();
  views_[view] = std::move(record);

  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::brenk", G_CALLBACK(&Bridge::on_message), raw);

  // Only documents of the app's own origin, only their top frame.
  const std::string allow = std::string(kAppOrigin) + "/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  const std::string startup = bridge_startup_script(context_.invoke_key);
  // The bridge script is added ahead of extra_script, which may therefore rely on it. An empty
  // extra script is skipped.
  for (const std::string* source : std::initializer_list<const std::string*>{&startup, &extra_script}) {
    if (source->empty()) continue;
    WebKitUserScript* script = webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list,
                                                      nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }

  g_signal_connect(view, "load-changed", G_CALLBACK(&Bridge::on_load_changed), raw);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                     auto* record = static_cast<View*>(data);
                     WebKitWebView* web_view = WEBKIT_WEB_VIEW(widget);
                     // Both disconnects come before the erase, because erasing frees the record
                     // that data points to; nothing may touch it afterwards.
                     g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(web_view), data);
                     g_signal_handlers_disconnect_by_data(web_view, data);
                     record->bridge->views_.erase(web_view);
                   }),
                   raw);
}

void Bridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document in the view: the listeners of the old one are gone.
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<View*>(data)->listeners.clear();
}

// Returning TRUE tells WebKit that the message is handled, even though the reply may follow later
// from another thread. Every path here either responds or hands the responder on.
gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer data) {
  auto& view = *static_cast<View*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  if (tracing()) pending->arrived = Stamp::now();
  auto respond = make_responder(pending);
  try {
    json request;
    if (jsc_value_is_string(message)) {
      GCharPtr text(jsc_value_to_string(message));
      // With exceptions off, bad JSON gives a discarded value, and a message that is not a string
      // leaves request null. Neither is an object, so both end in the "Invalid command request"
      // answer.
      request = json::parse(text.get(), nullptr, false);
    }
    if (tracing() && request.is_object() && request.contains("cmd") && request["cmd"].is_string()) {
      pending->command = request["cmd"].get<std::string>();
    }
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string() ||
        !request.contains("key") || !request["key"].is_string()) {
      respond(fail("Invalid command request"));
      return TRUE;
    }
    const char* uri = webkit_web_view_get_uri(view.view);
    // The key alone is not enough: the view must also be showing a document of the app's origin at
    // this moment. The null test stands before is_app_url, which needs a real string.
    if (!keys_equal(request["key"].get<std::string>(), view.bridge->context_.invoke_key) || uri == nullptr ||
        !is_app_url(uri)) {
      respond(fail("Invalid invoke key"));
      return TRUE;
    }
    // respond is passed as a copy, so the catch below still has a usable one if a handler throws.
    view.bridge->handle(view, request, respond);
  } catch (const std::exception& e) {
    respond(fail("Command failed: {}", e.what()));
  }
  return TRUE;
}

// Missing or null args become an empty object, so handlers can look up keys without a null case.
// Only names starting with "plugin:" pass through the ACL, and they do so before the lookup, so a
// command that is not allowed gets the ACL error whether or not it exists.
void Bridge::handle(View& view, const json& request, Responder respond) {
  std::string cmd = request["cmd"].get<std::string>();
  json args = request.contains("args") && !request["args"].is_null() ? request["args"] : json::object();
  if (cmd.starts_with("plugin:")) {
    if (!context_.acl.allows(cmd, view.label)) return respond(fail("Command {} not allowed by ACL", cmd));
    auto it = plugins_.find(cmd);
    if (it == plugins_.end()) return respond(fail("Command {} not found", cmd));
    it->second(PluginCall{cmd, view.label, view.view, std::move(args)}, std::move(respond));
    return;
  }
  router_(cmd, std::move(args), std::move(respond));
}

Result<json> Bridge::listen(View& view, const json& args) {
  const json event = args.value("event", json());
  if (!event.is_string()) return fail(app::invalid_args("event", "listen", "command listen missing required key event"));
  if (!is_valid_event_name(event.get<std::string>())) {
    return fail(app::invalid_args("event", "listen", kEventNameRule));
  }
  const json handler = args.value("handler", json());
  if (!handler.is_number_integer()) return fail(app::invalid_args("handler", "listen", "command listen missing required key handler"));
  // The counter is shared by all views, so an event id is unique within the bridge, whereas the
  // callback id is only meaningful inside the page that sent it.
  const std::uint64_t id = next_event_id_++;
  view.listeners.push_back({id, event.get<std::string>(), handler.get<std::int64_t>()});
  return json(id);
}

Result<json> Bridge::unlisten(View& view, const json& args) {
  const json id = args.value("eventId", json());
  if (!id.is_number_integer()) return fail(app::invalid_args("eventId", "unlisten", "command unlisten missing required key eventId"));
  // Only the calling view's listeners are searched, so a page cannot remove another view's. An
  // unknown id removes nothing and still succeeds.
  std::erase_if(view.listeners, [&](const Listener& l) { return l.event_id == id.get<std::uint64_t>(); });
  return json();
}

// Sends the event to each view with a matching listener, or only to views with target_label when
// one is given. An invalid name is dropped silently, so callers that owe the page an error check
// the name first.
void Bridge::emit(std::string_view name, const json& payload, std::optional<std::string_view> target_label) {
  if (!is_valid_event_name(name)) return;
  std::string payload_js;
  for (auto& [web_view, view] : views_) {
    if (target_label && view->label != *target_label) continue;
    json targets = json::array();
    for (const auto& listener : view->listeners) {
      if (listener.event == name) targets.push_back(json::array({listener.event_id, listener.callback}));
    }
    if (targets.empty()) continue;
    // The payload is serialised only once a listener is found, and then reused for the other
    // views. The empty string can mark "not done yet" because even a null payload is written as
    // "null".
    if (payload_js.empty()) payload_js = to_js(payload);
    // A listener with event id 7 and callback 3 gives the targets [[7,3]]. The && guard makes the
    // script do nothing in a document without the bridge object.
    const std::string script = "window.__BRENK_IPC__&&window.__BRENK_IPC__.deliverEvent(" + to_js(json(name)) +
                               "," + payload_js + "," + to_js(targets) + ");";
    webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

std::size_t Bridge::listener_count() const {
  std::size_t count = 0;
  for (const auto& [web_view, view] : views_) count += view->listeners.size();
  return count;
}

std::shared_ptr<EventSink> make_bridge_event_sink(std::weak_ptr<Bridge> bridge) {
  // The sink holds only a weak pointer, so its holder does not keep the bridge alive, and emitting
  // after the bridge is gone has no effect.
  return std::make_shared<BridgeEventSink>(std::move(bridge));
}

}  // namespace brenk::platform
