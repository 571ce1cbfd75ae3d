#pragma once

// Inside net only: the OpenSSL store of a trust's roots, for the TLS stream and libcurl.

#include "common/result.h"
#include "modules/net/tls_trust.h"

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

namespace kalvo::net::detail {

struct X509StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
// One reference to a store; the store lives while any connection or context holds one.
using X509StorePtr = std::unique_ptr<X509_STORE, X509StoreDeleter>;

// The trust's roots as they stand now: the store already built when its files are unchanged,
// else a new one read from them. Safe from any thread. Fails with the TLS layer's text (kind
// tls) when the roots cannot be read; a later call tries again.
Result<X509StorePtr> current_store(const TlsTrust& trust);

// OpenSSL's reason for the most recent failure on this thread, its queue emptied.
std::string openssl_reason();

struct TlsContext;
using MakeTlsContext = std::function<Result<std::shared_ptr<TlsContext>>()>;
// The TLS client context of the trust: made by `make` on first use, then kept for every client
// made from the trust or a copy of it. A failure is not kept.
Result<std::shared_ptr<TlsContext>> shared_client_context(const TlsTrust& trust,
                                                          const MakeTlsContext& make);

} // namespace kalvo::net::detail
