#pragma once

// Inside net only: libcurl's connections verified against a trust's shared store, so that no
// connection reads the roots' files again.

#include "common/result.h"
#include "modules/net/tls_trust.h"

#include <curl/curl.h>

#include <optional>

namespace kalvo::net::detail {

// What one transfer's TLS set-up needs; lives as long as the transfer.
struct CurlTrust {
  const TlsTrust& trust;
  // Why the roots could not be handed to a connection, when they could not.
  std::optional<Error> failure;
};

// Sets `curl` to trust exactly the roots of `slot.trust`: none of libcurl's own defaults, and
// the store every connection of this trust shares. Answers libcurl's code on failure.
CURLcode use_trust_store(CURL* curl, CurlTrust& slot);

} // namespace kalvo::net::detail
