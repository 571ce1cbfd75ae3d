/*
 * Exercises the TLS client over loopback against scripted TLS servers and a listener that never
 * speaks. The tests cover a full exchange, refused certificates and protocol versions, missing
 * roots, time limits, a refused port, a peer that hangs up and invalid host names. Connections are
 * made through test_client(), which trusts the test CA, and read_exactly gathers replies that may
 * arrive in pieces. Failures are checked by error kind and, where the wording matters, by the
 * Portuguese text and the reason inside it.
 */
#include "modules/net/tls_stream.h"

#include "tests/support/process.h"
#include "tests/support/scripted_server.h"
#include "tests/support/test_ca.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace kalvo::net {
namespace {

using namespace std::chrono_literals;
using test_support::script;
using test_support::ScriptedServer;
using test_support::test_ca;

// Long enough for loopback, so a passing test does not come near it, yet a hang still ends.
constexpr TimeLimits kQuick{5s, 5s};

TlsClient test_client() {
  auto client = TlsClient::create(TlsTrust::from_ca_file(test_ca().ca_certificate.string()));
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so work only
  // in void functions.
  EXPECT_TRUE(client.ok()) << client.error();
  return std::move(client).value();
}

// Reads until `count` bytes came or the stream ended.
Result<std::string> read_exactly(TlsStream& stream, std::size_t count) {
  std::string bytes;
  char buffer[256];
  while (bytes.size() < count) {
    // Asks for no more than is still missing, so bytes of a following line stay in the stream for
    // the next call.
    KALVO_TRY(const std::size_t got,
              stream.read_some(buffer, std::min(sizeof buffer, count - bytes.size())));
    // An early end is not an error here: the caller gets the shorter text and sees the difference
    // when comparing it.
    if (got == 0)
      break;
    bytes.append(buffer, got);
  }
  return bytes;
}

TEST(TlsStream, TalksToAVerifiedPeerByNameAndByAddressAndClosesCleanly) {
  // The two hosts take the two branches of handshake_until: a DNS name sent as SNI, and an address
  // checked against the certificate's IP entries.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    ScriptedServer server(test_ca().localhost, script({"S: hello", "C: ping", "S: pong"}));
    auto stream = test_client().connect(host, static_cast<std::uint16_t>(server.port()), kQuick);
    ASSERT_TRUE(stream.ok()) << stream.error();
    // The server ends its lines with CRLF, so "hello" makes 5 + 2 = 7 bytes.
    auto greeting = read_exactly(*stream, 7);
    ASSERT_TRUE(greeting.ok()) << greeting.error();
    EXPECT_EQ(*greeting, "hello\r\n");
    ASSERT_TRUE(stream->write_all("ping\r\n").ok());
    auto answer = read_exactly(*stream, 6);
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ(*answer, "pong\r\n");
    stream->close();
    EXPECT_FALSE(stream->is_open());
    ASSERT_TRUE(server.wait_done(5s));
    EXPECT_EQ(server.failure(), "");
    // Shows that close() really reached the server, beyond changing the client's own state.
    EXPECT_TRUE(server.client_hung_up());
  }
}

TEST(TlsStream, PeersThatCannotProveTheirNameOrSpeakOnlyOldTlsAreRefused) {
  struct Case {
    std::string name;
    test_support::TestCertificate certificate;
    std::string host;
    int max_tls_version;
    std::string reason;
    bool refused_certificate = true; // which the text then says first
  };
  // The first two certificates fail on the name, once per kind of host, and the third on its
  // chain. The last case has a certificate that is good for the host, so only the protocol version
  // can end the handshake.
  const std::vector<Case> cases = {
      {"leaf for another name", test_ca().wrong_name, "localhost", 0, "hostname mismatch"},
      {"leaf without the address", test_ca().wrong_name, "127.0.0.1", 0, "IP address mismatch"},
      {"self-signed leaf", test_ca().self_signed, "localhost", 0, "self-signed certificate"},
      {"server of TLS 1.1 at most", test_ca().localhost, "localhost", TLS1_1_VERSION, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.certificate, script({"S: * OK never seen"}), {c.max_tls_version});
    auto stream = test_client().connect(c.host, static_cast<std::uint16_t>(server.port()), kQuick);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error_kind(), ErrorKind::tls) << stream.error();
    EXPECT_NE(stream.error().find("Falha na negociação TLS com " + c.host + ": "),
              std::string::npos)
        << stream.error();
    EXPECT_NE(stream.error().find(c.reason), std::string::npos) << stream.error();
    const std::string refused =
        "Falha na negociação TLS com " + c.host + ": Certificado do servidor recusado: ";
    // Compares both ways: the certificate cases must start with this sentence, and the
    // old-protocol case must not, since blaming the certificate there would mislead the user.
    EXPECT_EQ(stream.error().starts_with(refused), c.refused_certificate) << stream.error();
    ASSERT_TRUE(server.wait_done(5s));
    // The script must not complete: the server has to see the handshake break off too.
    EXPECT_NE(server.failure(), "");
  }
}

