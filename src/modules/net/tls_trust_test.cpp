/*
 * Checks, over live connections to local test servers, that a shared set of roots gives the right
 * verdict on each certificate, both under several threads and after the CA file is replaced
 * beneath existing clients. Both tests drive two paths side by side, a TLS line client and a
 * libcurl transport made from the same trust. The helpers make one connection each and hand back
 * its Result, which the tests compare with the expected verdict. HTTP answers close their
 * connection, since a reused one would skip the handshake being tested.
 */
#include "modules/net/tls_trust.h"

#include "modules/net/curl_transport.h"
#include "modules/net/tls_stream.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/scripted_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpServer;
using test_support::ScriptedServer;
using test_support::test_ca;

constexpr TimeLimits kQuickTrust{5s, 5s};

// A new connection for every request, so each one verifies the peer again.
test_support::FakeHttpAnswer closing_answer() {
  test_support::FakeHttpAnswer answer = test_support::json_answer(200, "{}");
  answer.close = true;
  return answer;
}

// One TLS line connection through `client` to a server presenting `certificate`.
Result<void> line_connection(const TlsClient& client,
                             const test_support::TestCertificate& certificate) {
  // The greeting is not read here: the outcome is that of connecting alone, whose error KALVO_TRY
  // passes to the caller. The server lives for this one call.
  ScriptedServer server(certificate, test_support::script({"S: hello"}));
  KALVO_TRY(TlsStream stream,
            client.connect("localhost", static_cast<std::uint16_t>(server.port()), kQuickTrust));
  stream.close();
  return {};
}

Result<void> http_connection(CurlHttpTransport& transport, const FakeHttpServer& server) {
  HttpRequest request = http_get(server.url("/roots"));
  request.time_limit = 5s;
  KALVO_TRY(const HttpResponse response, transport.send(request));
  // Reported as a protocol error, so the threaded test, which accepts only kind tls as a refusal,
  // does not take a wrong status for a rejected certificate.
  if (response.status != 200)
    return fail(ErrorKind::protocol, "unexpected status");
  return {};
}

// Replaces the file the way package managers do: a new file renamed over the old one.
void replace_file(const std::string& path, const std::filesystem::path& with) {
  // The copy is made under a sibling name, so the rename stays in one folder and readers find
  // either the old file or the new one whole. The old file still exists during the copy, so the
  // new one has a different inode and the trust's stamp changes even if size and time agree.
  const std::string next = path + ".next";
  std::filesystem::copy_file(with, next, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::rename(next, path);
}

TEST(TlsTrust, OneSharedTrustStillRefusesUnknownCasOnManyConnectionsAndThreads) {
  const TlsTrust test_roots = TlsTrust::from_ca_file(test_ca().ca_certificate.string());
  // A self-signed certificate is its own issuer, so as the only root it makes its own server
  // trusted and leaves the test CA's leaf unknown.
  const TlsTrust other_roots = TlsTrust::from_ca_file(test_ca().self_signed.certificate.string());
  struct Case {
    std::string name;
    // References, because the threads choose the transport and the server by comparing addresses;
    // a copied trust or certificate would never match.
    const TlsTrust& trust;
    const test_support::TestCertificate& certificate;
    bool trusted;
  };
  // Each trust meets both certificates, giving two acceptances and two refusals. Roots mixed up
  // between the trusts would turn a verdict around.
  const std::vector<Case> cases = {
      {"leaf of the trusted CA", test_roots, test_ca().localhost, true},
      {"self-signed leaf", test_roots, test_ca().self_signed, false},
      {"leaf of a CA this trust does not hold", other_roots, test_ca().localhost, false},
      {"the one certificate this trust holds", other_roots, test_ca().self_signed, true},
  };
  FakeHttpServer localhost_server(test_ca().localhost);
  localhost_server.on("GET", "/roots", closing_answer());
  FakeHttpServer self_signed_server(test_ca().self_signed);
  self_signed_server.on("GET", "/roots", closing_answer());
  CurlHttpTransport test_roots_http(test_roots);
  CurlHttpTransport other_roots_http(other_roots);

  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  // Each thread's outcome per case and round, looked at once every thread has ended.
  std::vector<std::vector<std::string>> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The loop changes t, so it is captured by value; the rest is captured by reference and
    // outlives the threads, which are joined below. Each thread writes only to its own element of
    // failures, which was sized beforehand, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        for (const Case& c : cases) {
          // A session makes its own client from the shared trust.
          auto client = TlsClient::create(c.trust);
          if (!client) {
            failures[t].push_back(c.name + ": no client: " + client.error());
            continue;
          }
          const Result<void> line = line_connection(*client, c.certificate);
          // A refusal must also be of kind tls, or an unrelated failure would pass for a rejected
          // certificate.
          if (line.ok() != c.trusted || (!line.ok() && line.error_kind() != ErrorKind::tls))
            failures[t].push_back(c.name + " (line): " + (line.ok() ? "accepted" : line.error()));
          // For example, the third case holds other_roots and the localhost certificate, so it
          // goes through other_roots_http to localhost_server.
          CurlHttpTransport& http = &c.trust == &test_roots ? test_roots_http : other_roots_http;
          const FakeHttpServer& server =
              &c.certificate == &test_ca().localhost ? localhost_server : self_signed_server;
          const Result<void> answer = http_connection(http, server);
          if (answer.ok() != c.trusted || (!answer.ok() && answer.error_kind() != ErrorKind::tls))
            failures[t].push_back(c.name +
                                  " (http): " + (answer.ok() ? "accepted" : answer.error()));
        }
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  for (int t = 0; t < kThreads; ++t)
    EXPECT_EQ(failures[t], std::vector<std::string>()) << "thread " << t;
}

TEST(TlsTrust, AChangedCaFileIsReadAgainByClientsMadeBeforeTheChange) {
  test_support::TempDir folder;
  const std::string roots = folder.file("roots.pem");
  std::filesystem::copy_file(test_ca().self_signed.certificate, roots);
  const TlsTrust trust = TlsTrust::from_ca_file(roots);
  // Made once, before any change, as a long-lived client would be.
  auto client = TlsClient::create(trust);
  ASSERT_TRUE(client.ok()) << client.error();
  CurlHttpTransport http(trust);

  struct Step {
    std::string name;
    std::filesystem::path file;
    bool trusted;
  };
  // The steps run in order on one file, each starting from what the previous one left. An empty
  // path leaves the file alone, so "unchanged since" is trusted only because the step before put
  // the test CA in. The first step swaps in the same certificate the file began with, so the
  // verdict must stay a refusal.
  const std::vector<Step> steps = {
      {"the file holds another CA", test_ca().self_signed.certificate, false},
      {"the file now holds the test CA", test_ca().ca_certificate, true},
      {"unchanged since", {}, true},
      {"the test CA taken out again", test_ca().self_signed.certificate, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.file.empty())
      replace_file(roots, step.file);
    const Result<void> line = line_connection(*client, test_ca().localhost);
    EXPECT_EQ(line.ok(), step.trusted) << (line.ok() ? "accepted" : line.error());
    // A server met before would resume its TLS session, which verifies no chain at all.
    FakeHttpServer server(test_ca().localhost);
    server.on("GET", "/roots", closing_answer());
    const Result<void> answer = http_connection(http, server);
    EXPECT_EQ(answer.ok(), step.trusted) << (answer.ok() ? "accepted" : answer.error());
  }
}

} // namespace
} // namespace kalvo::net
