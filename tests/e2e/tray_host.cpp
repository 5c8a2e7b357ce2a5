// tests/e2e/tray_host.cpp
#include "tray_host.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace brenk::e2e {
namespace {

// Runs a small status notifier watcher on the session bus and acts as a client of the items that
// register with it. start() connects and launches a thread that exports the watcher object, claims
// its name and runs a GLib main loop, where the D-Bus callbacks fill State. Public calls run on
// the caller's thread: they wait on the condition variable for items, or send blocking D-Bus calls
// to an item. The mutex guards the item list and the owned, lost and failure fields that both
// threads use. The destructor stops the loop and joins the thread before State goes away.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Takes ownership of the error: the message is copied before the error is freed. A null error
// gives a fixed text, so callers need no check of their own.
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

struct MenuEntry {
  gint32 id;
  std::string label;
};

// The top-level entries of a GetLayout reply.
std::vector<MenuEntry> menu_entries(GVariant* layout_reply) {
  // The "@" format hands out a new reference to the root node, which is a tuple of id, properties
  // and children. Child 2 is therefore the list of top-level entries.
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(layout_reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each element of an "av" array is wrapped in a variant, so it is unboxed before its fields
    // can be read. Both the box and its content are references to release.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* grandchildren = nullptr;
    g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
    const gchar* label = nullptr;
    // "&s" borrows the text from properties, so push_back has to copy it before properties is
    // released. An entry without a text label, such as a separator, stays in the list with an
    // empty label.
    if (!g_variant_lookup(properties, "label", "&s", &label)) label = "";
    entries.push_back({id, label});
    g_variant_unref(properties);
    g_variant_unref(grandchildren);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  return entries;
}

}  // namespace

// Everything the service thread and the callers share. The context is declared before the loop
// because members are initialised in that order and the loop is created from it.
struct TrayHost::State {
  GDBusConnection* connection = nullptr;
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  std::thread thread;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<TrayItem> items;
  bool owned = false;
  bool lost = false;
  std::string failure;

  ~State() {
    g_main_loop_unref(loop);
    g_main_context_unref(context);
    if (connection != nullptr) g_object_unref(connection);
  }

  // Body of the service thread. It reports the outcome through owned or lost, which start() waits
  // for, then serves until the loop is told to quit. It undoes its steps in reverse order.
  void serve() {
    // GDBus delivers callbacks to the context that is the thread default at registration. The push
    // must come before the object is registered and the name is claimed, or the callbacks would go
    // to a context this loop doesn't run.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kWatcherXml, &error);
    static const GDBusInterfaceVTable vtable = {&State::on_method, &State::on_get_property, nullptr, {}};
    const guint registration =
        info != nullptr ? g_dbus_connection_register_object(connection, kWatcherPath, info->interfaces[0], &vtable,
                                                            this, nullptr, &error)
                        : 0;
    guint owner = 0;
    // Zero means either the XML did not parse or the registration failed. In both cases error is
    // set, and start() is woken with the reason instead of waiting out its timeout.
    if (registration == 0) {
      std::lock_guard lock(mutex);
      failure = take_error(error);
      lost = true;
      changed.notify_all();
    } else {
      // The object is already exported here, so a client that sees the name appear can call it at
      // once.
      owner = g_bus_own_name_on_connection(
          connection, kWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer data) {
            auto& self = *static_cast<State*>(data);
            std::lock_guard lock(self.mutex);
            self.owned = true;
            self.changed.notify_all();
          },
          +[](GDBusConnection*, const gchar*, gpointer data) {
            auto& self = *static_cast<State*>(data);
            std::lock_guard lock(self.mutex);
            self.lost = true;
            self.failure = "the watcher's name is owned by another process";
            self.changed.notify_all();
          },
          this, nullptr);
      g_main_loop_run(loop);
      g_bus_unown_name(owner);
      g_dbus_connection_unregister_object(connection, registration);
    }
    if (info != nullptr) g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context);
  }

  // Runs on the service thread. RegisterStatusNotifierHost does nothing more than get the empty
  // reply at the end, which every call needs so that its caller doesn't wait for a timeout.
  static void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(parameters, "(&s)", &service);
      // Items give either their object path (on the caller's connection)
      // or a bus name (at the protocol's default path).
      TrayItem item = service[0] == '/' ? TrayItem{sender, service} : TrayItem{service, "/StatusNotifierItem"};
      // Bus name and path are joined into one string: ":1.42" and "/StatusNotifierItem" become
      // ":1.42/StatusNotifierItem". The signal goes out before the item is moved into the list,
      // since the move empties it.
      g_dbus_connection_emit_signal(connection, nullptr, kWatcherPath, kWatcherName, "StatusNotifierItemRegistered",
                                    g_variant_new("(s)", (item.bus_name + item.path).c_str()), nullptr);
      std::lock_guard lock(self.mutex);
      self.items.push_back(std::move(item));
      self.changed.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer data) {
    auto& self = *static_cast<State*>(data);
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    // What remains of the three declared properties is the item list, in the same joined form as
    // the signal. The lock keeps a consistent list while it is copied.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self.mutex);
    for (const auto& item : self.items) g_variant_builder_add(&builder, "s", (item.bus_name + item.path).c_str());
    return g_variant_builder_end(&builder);
  }

  // Blocks the calling thread for up to 5000 ms. A reply whose type differs from reply_type comes
  // back as an error, so callers can unpack it without checking. The caller owns the reply and
  // must unref it.
  Result<GVariant*> call(const TrayItem& item, const std::string& path, const char* interface, const char* method,
                         GVariant* parameters, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, item.bus_name.c_str(), path.c_str(), interface, method,
                                                  parameters, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  5000, nullptr, &error);
    if (reply == nullptr) return fail("{}.{}: {}", interface, method, take_error(error));
    return reply;
  }

  Result<std::string> text_property(const TrayItem& item, const std::string& name) {
    auto reply = call(item, item.path, "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name.c_str()), "(v)");
    if (!reply) return fail(std::move(reply).error());
    GVariant* value = nullptr;
    g_variant_get(*reply, "(v)", &value);
    std::string text;
    // Object paths are accepted too because "Menu" is one. A value of another type gives an empty
    // string, not an error.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ||
        g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)) {
      text = g_variant_get_string(value, nullptr);
    }
    g_variant_unref(value);
    g_variant_unref(*reply);
    return text;
  }

  struct Menu {
    std::string path;
    std::vector<MenuEntry> entries;
  };
  // The item's menu (its "Menu" property) with its top-level entries.
  Result<Menu> menu(const TrayItem& item) {
    auto path = text_property(item, "Menu");
    if (!path) return fail(std::move(path).error());
    const char* no_properties[] = {nullptr};
    // Parent 0 is the root, depth -1 asks for the whole tree, and an empty name list asks for all
    // properties.
    auto layout = call(item, *path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
    if (!layout) return fail(std::move(layout).error());
    Menu result{*path, menu_entries(*layout)};
    g_variant_unref(*layout);
    return result;
  }
};

