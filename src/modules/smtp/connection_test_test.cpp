// The SMTP probe against aiosmtpd (a one-line greeting, a multi-line EHLO answer, implicit TLS),
// a listener that accepts and never writes, a closed port and a name that cannot resolve.

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/smtp/connection_test.h"
#include "tests/support/aiosmtpd.h"
#include "tests/support/process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

namespace kalvo::smtp {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

const net::TlsTrust& trust() {
  static const net::TlsTrust made =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  return made;
}

records::ConnectionTestRequest request(std::string host, int port, std::string security) {
  return {std::move(host), static_cast<std::uint16_t>(port), std::move(security), "user",
          std::string("never sent")};
}

// Accepts through its backlog and never writes.
struct SilentListener {
  test_support::LoopbackListener socket = test_support::listen_on_loopback(4, "silent listener");
  ~SilentListener() { ::close(socket.fd); }
};

constexpr net::TimeLimits kShort{.connect = 2s, .io = 300ms};

TEST(SmtpConnectionTest, ReportWhatTheServerSaid) {
  test_support::Aiosmtpd server;
  const std::string greeting = "220 aiosmtpd.test Python SMTP";
  struct Case {
    std::string name;
    int port;
    std::string security;
    std::string detail_pattern;
  };
  const std::vector<Case> cases = {
      {"plain greeting", server.plain_port(), "none",
       "SMTP conectado\\. 220 aiosmtpd\\.test Python SMTP [0-9.]+"},
      // The EHLO answer is the whole first read (aiosmtpd writes its lines one by one, so the
      // read may hold fewer than all), trimmed, its inner line breaks kept.
      {"startTls sends one EHLO", server.starttls_port(), "startTls",
       "SMTP conectado\\. 220 aiosmtpd\\.test Python SMTP [0-9.]+ 250-aiosmtpd\\.test"
       "(\r\n250[- ][A-Z0-9 ]+)*"},
      {"a case variant of startTls is plain, without EHLO", server.starttls_port(), "StartTLS",
       "SMTP conectado\\. 220 aiosmtpd\\.test Python SMTP [0-9.]+"},
      {"implicit TLS", server.implicit_port(), "sslTls",
       "SMTP conectado\\. 220 aiosmtpd\\.test Python SMTP [0-9.]+"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = test_smtp_connection(trust(), request("  localhost ", c.port, c.security));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->ok);
    EXPECT_TRUE(std::regex_match(result->detail, std::regex(c.detail_pattern)))
        << ::testing::PrintToString(result->detail);
    EXPECT_LT(result->latencyMs, 8000u);
  }
}

TEST(SmtpConnectionTest, FailWithTheProbeTexts) {
  test_support::Aiosmtpd server;
  const int closed = test_support::free_port();
  struct Case {
    std::string name;
    records::ConnectionTestRequest request;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"blank host even with port 0", request("   ", 0, "none"), "Informe o servidor SMTP."},
      {"port 0", request("localhost", 0, "none"), "Informe a porta SMTP."},
      {"closed port", request("127.0.0.1", closed, "none"),
       "Falha ao conectar em 127.0.0.1:" + std::to_string(closed) +
           ": Conexão recusada pelo servidor: Connection refused"},
      {"TLS against a plain port", request("localhost", server.plain_port(), "sslTls"),
       "Falha no TLS SMTP: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = test_smtp_connection(trust(), c.request, kShort);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.error_start));
  }
  // The resolver's own text, without a prefix of ours.
  auto unresolved = test_smtp_connection(trust(), request("nada.invalid", 25, "none"), kShort);
  ASSERT_FALSE(unresolved.ok());
  EXPECT_THAT(unresolved.error(), ::testing::Not(HasSubstr("SMTP")));
  EXPECT_FALSE(unresolved.error().empty());
}

// The exact EHLO line goes out, and a multi-line answer read at once keeps its inner breaks.
TEST(SmtpConnectionTest, SendOneEhloAndReportTheWholeFirstReadOfItsAnswer) {
  const auto listener = test_support::listen_on_loopback(1, "ehlo server");
  std::string received;
  std::thread server([&, fd = listener.fd] {
    const int client = ::accept(fd, nullptr, nullptr);
    const std::string greeting = "220 mail.example.test ESMTP\r\n";
    (void)::send(client, greeting.data(), greeting.size(), MSG_NOSIGNAL);
    char buffer[256];
    while (received.find("\r\n") == std::string::npos) {
      const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0)
        break;
      received.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string answer = "250-mail.example.test\r\n250-STARTTLS\r\n250 SIZE 1000\r\n\r\n";
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    // Waits for the probe to close without a command of its own.
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(client);
  });
  auto result =
      test_smtp_connection(trust(), request("127.0.0.1", listener.port, "startTls"), kShort);
  server.join();
  ::close(listener.fd);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(received, "EHLO kalvo.localdomain\r\n");
  EXPECT_EQ(result->detail, "SMTP conectado. 220 mail.example.test ESMTP "
                            "250-mail.example.test\r\n250-STARTTLS\r\n250 SIZE 1000");
}

// A server that accepts and stays silent is no failure: the read limit ends the wait.
TEST(SmtpConnectionTest, ReportAnAcceptedSocketWhenTheServerStaysSilent) {
  SilentListener silent;
  const auto started = std::chrono::steady_clock::now();
  auto plain =
      test_smtp_connection(trust(), request("127.0.0.1", silent.socket.port, "none"), kShort);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain->detail, "SMTP conectado. Socket SMTP aceito.");
  EXPECT_GE(plain->latencyMs, 300u);
  auto starttls =
      test_smtp_connection(trust(), request("127.0.0.1", silent.socket.port, "startTls"), kShort);
  ASSERT_TRUE(starttls.ok()) << starttls.error();
  EXPECT_EQ(starttls->detail, "SMTP conectado. Socket SMTP aceito. ");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

} // namespace
} // namespace kalvo::smtp
