#pragma once

// What the in-process test servers share: a TLS server context for a test certificate and a
// listening socket on 127.0.0.1 at a port the kernel picks.

#include <openssl/ssl.h>

#include <memory>

#include "tests/support/test_ca.h"

namespace kalvo::test_support {

struct SslContextDeleter {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
using SslContextPtr = std::unique_ptr<SSL_CTX, SslContextDeleter>;

// A server context presenting `certificate`. TLS 1.2 or newer unless `only_version` (a TLS
// version constant such as TLS1_1_VERSION) pins one, for tests of clients that must refuse it.
// Throws with `who` in the message when the context cannot be made.
SslContextPtr make_tls_server_context(const TestCertificate& certificate, const char* who,
                                      int only_version = 0);

struct LoopbackListener {
  int fd = -1;
  int port = 0;
};
// A listening socket on 127.0.0.1; throws with `who` in the message on failure. The caller owns
// the descriptor.
LoopbackListener listen_on_loopback(int backlog, const char* who);

} // namespace kalvo::test_support
