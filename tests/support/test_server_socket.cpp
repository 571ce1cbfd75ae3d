/*
 * Sets up the two halves of a TLS test server: an SSL context that presents a given certificate,
 * and a TCP socket already listening on 127.0.0.1. Neither accepts connections; that is left to
 * the caller. Both report failure by throwing with the caller's `who` in front.
 */
#include "tests/support/test_server_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kalvo::test_support {

SslContextPtr make_tls_server_context(const TestCertificate& certificate, const char* who,
                                      int only_version) {
  SslContextPtr context(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* raw = context.get();
  bool ready = raw != nullptr;
  // Pinning sets the lowest and highest version alike, so a handshake can settle on no other.
  if (ready && only_version != 0) {
    // Versions before 1.2 are below OpenSSL's default security level.
    ready = SSL_CTX_set_min_proto_version(raw, only_version) == 1 &&
            SSL_CTX_set_max_proto_version(raw, only_version) == 1 &&
            SSL_CTX_set_cipher_list(raw, "DEFAULT:@SECLEVEL=0") == 1;
  } else if (ready) {
    ready = SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) == 1;
  }
  if (!ready || SSL_CTX_use_certificate_chain_file(raw, certificate.certificate.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(raw, certificate.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(raw) != 1)
    throw std::runtime_error(std::string(who) + ": TLS setup failed");
  return context;
}

LoopbackListener listen_on_loopback(int backlog, const char* who) {
  LoopbackListener listener;
  listener.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, which asks the kernel for a free one; getsockname() then overwrites the
  // address with the port chosen.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listener.fd < 0 || ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener.fd, backlog) != 0 ||
      ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // The descriptor is a bare int that nothing else would close once this throws.
    if (listener.fd >= 0)
      ::close(listener.fd);
    throw std::runtime_error(std::string(who) + ": cannot listen on 127.0.0.1");
  }
  listener.port = ntohs(address.sin_port);
  return listener;
}

} // namespace kalvo::test_support
