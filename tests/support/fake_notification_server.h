#pragma once

// The desktop's notification server for tests: a process of its own on the session bus of
// DBUS_SESSION_BUS_ADDRESS (a private bus the test was started on), which records what it is
// sent and emits the desktop's signals when told.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

typedef struct _GDBusConnection GDBusConnection;

namespace kalvo::test_support {

// One Notify call as the server received it.
struct ReceivedNotification {
  std::uint32_t id = 0;
  std::string app_name;
  std::string summary;
  std::string body;
  std::vector<std::string> actions; // key, label, key, label, ...
  // Text hints by their value; any other hint in GVariant's text form.
  std::map<std::string, std::string> hints;
  std::int32_t expire_timeout = 0;
};

class FakeNotificationServer {
public:
  // Starts the server, which answers GetCapabilities with `capabilities`, and waits until it owns
  // its name; writes its output to `log`.
  FakeNotificationServer(const std::vector<std::string>& capabilities,
                         const std::filesystem::path& log);
  // Ends the server and waits until its name is free again.
  ~FakeNotificationServer();
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<ReceivedNotification> notifications();
  // Waits until `count` notifications arrived, at most `timeout`; answers those there are.
  std::vector<ReceivedNotification> wait_for(std::size_t count, std::chrono::milliseconds timeout);
  // The user pressed `action` ("default": the body) of notification `id`.
  void invoke_action(std::uint32_t id, std::string_view action);
  // Notification `id` went away (2: dismissed by the user).
  void close(std::uint32_t id, std::uint32_t reason = 2);

private:
  struct ConnectionUnref {
    void operator()(GDBusConnection* connection) const;
  };
  bool name_owned();
  void call(const char* method, void* parameters);

  std::unique_ptr<GDBusConnection, ConnectionUnref> connection_;
  std::unique_ptr<ChildProcess> process_;
};

} // namespace kalvo::test_support
