// The IMAP probe against Dovecot's imaps greeting, a listener that accepts and never writes and
// a closed port.

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/imap/connection_test.h"
#include "tests/support/dovecot.h"
#include "tests/support/process.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

namespace kalvo::imap {
namespace {

using ::testing::StartsWith;
using namespace std::chrono_literals;

// The read limit is short because the silent cases wait it out in full; connecting keeps a wider
// margin.
constexpr net::TimeLimits kShort{.connect = 2s, .io = 300ms};

// Built on the first call and shared by all tests, so the CA file is loaded once.
const net::TlsTrust& trust() {
  static const net::TlsTrust made =
      net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  return made;
}

// User and password are filled in only because the request has fields for them; the probe sends
// neither.
records::ConnectionTestRequest request(std::string host, int port, std::string security) {
  return {std::move(host), static_cast<std::uint16_t>(port), std::move(security), "user",
          std::string("never sent")};
}

// Uses the default limits for the TLS half, as a real server is expected to answer well within
// them. The spaces around the host show that it is trimmed before use.
TEST(ImapConnectionTest, ReadTheGreetingOverImplicitTls) {
  auto& dovecot = test_support::shared_dovecot();
  auto result = test_imap_connection(trust(), request(" localhost ", dovecot.port(), "sslTls"));
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_TRUE(result->ok);
  EXPECT_THAT(result->detail, StartsWith("IMAP conectado. * OK "));
  // Below the 8 s read limit, so the greeting arrived and the read did not just run out.
  EXPECT_LT(result->latencyMs, 8000u);

  // The same port spoken to in plain text answers nothing readable within the limit, or fails.
  auto plain = test_imap_connection(trust(), request("localhost", dovecot.port(), "none"), kShort);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_THAT(plain->detail, StartsWith("IMAP conectado. "));
}

// With no greeting to show, the detail depends on the security alone. All three rows open a plain
// connection, since none of them is exactly `sslTls`.
TEST(ImapConnectionTest, NameTheSilentSocketBySecurity) {
  const auto silent = test_support::listen_on_loopback(4, "silent listener");
  struct Case {
    std::string security;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"none", "IMAP conectado. Socket IMAP aceito."},
      {"startTls",
       "IMAP conectado. Socket IMAP aceito; STARTTLS será negociado pelo conector final."},
      // Compared exactly: a case variant is any other value.
      {"STARTTLS", "IMAP conectado. Socket IMAP aceito."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.security);
    auto result =
        test_imap_connection(trust(), request("127.0.0.1", silent.port, c.security), kShort);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->detail, c.detail);
    // The read has to wait its whole 300 ms limit before giving up, and the latency includes that
    // wait.
    EXPECT_GE(result->latencyMs, 300u);
  }
  ::close(silent.fd);
}

// Covers the failures in the order the probe meets them: host, port, connection, TLS handshake.
// The first row has both a blank host and port 0 and expects the host message, which fixes that
// order.
TEST(ImapConnectionTest, FailWithTheProbeTexts) {
  // Nothing listens on this port, so the connection is refused at once instead of running into a
  // limit.
  const int closed = test_support::free_port();
  const auto silent = test_support::listen_on_loopback(4, "silent listener");
  struct Case {
    std::string name;
    records::ConnectionTestRequest request;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      {"blank host even with port 0", request(" \t ", 0, "sslTls"), "Informe o servidor IMAP."},
      {"port 0", request("localhost", 0, "sslTls"), "Informe a porta IMAP."},
      {"closed port", request("127.0.0.1", closed, "sslTls"),
       "Falha ao conectar em 127.0.0.1:" + std::to_string(closed) +
           ": Conexão recusada pelo servidor: Connection refused"},
      // The handshake waits on a server that never answers: the connect limit ends it.
      {"TLS against a silent port", request("127.0.0.1", silent.port, "sslTls"),
       "Falha no TLS IMAP: "},
  };
  // Only the start of each message is compared, which leaves the detail after the TLS prefix open.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto result = test_imap_connection(trust(), c.request, kShort);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.error_start));
  }
  ::close(silent.fd);
}

} // namespace
} // namespace kalvo::imap
