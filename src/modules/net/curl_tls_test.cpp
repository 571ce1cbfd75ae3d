/*
 * Runs CurlHttpTransport against fake servers on this machine, with certificates from a test CA,
 * to pin down which peers it accepts and what it does with their answers. The tests choose a
 * TlsTrust, build a transport on it and send real requests, then look at both ends: the Result the
 * caller gets and the requests or connections the server counted. The server's side shows that a
 * refused peer was sent no request, which the caller's error alone could not.
 */
#include "modules/net/curl_transport.h"

#include "tests/support/environment.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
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
  // The transport applies this limit to connecting and to the whole transfer, so a stalled
  // handshake fails the test within seconds.
  request.time_limit = 5s;
  return transport.send(request);
}

TEST(CurlTls, TheTestCaLeafIsTrustedByNameAndByAddress) {
  FakeHttpServer server(test_ca().localhost);
  server.on("GET", "/gmail/v1/users/me/profile", json_answer(200, R"({"historyId":"1"})"));
  CurlHttpTransport transport(trust_test_ca());
  // Both hosts reach the same server, so its one certificate has to match the DNS name and the
  // numeric address alike.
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
  // Each row breaks one link: the first has a trusted issuer but the wrong name, the second has no
  // issuer behind it, and the third has the leaf accepted in the test above but a trust file that
  // lacks its CA.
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
    // The handshake fails before any HTTP is written, so the server must have seen no request.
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
  // Each row sets both variables, so the machine's own defaults play no part. In the second row
  // the file is readable but useless, so trust has to come from the folder. In the last row the
  // folder alone would do, yet the missing file still makes the call fail: it is an error, not a
  // source to skip.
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
    // Has to come after both variables are set, since this call is what reads them.
    const TlsTrust trust = TlsTrust::from_system();
    EXPECT_EQ(trust.ca_file(), c.file);
    EXPECT_EQ(trust.ca_dir(), c.folder);
    CurlHttpTransport transport(trust);
    auto response = get(transport, server.url("/labels"));
    // error() is asked for only on a failed result, because an unexpected success has no error to
    // print.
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
  // The expected paths depend on the machine: OpenSSL's built-in locations count only where they
  // exist, and an absent one must come out as an empty string.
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
  // Each send returns its handle to the idle list, and the next one takes it back with its
  // connection still open. The POST in the middle shows that neither a change of method nor an
  // error status costs a new handshake, and the last GET that the POST options were cleared.
  ASSERT_TRUE(get(transport, server.url("/history")).ok());
  HttpRequest token = http_post_form(server.url("/token"), {{"grant_type", "refresh_token"}});
  token.time_limit = 5s;
  auto refused = transport.send(token);
  // A 400 is an answer, not a failure: the Result is ok and the refusal shows in the status.
  ASSERT_TRUE(refused.ok()) << refused.error();
  EXPECT_EQ(refused->status, 400);
  ASSERT_TRUE(get(transport, server.url("/history")).ok());
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(server.connection_count(), 1u);
}

// Keeps the head and the largest piece it was handed.
class PieceSink : public HttpBodySink {
public:
  Result<void> begin(const HttpResponseHead& head) override {
    // Keeps the header's text unparsed; it stays nullopt when the server sends no length.
    length = head.header("Content-Length");
    return {};
  }
  Result<void> write(std::string_view piece) override {
    largest = std::max(largest, piece.size());
    bytes += piece.size();
    return {};
  }
  std::optional<std::string> length;
  std::size_t largest = 0;
  std::size_t bytes = 0;
};

TEST(CurlTls, ASinkGetsPiecesOfAtMost64KiBAndTheServersOwnLength) {
  FakeHttpServer server(test_ca().localhost);
  const std::string body(256 * 1024, 'b');
  CurlHttpTransport transport(trust_test_ca());
  struct Case {
    std::string name;
    test_support::FakeHttpAnswer answer;
    std::optional<std::string> length;
  };
  // The first two bodies are 262144 bytes sent 8 times, 2097152 in all; the chunked one declares
  // no length. "+12" is not a plain decimal number, but a streamed answer goes to the sink before
  // the transport would parse it, so the text must arrive unchanged.
  const std::vector<Case> cases = {
      {"with a Content-Length", {.body = body, .body_repeat = 8}, "2097152"},
      {"in chunks larger than a piece",
       {.body = body, .body_repeat = 8, .chunk_size = 200'000},
       std::nullopt},
      {"with a signed length",
       {.headers = {{"Content-Length", "+12"}}, .body = "0123456789ab"},
       "+12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.queue("GET", "/installer", c.answer);
    // A new sink for each row starts the counts at zero. The request holds only its address, so it
    // has to outlive send.
    PieceSink sink;
    HttpRequest request = http_get(server.url("/installer"));
    request.time_limit = 10s;
    request.body_sink = &sink;
    auto response = transport.send(request);
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(sink.bytes, c.answer.body.size() * c.answer.body_repeat);
    EXPECT_LE(sink.largest, kMaxBodyPieceBytes);
    EXPECT_EQ(sink.length, c.length);
  }
}

TEST(CurlTls, RedirectsAreFollowedOnlyToHttpsAndOnlyWhenAsked) {
  FakeHttpServer server(test_ca().localhost);
  FakeHttpServer plain;
  CurlHttpTransport transport(trust_test_ca());
  server.on("GET", "/final", json_answer(200, "{}"));
  server.on("GET", "/to-https", test_support::redirect_answer(302, server.url("/final")));
  server.on("GET", "/to-http", test_support::redirect_answer(301, plain.url("/final")));
  // The chain is hop0, hop1, hop2, final: three redirects. A limit of 3 just reaches the end, and
  // a limit of 2 stops with a protocol error.
  for (int hop = 0; hop < 3; ++hop)
    server.on(
        "GET", "/hop" + std::to_string(hop),
        test_support::redirect_answer(
            308, hop == 2 ? server.url("/final") : server.url("/hop" + std::to_string(hop + 1))));
  // This answer would make a followed downgrade succeed, so the failure expected below can come
  // only from the refusal.
  plain.on("GET", "/final", json_answer(200, "{}"));

  const auto send = [&](const std::string& path, std::size_t redirects) {
    HttpRequest request = http_get(server.url(path));
    request.time_limit = 5s;
    request.max_redirects = redirects;
    // Set for each call so that the permission for a first address is shown not to extend to
    // redirects.
    request.allow_loopback_http = true;
    return transport.send(request);
  };
  auto followed = send("/to-https", 5);
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "{}");

  // Not asked: the redirect is the answer.
  auto kept = send("/to-https", 0);
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->header("Location"), server.url("/final"));

  // Not even loopback http, which the request would allow as its first address.
  auto downgraded = send("/to-http", 5);
  ASSERT_FALSE(downgraded.ok());
  // No connection at all: the target is refused by its scheme before anything is opened.
  EXPECT_EQ(plain.connection_count(), 0u);

  EXPECT_TRUE(send("/hop0", 3).ok());
  auto too_many = send("/hop0", 2);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error_kind(), ErrorKind::protocol) << too_many.error();
}

} // namespace
} // namespace kalvo::net
