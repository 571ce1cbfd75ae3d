// A desktop notification server for tests, on the session bus of its environment. It records
// every Notify, answers GetCapabilities with the capabilities given on its command line (one
// argument each), and emits ActionInvoked and NotificationClosed when its control interface is
// asked to. It runs until it is ended.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The same text serves twice: as the bus name to own and, in kInterface, as the interface to
// dispatch on.
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// GDBus checks incoming calls against this XML before on_call runs, so the handler unpacks
// arguments without testing their types. A changed signature must be changed in the handler's
// format strings too, and for the control interface also in the client.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.kalvo.test.FakeNotifications">
    <method name="Notifications"><arg type="a(usssasa{sv}i)" direction="out"/></method>
    <method name="InvokeAction"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <method name="Close"><arg type="u" direction="in"/><arg type="u" direction="in"/></method>
  </interface>
</node>
)xml";

// The state shared by both interfaces, handed to on_call as a plain pointer; it lives in main's
// frame. Calls are dispatched from the one main loop, so no lock is needed. The list holds a
// strong reference to each record and is only ever appended to.
struct Server {
  std::vector<std::string> capabilities;
  // Each Notify as (id, app name, summary, body, actions, hints, timeout).
  std::vector<GVariant*> notifications;
  // Starts at 1 because 0 in Notify's replaces argument means "a new notification".
  guint32 next_id = 1;
};

// Broadcasts, as the destination is null, and consumes the floating `arguments`. A failure is only
// logged, so the caller still answers its own invocation.
void emit(GDBusConnection* connection, const char* signal, GVariant* arguments) {
  GError* error = nullptr;
  if (!g_dbus_connection_emit_signal(connection, nullptr, kPath, kInterface, signal, arguments,
                                     &error)) {
    std::fprintf(stderr, "emit %s: %s\n", signal, error->message);
    g_error_free(error);
  }
}

// Handles both interfaces. Each path must answer the invocation exactly once, because returning a
// value also gives up the invocation object. The last branch of each chain needs no name test: the
// XML leaves a single method for it.
void on_call(GDBusConnection* connection, const char*, const char*, const char* interface,
             const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
             gpointer data) {
  auto* server = static_cast<Server*>(data);
  const std::string name = method;
  if (g_strcmp0(interface, kInterface) == 0) {
    if (name == "GetCapabilities") {
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const auto& cap : server->capabilities)
        g_variant_builder_add(&caps, "s", cap.c_str());
      // Building the value from the builder also ends the builder, so it needs no clearing.
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
    } else if (name == "Notify") {
      const char *app_name, *icon, *summary, *body;
      guint32 replaces = 0;
      gint32 timeout = 0;
      GVariant *actions, *hints;
      // "&s" borrows strings from `parameters`, while "@as" and "@a{sv}" hand out new references
      // that are released below. The icon is read but not recorded.
      g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app_name, &replaces, &icon, &summary,
                    &body, &actions, &hints, &timeout);
      // With next_id at 1, a call with replaces 0 gets id 1 and moves next_id to 2. A following
      // call with replaces 1 keeps id 1, leaves next_id at 2 and is recorded as a second entry.
      const guint32 id = replaces != 0 ? replaces : server->next_id++;
      // Sinking the floating value makes the list its owner. Recording comes before the reply, so
      // a sender whose Notify has returned can already find it in the list.
      server->notifications.push_back(g_variant_ref_sink(
          g_variant_new("(usss@as@a{sv}i)", id, app_name, summary, body, actions, hints, timeout)));
      g_variant_unref(actions);
      g_variant_unref(hints);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      // Sent for whatever id is given, recorded or not. The reason is fixed at 3, the protocol's
      // code for a close requested through this method.
      emit(connection, "NotificationClosed", g_variant_new("(uu)", id, 3u));
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "kalvo-fake", "Kalvo tests", "1.0", "1.2"));
    }
    return;
  }
  // Only two interfaces are registered, so what gets here belongs to the control interface.
  if (name == "Notifications") {
    GVariantBuilder all;
    g_variant_builder_init(&all, G_VARIANT_TYPE("a(usssasa{sv}i)"));
    // The builder takes its own reference to each record, so the list stays intact for the next
    // query; the order is that of arrival.
    for (GVariant* notification : server->notifications)
      g_variant_builder_add_value(&all, notification);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(usssasa{sv}i))", &all));
  } else if (name == "InvokeAction") {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(parameters, "(u&s)", &id, &action);
    // The id and action are passed on without a look at the records, so a test can also send ones
    // that were never notified. The signal precedes the reply.
    emit(connection, "ActionInvoked", g_variant_new("(us)", id, action));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  } else {
    guint32 id = 0, reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    emit(connection, "NotificationClosed", g_variant_new("(uu)", id, reason));
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

} // namespace

int main(int argc, char** argv) {
  Server server;
  for (int i = 1; i < argc; ++i)
    server.capabilities.emplace_back(argv[i]);

  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // This is GIO's shared bus connection, which by default ends the process when the bus goes away.
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!connection) {
    std::fprintf(stderr, "no session bus: %s\n", error->message);
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Both interfaces sit on one path with the same Server, which is how the control side sees what
  // Notify recorded.
  for (int i = 0; node->interfaces[i] != nullptr; ++i) {
    if (!g_dbus_connection_register_object(connection, kPath, node->interfaces[i], &vtable, &server,
                                           nullptr, &error)) {
      std::fprintf(stderr, "register: %s\n", error->message);
      return 1;
    }
  }
  // The name last, so that whoever sees it owned finds the object in place.
  GVariant* owned = g_dbus_connection_call_sync(
      connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "RequestName: %s\n", error->message);
    return 1;
  }
  guint32 reply = 0;
  g_variant_get(owned, "(u)", &reply);
  g_variant_unref(owned);
  // A completed call is not yet ownership: a name held by someone else also gives a normal reply,
  // with another code. Exiting lets the parent's wait notice the dead child.
  if (reply != 1 /* PRIMARY_OWNER */) {
    std::fprintf(stderr, "%s is taken on this bus\n", kName);
    return 1;
  }
  // Incoming method calls are dispatched by this loop; one that arrives just after the name is
  // acquired waits until it runs.
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