TrayHost::TrayHost(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The thread uses State through a raw pointer, so it has to end before state_ is destroyed.
TrayHost::~TrayHost() {
  g_main_loop_quit(state_->loop);
  if (state_->thread.joinable()) state_->thread.join();
}

Result<std::unique_ptr<TrayHost>> TrayHost::start() {
  auto state = std::make_unique<State>();
  GError* error = nullptr;
  state->connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (state->connection == nullptr) return fail("no session bus: {}", take_error(error));
  State* raw = state.get();
  std::unique_ptr<TrayHost> host(new TrayHost(std::move(state)));
  raw->thread = std::thread([raw] { raw->serve(); });
  // Declared after host, the lock is released first on every return. On failure the host's
  // destructor can then join a thread that may still need the mutex.
  std::unique_lock lock(raw->mutex);
  // The predicate is checked before waiting, so a result that arrived earlier is not missed.
  if (!raw->changed.wait_for(lock, std::chrono::seconds(10), [raw] { return raw->owned || raw->lost; })) {
    return fail("the bus never gave the watcher's name");
  }
  if (raw->lost) return fail("{}", raw->failure);
  return host;
}

Result<TrayItem> TrayHost::wait_item(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  if (!state_->changed.wait_for(lock, timeout, [this] { return !state_->items.empty(); })) {
    return fail("no tray item registered");
  }
  // Returned as a copy, so it stays valid while the service thread appends more items.
  return state_->items.front();
}

Result<std::string> TrayHost::text_property(const TrayItem& item, const std::string& name) {
  return state_->text_property(item, name);
}

Result<std::vector<std::string>> TrayHost::menu_labels(const TrayItem& item) {
  auto menu = state_->menu(item);
  if (!menu) return fail(std::move(menu).error());
  std::vector<std::string> labels;
  for (const auto& entry : menu->entries) labels.push_back(entry.label);
  return labels;
}

// Reads the menu afresh, so the id belongs to the current layout. With duplicate labels the first
// entry is clicked.
Status TrayHost::click(const TrayItem& item, const std::string& label) {
  auto menu = state_->menu(item);
  if (!menu) return fail(std::move(menu).error());
  for (const auto& entry : menu->entries) {
    if (entry.label != label) continue;
    auto done = state_->call(item, menu->path, "com.canonical.dbusmenu", "Event",
                             g_variant_new("(isvu)", entry.id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (!done) return fail(std::move(done).error());
    g_variant_unref(*done);
    return {};
  }
  return fail("no menu entry labelled {}", label);
}

}  // namespace brenk::e2e
