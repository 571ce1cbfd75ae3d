// The TLS set-up of many sessions when the roots are a user's machine's: the system's bundle
// plus the test CA of the local server, in one PEM file, as SSL_CERT_FILE would name it.
//
// Line protocols (IMAP, SMTP's probe): N sessions, each making its own client from the one trust
// of the process, connecting and closing, against a bare OpenSSL client whose one context loaded
// the same file once before the first round. HTTPS: N requests through the HTTP transport, each
// on a new connection, against bare libcurl on one reused handle with CAINFO set, which keeps
// its own CA cache. Pairs alternate which side runs first; the verdict is each goal on the median
// of the pairs' time ratios, at most 1.10. What one session cost when every connection read the
// bundle again is printed beside them. Run by hand:
//   ./build-bench/bench/bench_tls_trust [pairs=9] [sessions=40]

#include "modules/net/curl_transport.h"
#include "modules/net/tls_stream.h"
#include "modules/net/tls_trust.h"
#include "paired.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_server_socket.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace kalvo;
using namespace std::chrono_literals;

// Accepts connections one after the other, completes each handshake and waits for the client's
// close.
class HandshakeServer {
public:
  HandshakeServer()
      : context_(test_support::make_tls_server_context(test_support::test_ca().localhost,
                                                       "bench server")),
        listener_(test_support::listen_on_loopback(64, "bench server")),
        thread_([this] { serve(); }) {}
  ~HandshakeServer() {
    stopping_ = true;
    ::shutdown(listener_.fd, SHUT_RDWR);
    thread_.join();
    ::close(listener_.fd);
  }
  int port() const { return listener_.port; }

private:
  void serve() {
    while (!stopping_) {
      const int fd = ::accept(listener_.fd, nullptr, nullptr);
      if (fd < 0)
        return;
      SSL* ssl = SSL_new(context_.get());
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        char byte;
        while (SSL_read(ssl, &byte, 1) > 0) {
        }
      }
      SSL_free(ssl);
      ::close(fd);
    }
  }

  test_support::SslContextPtr context_;
  test_support::LoopbackListener listener_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The system's bundle with the test CA after it.
std::string write_user_bundle(const test_support::TempDir& folder) {
  const std::string path = folder.file("roots.pem");
  std::ofstream out(path, std::ios::binary);
  for (const std::filesystem::path& part : {std::filesystem::path(X509_get_default_cert_file()),
                                            test_support::test_ca().ca_certificate}) {
    std::ifstream in(part, std::ios::binary);
    if (!in)
      throw std::runtime_error("cannot read " + part.string());
    out << in.rdbuf() << '\n';
  }
  return path;
}

// What each session did before the store was shared: a context of its own, the file read again.
SSL_CTX* context_reading(const std::string& bundle) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  if (SSL_CTX_load_verify_locations(context, bundle.c_str(), nullptr) != 1)
    throw std::runtime_error("the bundle cannot be loaded");
  return context;
}

// One verified connection on a bare context: connect, handshake, close notice.
void bare_session(SSL_CTX* context, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("connect failed");
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, fd);
  SSL_set_tlsext_host_name(ssl, "localhost");
  SSL_set1_host(ssl, "localhost");
  if (SSL_connect(ssl) != 1)
    throw std::runtime_error("the bare handshake failed");
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ::close(fd);
}

void kalvo_session(const net::TlsTrust& trust, int port) {
  // As an IMAP session does: a client from the process's trust, one connection.
  auto client = net::TlsClient::create(trust);
  if (!client)
    throw std::runtime_error(client.error());
  auto stream = client->connect("localhost", static_cast<std::uint16_t>(port), {10s, 10s});
  if (!stream)
    throw std::runtime_error(stream.error());
  stream->close();
}

void kalvo_request(net::CurlHttpTransport& transport, const std::string& url) {
  net::HttpRequest request = net::http_get(url);
  request.time_limit = 10s;
  auto response = transport.send(request);
  if (!response || response->status != 200)
    throw std::runtime_error(response ? "unexpected status" : response.error());
}

