#pragma once

// The IMAP probe of the account editor: can the server be reached with the host, port and
// security typed? It reads the greeting only; no command is sent and nobody logs in.

#include <chrono>

#include "common/result.h"
#include "modules/net/probe_connection.h"
#include "modules/net/tls_trust.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::imap {

// 8 s to connect and for each read.
inline constexpr net::TimeLimits kProbeLimits{.connect = std::chrono::seconds(8),
                                              .io = std::chrono::seconds(8)};

// "IMAP conectado. {detail}" with the time from before the name was resolved until the greeting
// was read. The security is compared exactly: only "sslTls" starts TLS.
Result<records::ConnectionTestResult>
test_imap_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits = kProbeLimits);

} // namespace kalvo::imap
