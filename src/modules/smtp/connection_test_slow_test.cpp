// The SMTP probe's real read limit: a server that accepts and never writes holds it 8 s.

#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/smtp/connection_test.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

namespace kalvo::smtp {
namespace {

TEST(SmtpConnectionTestSlow, WaitTheRealEightSecondsForASilentServer) {
  const auto silent = test_support::listen_on_loopback(4, "silent listener");
  const auto trust = net::TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string());
  auto result = test_smtp_connection(
      trust, {"127.0.0.1", static_cast<std::uint16_t>(silent.port), "none", "", std::nullopt});
  ::close(silent.fd);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->detail, "SMTP conectado. Socket SMTP aceito.");
  EXPECT_GE(result->latencyMs, 8000u);
  EXPECT_LT(result->latencyMs, 9500u);
}

} // namespace
} // namespace kalvo::smtp