size_t ignore_body(char*, size_t size, size_t count, void*) {
  return size * count;
}

void curl_request(CURL* curl, const std::string& url, const std::string& bundle) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_CAINFO, bundle.c_str());
  curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ignore_body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK || status != 200)
    throw std::runtime_error(fmt::format("bare libcurl failed: {}", curl_easy_strerror(code)));
}

} // namespace

int main(int argc, char** argv) {
  // Either end may write a ticket or a close notice to a peer that has already gone.
  std::signal(SIGPIPE, SIG_IGN);
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int sessions = argc > 2 ? std::max(1, std::atoi(argv[2])) : 40;
  test_support::TempDir folder;
  const std::string bundle = write_user_bundle(folder);
  HandshakeServer server;

  // The process's one trust, as the composition root makes it; the bare context loads once too.
  const net::TlsTrust trust = net::TlsTrust::from_ca_file(bundle);
  SSL_CTX* bare_context = context_reading(bundle);
  kalvo_session(trust, server.port());
  bare_session(bare_context, server.port());

  double reread_ms = 0;
  const auto line = bench::run_pairs(
      pairs,
      [&] {
        for (int i = 0; i < sessions; ++i)
          kalvo_session(trust, server.port());
      },
      [&] {
        for (int i = 0; i < sessions; ++i)
          bare_session(bare_context, server.port());
      },
      {},
      [&] {
        // Outside the pair: one session as it was when each read the bundle again.
        reread_ms += bench::time_ms([&] {
          SSL_CTX* own = context_reading(bundle);
          bare_session(own, server.port());
          SSL_CTX_free(own);
        });
      });
  SSL_CTX_free(bare_context);
  fmt::print("line sessions: {} per round, median {:.3f} ms each (bare OpenSSL {:.3f} ms); a "
             "session that reads the bundle itself: {:.3f} ms\n",
             sessions, bench::median_of(line.subject) / sessions,
             bench::median_of(line.base) / sessions, reread_ms / pairs);

  // Every answer closes its connection, so each request makes and verifies a new one.
  test_support::FakeHttpServer http_server(test_support::test_ca().localhost);
  test_support::FakeHttpAnswer answer = test_support::json_answer(200, "{}");
  answer.close = true;
  http_server.on("GET", "/roots", answer);
  const std::string url = http_server.url("/roots");
  net::CurlHttpTransport transport(trust);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  kalvo_request(transport, url);
  curl_request(curl, url, bundle);
  double fresh_handle_ms = 0;
  const auto https = bench::run_pairs(
      pairs,
      [&] {
        for (int i = 0; i < sessions; ++i)
          kalvo_request(transport, url);
      },
      [&] {
        for (int i = 0; i < sessions; ++i)
          curl_request(curl, url, bundle);
      },
      {},
      [&] {
        // Outside the pair: a new handle, as each SMTP message had, reads the bundle again.
        fresh_handle_ms += bench::time_ms([&] {
          CURL* fresh = curl_easy_init();
          curl_request(fresh, url, bundle);
          curl_easy_cleanup(fresh);
        });
      });
  curl_easy_cleanup(curl);
  fmt::print("https requests: {} per round, median {:.3f} ms each (bare libcurl with its CA "
             "cache {:.3f} ms); a request on a new libcurl handle: {:.3f} ms\n",
             sessions, bench::median_of(https.subject) / sessions,
             bench::median_of(https.base) / sessions, fresh_handle_ms / pairs);

  const bool line_met = bench::report_goal("line sessions, time / bare OpenSSL's", line.ratios,
                                           bench::Goal::at_most(1.10));
  const bool https_met = bench::report_goal("https requests, time / bare libcurl's", https.ratios,
                                            bench::Goal::at_most(1.10));
  return line_met && https_met ? 0 : 2;
}
