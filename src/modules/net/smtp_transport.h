#pragma once

// Sending one finished message over SMTP with libcurl: STARTTLS required, implicit TLS or a
// plain connection; PLAIN (else LOGIN) with a password, or XOAUTH2 alone with a bearer token; the
// envelope given apart from the message, so the message's own headers never decide who receives
// it. The server's certificate is always verified against the trust handed in. A transport is
// made for one message and dropped afterwards.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "modules/net/tls_trust.h"

namespace kalvo::net {

enum class SmtpSecurity {
  none,      // no TLS at all
  start_tls, // plain at first, upgraded with STARTTLS before the login; no STARTTLS fails
  implicit,  // TLS from the first byte
};

enum class SmtpLogin {
  password, // PLAIN when offered, else LOGIN
  xoauth2,  // XOAUTH2 only, the secret being the bearer token
};

struct SmtpLimits {
  // From the start to an open (and, for implicit TLS, verified) connection.
  std::chrono::milliseconds connect{60'000};
  // The longest wait for each server response, and for the upload to make progress.
  std::chrono::seconds response{60};
};

// The server and the login, alike for a send and a login check.
struct SmtpSession {
  std::string host; // trimmed by the caller; a DNS name or an IP address
  std::uint16_t port = 0;
  SmtpSecurity security = SmtpSecurity::none;
  SmtpLogin login = SmtpLogin::password;
  std::string user;
  std::string secret;
  SmtpLimits limits;
};

struct SmtpSendRequest : SmtpSession {
  // Bare addresses ("a@example.com"); each goes out as one MAIL FROM or RCPT TO.
  std::string envelope_from;
  std::vector<std::string> envelope_to;
  // The whole message with CRLF line ends; dot-stuffing is the transport's.
  std::string_view message;
};

using SmtpLoginRequest = SmtpSession;

struct SmtpLoginCheck {
  // The server's first line, as it sent it.
  std::string greeting;
  // Whether an AUTH was sent (and accepted): a server that offers no login is never sent one.
  bool logged_in = false;
};

// Fails with libcurl's own text (never carrying the secret): kind invalid_input for an address
// or host that cannot be sent safely, tls for a TLS failure or a missing STARTTLS, auth_refused for
// a refused login, timed_out, network or protocol otherwise.
Result<void> send_smtp_mail(const TlsTrust& trust, const SmtpSendRequest& request);

// The way to a send without one: greeting, EHLO with `ehlo_name`, STARTTLS as the security asks,
// the login, then QUIT. Fails as send_smtp_mail does.
Result<SmtpLoginCheck> check_smtp_login(const TlsTrust& trust, const SmtpLoginRequest& request,
                                        std::string_view ehlo_name);

} // namespace kalvo::net
