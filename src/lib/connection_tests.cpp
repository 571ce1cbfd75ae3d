/*
 * Tests an account's connection in one of two ways, chosen by whether the request holds a
 * non-empty secret. Without one, the protocol's own probe runs, and a successful result is
 * reworded to say the password was not tried. With one, IMAP fills a temporary account and goes
 * through the sync session's connect and login, while SMTP passes the request on whole.
 */
#include "lib/connection_tests.h"

#include <chrono>
#include <string>
#include <utility>

#include "common/text.h"
#include "modules/net/tls_stream.h"
#include "modules/sync/imap_session.h"
#include "records/account_records.h"

namespace kalvo::lib {
namespace {

// An empty secret is what the form sends when none was typed.
bool carries_secret(const records::ConnectionTestRequest& request) {
  return request.secret && !request.secret->empty();
}

// Touches only a successful result; a failed probe keeps its own error text. The same rewording
// serves IMAP and SMTP.
Result<records::ConnectionTestResult> untested(Result<records::ConnectionTestResult> probed) {
  if (probed)
    probed->detail = smtp::say_password_untested(std::move(probed->detail));
  return probed;
}

} // namespace

Result<records::ConnectionTestResult>
test_imap_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits) {
  // Comes before the host and port checks, so those apply only when a login will be tried.
  if (!carries_secret(request))
    return untested(imap::test_imap_connection(trust, request, limits));
  const std::string host = common::trimmed(request.host);
  // Tested after trimming, so a host of spaces counts as empty, while " localhost " goes on as
  // "localhost".
  if (host.empty())
    return fail(ErrorKind::invalid_input, "Informe o servidor IMAP.");
  if (request.port == 0)
    return fail(ErrorKind::invalid_input, "Informe a porta IMAP.");
  const auto started = std::chrono::steady_clock::now();
  // The account as it would be saved, as far as the session reads it.
  records::MailAccount account;
  account.imap.host = host;
  account.imap.port = request.port;
  // Copied unchecked: the session itself refuses a security it cannot use, such as "startTls", and
  // its text is returned.
  account.imap.security = request.security;
  account.auth.method = "password";
  KALVO_TRY(const net::TlsClient tls, net::TlsClient::create(trust));
  imap::Limits session_limits = sync::kImapSessionLimits;
  session_limits.time = limits;
  // The user name is trimmed but the secret is passed exactly as typed, since spaces can be part
  // of a password.
  KALVO_TRY(imap::Client client,
            sync::connect_imap_session(account, common::trimmed(request.username), *request.secret,
                                       tls, session_limits));
  // The login is what was tested; a LOGOUT the server answers badly changes nothing of that.
  (void)client.logout();
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // The time covers TLS setup, login and logout. A steady clock never runs backwards, so the count
  // is not negative when cast.
  return records::ConnectionTestResult{true, "IMAP conectado; senha aceita.",
                                       static_cast<records::uint128>(elapsed.count())};
}

Result<records::ConnectionTestResult>
test_smtp_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits) {
  if (!carries_secret(request))
    return untested(smtp::test_smtp_connection(trust, request, limits));
  return smtp::test_smtp_login(trust, request, limits);
}

} // namespace kalvo::lib
