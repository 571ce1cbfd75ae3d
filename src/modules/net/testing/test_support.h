#pragma once

// For tests: the one HTTP transport of a test process, trusting only the test CA.

#include "modules/net/curl_transport.h"
#include "modules/net/tls_trust.h"
#include "tests/support/test_ca.h"

namespace kalvo::net::testing {

inline CurlHttpTransport& test_ca_transport() {
  static CurlHttpTransport transport(
      TlsTrust::from_ca_file(test_support::test_ca().ca_certificate.string()));
  return transport;
}

} // namespace kalvo::net::testing