TEST(TlsStream, AClientWithoutRootsTrustsNobody) {
  const std::string nothing = ::testing::TempDir() + "/no-such-roots.pem";
  // No server is needed, because create() loads the roots itself and fails before there is a
  // connection.
  auto client = TlsClient::create(TlsTrust::from_ca_file(nothing));
  ASSERT_FALSE(client.ok());
  EXPECT_EQ(client.error_kind(), ErrorKind::tls);
}

// A TCP listener that never answers: the kernel completes the connection, nobody speaks TLS.
class SilentListener {
public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TlsStream, EveryWaitEndsAtItsLimit) {
  const TimeLimits tight{300ms, 300ms};
  {
    SCOPED_TRACE("handshake with a peer that never answers");
    SilentListener listener;
    const auto start = std::chrono::steady_clock::now();
    // The TCP connect succeeds from the listen backlog without an accept, so the time runs out in
    // the handshake's wait for the server's first message.
    auto stream = test_client().connect("127.0.0.1", listener.port(), tight);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error_kind(), ErrorKind::timed_out) << stream.error();
    // Far above the 300 ms limit to allow for a slow machine, but low enough to catch a wait with
    // no end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
  {
    SCOPED_TRACE("read from a peer that went silent");
    ScriptedServer server(test_ca().localhost,
                          script({"S: one line"}) + std::vector{test_support::stall()});
    auto stream =
        test_client().connect("localhost", static_cast<std::uint16_t>(server.port()), tight);
    ASSERT_TRUE(stream.ok()) << stream.error();
    // "one line" and its CRLF are 8 + 2 = 10 bytes, so nothing is left buffered and the next read
    // must wait.
    auto line = read_exactly(*stream, 10);
    ASSERT_TRUE(line.ok()) << line.error();
    // Started after the line has come, so only the silent read is timed and not the handshake.
    const auto start = std::chrono::steady_clock::now();
    char byte;
    auto more = stream->read_some(&byte, 1);
    ASSERT_FALSE(more.ok());
    EXPECT_EQ(more.error_kind(), ErrorKind::timed_out) << more.error();
    // The lower bound proves that the read waited instead of failing at once; 250 ms leaves some
    // slack under the limit of 300 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  }
}

TEST(TlsStream, APortWithoutServerIsANetworkFailure) {
  auto stream = test_client().connect(
      "127.0.0.1", static_cast<std::uint16_t>(test_support::free_port()), kQuick);
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error_kind(), ErrorKind::network);
  // The reason is the errno that connect_tcp kept from the last address it tried.
  EXPECT_NE(stream.error().find("Connection refused"), std::string::npos) << stream.error();
  // The system's words first, then the library's.
  EXPECT_NE(stream.error().find(": Conexão recusada pelo servidor: Connection refused"),
            std::string::npos)
      << stream.error();
}

TEST(TlsStream, WritingToAPeerThatHungUpFailsWithoutASignal) {
  ScriptedServer server(test_ca().localhost,
                        script({"S: bye"}) + std::vector{test_support::hang_up()});
  auto stream =
      test_client().connect("localhost", static_cast<std::uint16_t>(server.port()), kQuick);
  ASSERT_TRUE(stream.ok()) << stream.error();
  // Asks for more than the 5 bytes sent, so the call returns only when the stream ends. That shows
  // the hang-up arrives as an end and not as an error.
  auto bye = read_exactly(*stream, 100);
  ASSERT_TRUE(bye.ok()) << bye.error();
  EXPECT_EQ(*bye, "bye\r\n");
  ASSERT_TRUE(server.wait_done(5s));
  // The first writes may still land in the socket's buffer; the peer's reset ends them soon.
  const std::string block(64 * 1024, 'x');
  Result<void> written;
  // At most 200 blocks of 64 KiB, 12.5 MiB in all, so the loop ends even if no write fails. It
  // stops at the first failure.
  for (int i = 0; i < 200 && written.ok(); ++i)
    written = stream->write_all(block);
  ASSERT_FALSE(written.ok());
  // Reaching this line is part of the test: a SIGPIPE left at its default action would have ended
  // the process during a write.
  EXPECT_EQ(written.error_kind(), ErrorKind::network) << written.error();
}

TEST(TlsStream, HostNamesThatCannotBeNamesAreRefusedBeforeConnecting) {
  for (const std::string& host :
       std::vector<std::string>{"", "local host", std::string("a\0b", 3), "mail\r\n"}) {
    auto stream = test_client().connect(host, 993, kQuick);
    ASSERT_FALSE(stream.ok());
    EXPECT_EQ(stream.error_kind(), ErrorKind::invalid_input);
  }
}

} // namespace
} // namespace kalvo::net
