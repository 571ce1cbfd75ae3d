/*
 * Checks a mail server from the account editor's settings and turns the outcome into one line of
 * text plus the time it took. test_smtp_connection talks over a probe connection itself, while
 * test_smtp_login fills a login request and leaves the dialogue to the net client. Both refuse a
 * blank host, then port 0, before the clock starts, and an outcome of theirs that is not an error
 * is marked successful.
 */
#include "modules/smtp/connection_test.h"

#include <fmt/format.h>

#include "common/text.h"
#include "modules/smtp/sending.h"

namespace kalvo::smtp {

std::optional<std::string> read_smtp_reply(net::ProbeConnection& connection) {
  return connection.read_reply();
}

Result<records::ConnectionTestResult>
test_smtp_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits) {
  // The trimmed copy is what gets connected to, so "  localhost " reaches localhost.
  const std::string host = common::trimmed(request.host);
  if (host.empty())
    return fail(ErrorKind::invalid_input, "Informe o servidor SMTP.");
  if (request.port == 0)
    return fail(ErrorKind::invalid_input, "Informe a porta SMTP.");
  const auto started = std::chrono::steady_clock::now();
  const bool tls = request.security == "sslTls";
  net::ProbeOpened opened = net::ProbeConnection::open(host, request.port, tls, trust, limits);
  // `opened` holds either an error or the connection. Returning here on the error is what lets the
  // std::get below succeed.
  if (auto* failed = std::get_if<net::ProbeError>(&opened))
    return net::describe_probe_error(std::move(*failed), host, request.port, "SMTP");
  auto& connection = std::get<net::ProbeConnection>(opened);
  std::string detail;
  // No greeting is still a success, because the socket was accepted; only the detail text changes.
  const std::optional<std::string> greeting = read_smtp_reply(connection);
  if (tls) {
    detail = greeting ? *greeting : "TLS aceito; a saudação SMTP não retornou texto.";
  } else {
    detail = greeting ? *greeting : "Socket SMTP aceito.";
    if (request.security == "startTls") {
      // A failed write shows as a missing answer.
      (void)connection.write_all(fmt::format("EHLO {}\r\n", kProbeEhloName));
      // The space goes in before the answer is known, so a silent server leaves "Socket SMTP
      // aceito. " with a trailing space.
      detail += ' ';
      detail += read_smtp_reply(connection).value_or("");
    }
  }
  // Read waits count too: with a 300 ms read limit, a silent plain server reports at least 300 ms.
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return records::ConnectionTestResult{true, "SMTP conectado. " + detail,
                                       static_cast<records::uint128>(elapsed.count())};
}

Result<records::ConnectionTestResult> test_smtp_login(const net::TlsTrust& trust,
                                                      const records::ConnectionTestRequest& request,
                                                      net::TimeLimits limits) {
  const std::string host = common::trimmed(request.host);
  if (host.empty())
    return fail(ErrorKind::invalid_input, "Informe o servidor SMTP.");
  if (request.port == 0)
    return fail(ErrorKind::invalid_input, "Informe a porta SMTP.");
  const auto started = std::chrono::steady_clock::now();
  net::SmtpLoginRequest login;
  login.host = host;
  login.port = request.port;
  // Letter case is ignored here, unlike in test_smtp_connection: "StartTLS" asks for STARTTLS in
  // this test but is probed as plain there.
  login.security = smtp_security_mode(request.security);
  login.user = common::trimmed(request.username);
  login.secret = request.secret.value_or("");
  // The response limit is in whole seconds, rounded up and at least 1: 300 ms becomes 1 s, 2500 ms
  // becomes 3 s, and 0 becomes 1 s.
  login.limits = {.connect = std::chrono::duration_cast<std::chrono::milliseconds>(limits.connect),
                  .response = std::max(std::chrono::seconds(1),
                                       std::chrono::ceil<std::chrono::seconds>(limits.io))};
  auto checked = net::check_smtp_login(trust, login, kProbeEhloName);
  if (!checked) {
    Error error = checked.take_error();
    // The kind is kept so callers can still branch on it; only the text gains a prefix. Kinds not
    // listed pass through unchanged.
    switch (error.kind) {
    case ErrorKind::auth_refused:
      return fail(error.kind, "O servidor SMTP recusou o login: " + error.text);
    case ErrorKind::tls:
      return fail(error.kind, "Falha no TLS SMTP: " + error.text);
    case ErrorKind::network:
      return fail(error.kind,
                  fmt::format("Falha ao conectar em {}:{}: {}", host, request.port, error.text));
    default:
      return error;
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string greeting =
      checked->greeting.empty() ? "Socket SMTP aceito." : checked->greeting;
  // Both texts must start with "SMTP conectado", and the second needs the full stop after it,
  // since say_password_untested searches for " conectado.".
  std::string detail = checked->logged_in ? "SMTP conectado; senha aceita. " + greeting
                                          : say_password_untested("SMTP conectado. " + greeting);
  return records::ConnectionTestResult{true, std::move(detail),
                                       static_cast<records::uint128>(elapsed.count())};
}

// Only the first match is replaced, so a greeting that repeats the phrase stays intact. Text
// without the phrase comes back unchanged.
std::string say_password_untested(std::string detail) {
  const std::size_t end = detail.find(" conectado.");
  if (end != std::string::npos)
    detail.replace(end, std::string_view(" conectado.").size(),
                   " conectado; a senha não foi testada.");
  return detail;
}

} // namespace kalvo::smtp
