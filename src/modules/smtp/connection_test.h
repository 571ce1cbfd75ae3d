#pragma once

// The SMTP probe of the account editor: can the server be reached with the host, port and
// security typed? It reads the greeting (and, for "startTls", the answer to one EHLO) and never
// logs in or starts TLS on a plain connection.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/build_settings.h"
#include "common/result.h"
#include "modules/net/probe_connection.h"
#include "modules/net/tls_trust.h"
#include "records/mail_results.h"
#include "records/send_requests.h"

namespace kalvo::smtp {

// The name every probe introduces itself with: the build's one setting for it.
inline constexpr std::string_view kProbeEhloName = common::kSmtpClientName;

// 8 s to connect and for each read and write.
inline constexpr net::TimeLimits kProbeLimits{.connect = std::chrono::seconds(8),
                                              .io = std::chrono::seconds(8)};

// One read call of at most 512 bytes, as UTF-8 and trimmed; nothing when the read brings none.
std::optional<std::string> read_smtp_reply(net::ProbeConnection& connection);

// "SMTP conectado. {detail}" with the time from before the name was resolved until the greeting
// (and the EHLO answer) was read. The security is compared exactly: only "sslTls" starts TLS and
// only "startTls" sends the EHLO.
Result<records::ConnectionTestResult>
test_smtp_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits = kProbeLimits);

// The way of a real send, without one: the security read as sending reads it, the login with the
// request's username and secret (which must not be empty), then QUIT. "SMTP conectado; senha
// aceita. {greeting}", or, from a server that asks for no login, the text of a test without the
// secret. A refused login fails with "O servidor SMTP recusou o login: {reason}".
Result<records::ConnectionTestResult> test_smtp_login(const net::TlsTrust& trust,
                                                      const records::ConnectionTestRequest& request,
                                                      net::TimeLimits limits = kProbeLimits);

// `detail` of a test that did not try the password says so: "SMTP conectado. x" becomes "SMTP
// conectado; a senha não foi testada. x" (and the same for "IMAP").
std::string say_password_untested(std::string detail);

} // namespace kalvo::smtp
