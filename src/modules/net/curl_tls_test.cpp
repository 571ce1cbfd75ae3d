#include "modules/net/curl_transport.h"

#include "tests/support/environment.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;
using test_support::EnvironmentGuard;
using test_support::FakeHttpServer;
using test_support::json_answer;
using test_support::test_ca;

TlsTrust trust_test_ca() {
  return TlsTrust::from_ca_file(test_ca().ca_certificate.string());
}

Result<HttpResponse> get(HttpTransport& transport, const std::string& url) {
  HttpRequest request = http_get(url);
  request.time_limit = 5s;
  return transport.send(request);
}

TEST(CurlTls, TheTestCaLeafIsTrustedByNameAndByAddress) {
  FakeHttpServer server(test_ca().localhost);
  server.on("GET", "/gmail/v1/users/me/profile", json_answer(200, R"({"historyId":"1"})"));
  CurlHttpTransport transport(trust_test_ca());
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    auto response = get(transport, "https://" + host + ":" + std::to_string(server.port()) +
                                       "/gmail/v1/users/me/profile");
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"historyId":"1"})");
  }
}

TEST(CurlTls, PeersThatCannotProveTheirNameAreRefused) {
  struct Case {
    std::string name;
    test_support::TestCertificate certificate;
    TlsTrust trust;
  };
  const std::vector<Case> cases = {
      {"leaf for another name", test_ca().wrong_name, trust_test_ca()},
      {"self-signed leaf", test_ca().self_signed, trust_test_ca()},
      {"leaf of a CA nobody trusts", test_ca().localhost,
       TlsTrust::from_ca_file(test_ca().self_signed.certificate.string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeHttpServer server(c.certificate);
    server.on("GET", "/token", json_answer(200, "{}"));
    CurlHttpTransport transport(c.trust);
    auto response = get(transport, server.url("/token"));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error_kind(), ErrorKind::tls) << response.error();
    EXPECT_FALSE(response.error().empty());
    EXPECT_TRUE(server.requests().empty());
  }
}

TEST(CurlTls, TheSystemTrustFollowsTheOpenSslVariables) {
  test_support::TempDir empty;
  const std::string ca_file = test_ca().ca_certificate.string();
  const std::string ca_folder = test_ca().ca_folder.string();
  // A readable bundle that holds nothing of use here.
  const std::string unrelated = test_ca().self_signed.certificate.string();
  struct Case {
    std::string name;
    std::string file;
    std::string folder;
    bool trusted;
  };
  const std::vector<Case> cases = {
      {"SSL_CERT_FILE names the test CA", ca_file, empty.path().string(), true},
      {"SSL_CERT_DIR holds the test CA", unrelated, ca_folder, true},
      {"both elsewhere", unrelated, empty.path().string(), false},
      {"SSL_CERT_FILE names a missing file", empty.file("missing.pem"), ca_folder, false},
  };
  FakeHttpServer server(test_ca().localhost);
  server.on("GET", "/labels", json_answer(200, "{}"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EnvironmentGuard environment;
    environment.set("SSL_CERT_FILE", c.file);
    environment.set("SSL_CERT_DIR", c.folder);
    const TlsTrust trust = TlsTrust::from_system();
    EXPECT_EQ(trust.ca_file(), c.file);
    EXPECT_EQ(trust.ca_dir(), c.folder);
    CurlHttpTransport transport(trust);
    auto response = get(transport, server.url("/labels"));
    EXPECT_EQ(response.ok(), c.trusted) << (response.ok() ? "" : response.error());
    if (!response.ok()) {
      EXPECT_EQ(response.error_kind(), ErrorKind::tls) << response.error();
    }
  }
}

TEST(CurlTls, WithoutTheVariablesTheSystemDefaultsCount) {
  EnvironmentGuard environment;
  environment.unset("SSL_CERT_FILE");
  environment.unset("SSL_CERT_DIR");
  const TlsTrust trust = TlsTrust::from_system();
  const bool has_file = std::filesystem::is_regular_file(X509_get_default_cert_file());
  const bool has_folder = std::filesystem::is_directory(X509_get_default_cert_dir());
  EXPECT_EQ(trust.ca_file(), has_file ? X509_get_default_cert_file() : "");
  EXPECT_EQ(trust.ca_dir(), has_folder ? X509_get_default_cert_dir() : "");

  // The system's roots do not hold the test CA.
  FakeHttpServer server(test_ca().localhost);
  server.on("GET", "/labels", json_answer(200, "{}"));
  CurlHttpTransport transport(trust);
  auto response = get(transport, server.url("/labels"));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error_kind(), ErrorKind::tls) << response.error();
}

TEST(CurlTls, ARunOfCallsReusesOneTlsConnection) {
  FakeHttpServer server(test_ca().localhost);
  server.on("GET", "/history", json_answer(200, "{}"));
  server.on("POST", "/token", json_answer(400, R"({"error":"invalid_grant"})"));
  CurlHttpTransport transport(trust_test_ca());
  ASSERT_TRUE(get(transport, server.url("/history")).ok());
  HttpRequest token = http_post_form(server.url("/token"), {{"grant_type", "refresh_token"}});
  token.time_limit = 5s;
  auto refused = transport.send(token);
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->status, 400);
  ASSERT_TRUE(get(transport, server.url("/history")).ok());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connection_count(), 1u);
}

} // namespace
} // namespace kalvo::net
