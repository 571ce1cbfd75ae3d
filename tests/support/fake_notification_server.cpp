/*
 * Starts the fake notification server as a child process and steers it over D-Bus through a
 * private connection. The constructor refuses a bus whose notification name is taken, spawns the
 * child, then polls name ownership until it is ready. Afterwards the tests read back what was
 * recorded, or have signals emitted, by synchronous calls on the control interface. The connection
 * has to outlive the child, because shutdown uses it to watch the name being released.
 */
#include "tests/support/fake_notification_server.h"

#include <gio/gio.h>

#include <stdexcept>

#include "tests/support/wait.h"

#ifndef KALVO_FAKE_NOTIFICATION_SERVER
#error "KALVO_FAKE_NOTIFICATION_SERVER must name the server's executable"
#endif

namespace kalvo::test_support {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControl = "org.kalvo.test.FakeNotifications";

// Takes ownership of the error and frees it, so the caller's pointer dangles afterwards and must
// not be read again. A null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

} // namespace

void FakeNotificationServer::ConnectionUnref::operator()(GDBusConnection* connection) const {
  // Closing explicitly ends the bus connection here even if something else still holds a
  // reference.
  g_dbus_connection_close_sync(connection, nullptr, nullptr);
  g_object_unref(connection);
}

FakeNotificationServer::FakeNotificationServer(const std::vector<std::string>& capabilities,
                                               const std::filesystem::path& log) {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address)
    throw std::runtime_error("no session bus: " + take_error(error));
  const std::string bus = address;
  g_free(address);
  // A connection of our own, not the process's shared one that the code under test uses.
  connection_.reset(g_dbus_connection_new_for_address_sync(
      bus.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection_)
    throw std::runtime_error("cannot reach the session bus: " + take_error(error));
  // Checked before the spawn: a foreign owner would otherwise satisfy the readiness wait below and
  // pass for our child.
  if (name_owned())
    throw std::runtime_error("another notification server is on the test's bus");

  std::vector<std::string> argv{KALVO_FAKE_NOTIFICATION_SERVER};
  argv.insert(argv.end(), capabilities.begin(), capabilities.end());
  // The child gets the same address this connection uses, so both sides meet on one bus.
  process_ = std::make_unique<ChildProcess>(
      argv, std::map<std::string, std::string>{{"DBUS_SESSION_BUS_ADDRESS", bus}}, log);
  // A child that exits ends the wait early instead of using up the limit; the second name_owned()
  // then tells that case from success.
  if (!eventually(kWaitLimit, [&] { return name_owned() || !process_->running(); }) || !name_owned())
    throw std::runtime_error("the notification server did not start; see " + log.string());
}

FakeNotificationServer::~FakeNotificationServer() {
  // The child goes first while connection_ is still open, since name_owned() needs it for the wait
  // that follows.
  process_.reset();
  eventually(kWaitLimit, [&] { return !name_owned(); });
}

// A failed call counts as "not owned", so a lost bus also lets the destructor's wait finish.
bool FakeNotificationServer::name_owned() {
  GVariant* reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!reply)
    return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Consumes the floating GVariant in `parameters`; it is a void* because the header declares no
// GVariant. The reply's content is dropped, and a D-Bus error becomes an exception that starts
// with the method name.
void FakeNotificationServer::call(const char* method, void* parameters) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.Notifications", kPath, kControl, method,
      static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply)
    throw std::runtime_error(std::string(method) + ": " + take_error(error));
  g_variant_unref(reply);
}

std::vector<ReceivedNotification> FakeNotificationServer::notifications() {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_.get(), "org.freedesktop.Notifications", kPath, kControl, "Notifications", nullptr,
      G_VARIANT_TYPE("(a(usssasa{sv}i))"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply)
    throw std::runtime_error("Notifications: " + take_error(error));
  std::vector<ReceivedNotification> out;
  GVariantIter* all = nullptr;
  g_variant_get(reply, "(a(usssasa{sv}i))", &all);
  guint32 id = 0;
  const char *app_name, *summary, *body;
  GVariantIter *actions, *hints;
  gint32 timeout = 0;
  // The strings are borrowed from the reply and the iterators are freed by the next step, so
  // everything is copied within the pass and nothing is unreferenced by hand.
  while (g_variant_iter_loop(all, "(u&s&s&sasa{sv}i)", &id, &app_name, &summary, &body, &actions,
                             &hints, &timeout)) {
    ReceivedNotification notification{id, app_name, summary, body, {}, {}, timeout};
    const char* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action))
      notification.actions.emplace_back(action);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        notification.hints[key] = g_variant_get_string(value, nullptr);
      } else {
        // Prints with type annotations, so a uint32 hint of 7 is stored as "uint32 7".
        char* text = g_variant_print(value, TRUE);
        notification.hints[key] = text;
        g_free(text);
      }
    }
    out.push_back(std::move(notification));
  }
  g_variant_iter_free(all);
  g_variant_unref(reply);
  return out;
}

std::vector<ReceivedNotification>
FakeNotificationServer::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  std::vector<ReceivedNotification> got;
  // Each poll fetches the whole list again. On timeout the last, shorter list is returned without
  // an exception, so callers check the size.
  eventually(timeout, [&] {
    got = notifications();
    return got.size() >= count;
  });
  return got;
}

// The server emits the signal before it replies, so the signal has been issued when this returns.
// The copy supplies the terminating null that a string_view lacks.
void FakeNotificationServer::invoke_action(std::uint32_t id, std::string_view action) {
  call("InvokeAction", g_variant_new("(us)", id, std::string(action).c_str()));
}

void FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
  call("Close", g_variant_new("(uu)", id, reason));
}

} // namespace kalvo::test_support
