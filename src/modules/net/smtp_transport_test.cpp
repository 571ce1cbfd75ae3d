// The SMTP transport's own guards and limits: nothing that could change a command is sent, and a
// server that stalls or answers garbage ends the send with libcurl's text within the limits.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/net/smtp_transport.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;

SmtpSendRequest request(int port) {
  SmtpSendRequest r;
  r.host = "127.0.0.1";
  r.port = static_cast<std::uint16_t>(port);
  r.user = "ana@example.org";
  r.secret = "segredo";
  r.envelope_from = "ana@example.org";
  r.envelope_to = {"bia@example.org"};
  r.message = "Subject: x\r\n\r\ncorpo\r\n";
  r.limits = {.connect = 2000ms, .response = 1s};
  return r;
}

TlsTrust trust() {
  return TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
}

TEST(SmtpTransport, RefuseWhatCouldChangeACommandBeforeConnecting) {
  // Nothing listens there: a refusal before connecting is the only way these can fail quickly.
  struct Case {
    std::string name;
    void (*change)(SmtpSendRequest&);
  };
  const std::vector<Case> cases = {
      {"line break in the sender", [](SmtpSendRequest& r) { r.envelope_from = "a@b.c\r\nRSET"; }},
      {"angle bracket in a recipient",
       [](SmtpSendRequest& r) { r.envelope_to = {"a@b.c> NOTIFY=NEVER"}; }},
      {"NUL in a recipient",
       [](SmtpSendRequest& r) { r.envelope_to = {std::string("a@b.c\0x", 7)}; }},
      {"no recipient", [](SmtpSendRequest& r) { r.envelope_to.clear(); }},
      {"a path in the host", [](SmtpSendRequest& r) { r.host = "evil.example/other"; }},
      {"a user in the host", [](SmtpSendRequest& r) { r.host = "user@evil.example"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpSendRequest r = request(1);
    c.change(r);
    auto sent = send_smtp_mail(trust(), r);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error_kind(), ErrorKind::invalid_input);
    EXPECT_THAT(sent.error(), ::testing::Not(::testing::HasSubstr("segredo")));
  }
}

TEST(SmtpTransport, EndAStalledOrGarbledConversationWithinTheLimits) {
  const auto listener = test_support::listen_on_loopback(4, "smtp stall");
  // The first connection hears garbage, the second nothing at all.
  std::thread server([fd = listener.fd] {
    const int garbled = ::accept(fd, nullptr, nullptr);
    const std::string garbage = "HTTP/1.1 200 OK\r\n\r\n";
    (void)::send(garbled, garbage.data(), garbage.size(), MSG_NOSIGNAL);
    const int silent = ::accept(fd, nullptr, nullptr);
    char byte;
    // Held open until the client gives up.
    (void)::recv(silent, &byte, 1, 0);
    ::close(silent);
    ::close(garbled);
  });
  // libcurl waits for a reply it can read past garbage: both end at the response limit.
  for (int connection = 0; connection < 2; ++connection) {
    const auto start = std::chrono::steady_clock::now();
    auto sent = send_smtp_mail(trust(), request(listener.port));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error_kind(), ErrorKind::timed_out) << sent.error();
    EXPECT_FALSE(sent.error().empty());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  server.join();
  ::close(listener.fd);
}

TEST(SmtpTransport, AServersRefusalSaysSoFirstInPortuguese) {
  const auto listener = test_support::listen_on_loopback(1, "smtp refusal");
  std::thread server([fd = listener.fd] {
    const int connection = ::accept(fd, nullptr, nullptr);
    const std::string refusal = "554 5.7.1 sem servico para voce\r\n";
    (void)::send(connection, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    char byte;
    (void)::recv(connection, &byte, 1, 0);
    ::close(connection);
  });
  auto sent = send_smtp_mail(trust(), request(listener.port));
  ASSERT_FALSE(sent.ok());
  EXPECT_TRUE(sent.error().starts_with("O servidor recusou o pedido: ")) << sent.error();
  EXPECT_NE(sent.error().find("554 5.7.1 sem servico para voce"), std::string::npos)
      << sent.error();
  server.join();
  ::close(listener.fd);
}

} // namespace
} // namespace kalvo::net
