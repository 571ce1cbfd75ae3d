// The mail peers of the browser tests, started from the C++ fixtures so both suites share one
// setup: Dovecot, aiosmtpd, the fake Google server, the fake update server (both over the test
// CA) and, with --notifications and a session bus, the fake notification server (one per bus).
// Prints one JSON line with
// the addresses, the test CA and the peers' throwaway logins, then serves lines on standard input:
// "stop NAME" stops one peer (answered "stopped NAME"); "press ACTION" presses a button ("default":
// the body) of the last notification received (answered "pressed ACTION", or "pressed none");
// "deliveries" answers "deliveries " and a JSON array of the messages aiosmtpd took so far
// ({"mailFrom", "rcptTo", "data"}); "manifest MODE" makes the update server answer its manifest
// as MODE says ("newer": 0.1.45, "required": 0.1.45 with it as the minimum supported version,
// "error": HTTP 500, "garbage": a text that is no JSON; answered "manifest MODE");
// "notifications" answers one JSON line with the notifications received so far; the end of input
// stops them all. The line of addresses also names the session bus the notification server is on
// ("bus"). The IMAP and SMTP logins share one password, as an account's one secret serves both
// servers.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "tests/support/aiosmtpd.h"
#include "tests/support/dovecot.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/fake_notification_server.h"
#include "tests/support/fake_update_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

namespace {

using namespace kalvo::test_support;

// A JSON string: quotes, backslashes and control characters escaped, other bytes as they are
// (UTF-8 text, or the tests' ASCII messages).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string deliveries_json(const Aiosmtpd* smtp) {
  std::string out = "[";
  if (smtp) {
    for (const SmtpDelivery& delivery : smtp->deliveries()) {
      if (out.size() > 1)
        out += ',';
      out += "{\"mailFrom\":" + quoted(delivery.mail_from) + ",\"rcptTo\":[";
      for (std::size_t i = 0; i < delivery.rcpt_to.size(); ++i)
        out += (i ? "," : "") + quoted(delivery.rcpt_to[i]);
      out += "],\"data\":" + quoted(delivery.data) + "}";
    }
  }
  return out + "]";
}

std::string notifications_json(const std::vector<ReceivedNotification>& received) {
  std::string out = "[";
  for (const auto& notification : received) {
    if (out.size() > 1)
      out += ",";
    out += "{\"id\":" + std::to_string(notification.id) +
           ",\"summary\":" + quoted(notification.summary) +
           ",\"body\":" + quoted(notification.body) + ",\"actions\":[";
    for (std::size_t i = 0; i < notification.actions.size(); ++i)
      out += (i ? "," : "") + quoted(notification.actions[i]);
    out += "]}";
  }
  return out + "]";
}

// The manifest answers of "manifest MODE"; false for an unknown mode.
bool serve_manifest(FakeUpdateServer& updates, const std::string& mode) {
  const FakeRelease release;
  if (mode == "newer") {
    updates.publish(release);
  } else if (mode == "required") {
    updates.serve_installer(release.path, release.installer);
    updates.serve_manifest(manifest_json(ManifestFields{
        .latest_version = release.version,
        .download_url = updates.url(release.path),
        .sha256 = release.installer.sha256_hex(),
        .size_bytes = release.installer.size(),
        .minimum_supported_version = release.version,
        .release_notes = "Correções de segurança.",
    }));
  } else if (mode == "error") {
    updates.serve_manifest(json_answer(500, R"({"error":"indisponível"})"));
  } else if (mode == "garbage") {
    updates.serve_manifest(FakeHttpAnswer{.status = 200, .body = "<html>não é JSON"});
  } else {
    return false;
  }
  return true;
}

int run(bool with_notifications) {
  TempDir logs;
  const TestCa& ca = test_ca();
  auto dovecot = std::make_unique<Dovecot>();
  const DovecotUser user = dovecot->add_user("s3nha-imap");
  auto smtp = std::make_unique<Aiosmtpd>(user.password);
  // The Gmail calls of an account test: the profile and the label list, whatever the token.
  auto google = std::make_unique<FakeHttpServer>();
  google->on("GET", "/gmail/v1/users/me/profile",
             json_answer(200, R"({"emailAddress":"ana@example.test","messagesTotal":3,)"
                              R"("threadsTotal":2,"historyId":"7"})"));
  google->on("GET", "/gmail/v1/users/me/labels",
             json_answer(200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},)"
                              R"({"id":"Label_1","name":"Projetos","type":"user"}]})"));
  // The code exchange of a sign-in the test host's browser completes.
  google->on("POST", "/token",
             json_answer(
                 200,
                 R"({"access_token":"access-1","refresh_token":"refresh-1",)"
                 R"("expires_in":3599,"scope":"https://mail.google.com/","token_type":"Bearer"})"));
  auto updates = std::make_unique<FakeUpdateServer>();
  updates->publish(FakeRelease{});
  std::unique_ptr<FakeNotificationServer> notifications;
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (with_notifications && bus && *bus)
    notifications = std::make_unique<FakeNotificationServer>(
        std::vector<std::string>{"body", "actions"}, logs.path() / "notifications.log");

  std::printf("{\"ca\":%s,\"imapPort\":%d,\"imapUser\":%s,\"imapPassword\":%s,"
              "\"smtpPort\":%d,\"smtpUser\":%s,\"smtpPassword\":%s,\"google\":%s,"
              "\"manifestUrl\":%s,\"notifications\":%s,\"bus\":%s}\n",
              quoted(ca.ca_certificate.string()).c_str(), dovecot->port(),
              quoted(user.name).c_str(), quoted(user.password).c_str(), smtp->implicit_port(),
              quoted(Aiosmtpd::kUser).c_str(), quoted(smtp->password()).c_str(),
              quoted(google->url("")).c_str(), quoted(updates->manifest_url()).c_str(),
              notifications ? "true" : "false", quoted(bus ? bus : "").c_str());
  std::fflush(stdout);

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "deliveries") {
      std::printf("deliveries %s\n", deliveries_json(smtp.get()).c_str());
      std::fflush(stdout);
      continue;
    }
    if (line.starts_with("press ")) {
      const std::string action = line.substr(6);
      auto received =
          notifications ? notifications->notifications() : std::vector<ReceivedNotification>{};
      if (!received.empty())
        notifications->invoke_action(received.back().id, action);
      std::printf("pressed %s\n", received.empty() ? "none" : action.c_str());
      std::fflush(stdout);
      continue;
    }
    if (line.starts_with("manifest ")) {
      const std::string mode = line.substr(9);
      if (updates && serve_manifest(*updates, mode))
        std::printf("manifest %s\n", mode.c_str());
      else
        std::printf("manifest none\n");
      std::fflush(stdout);
      continue;
    }
    if (line == "notifications") {
      std::printf("%s\n", notifications_json(notifications ? notifications->notifications()
                                                           : std::vector<ReceivedNotification>{})
                              .c_str());
      std::fflush(stdout);
      continue;
    }
    if (line == "stop imap")
      dovecot.reset();
    else if (line == "stop smtp")
      smtp.reset();
    else if (line == "stop google")
      google.reset();
    else if (line == "stop updates")
      updates.reset();
    else if (line == "stop notifications")
      notifications.reset();
    else
      continue;
    std::printf("stopped %s\n", line.substr(5).c_str());
    std::fflush(stdout);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  try {
    return run(argc > 1 && std::string(argv[1]) == "--notifications");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kalvo_test_peers: %s\n", error.what());
    return 1;
  }
}
