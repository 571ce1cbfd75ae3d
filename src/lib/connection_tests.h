#pragma once

// The account editor's "Testar": with the secret typed, the login the account will use once
// saved (the IMAP session's own connection and login, or a send's way to the SMTP server without
// a message); without it, the greeting probes, whose result says the password was not tried.
// The secret is used for the login only: no text returned carries it.

#include "common/result.h"
#include "modules/imap/connection_test.h"
#include "modules/net/tls_trust.h"
#include "modules/smtp/connection_test.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::lib {

// With a secret: "IMAP conectado; senha aceita." after LOGIN and LOGOUT over the session's
// implicit TLS, or the session's own failure text (its security check, TLS, refused login).
Result<records::ConnectionTestResult>
test_imap_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits = imap::kProbeLimits);

// With a secret: smtp::test_smtp_login.
Result<records::ConnectionTestResult>
test_smtp_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits = smtp::kProbeLimits);

} // namespace kalvo::lib
