#include "modules/smtp/connection_test.h"

#include <fmt/format.h>

#include "common/text.h"

namespace kalvo::smtp {

std::optional<std::string> read_smtp_reply(net::ProbeConnection& connection) {
  return connection.read_reply();
}

Result<records::ConnectionTestResult>
test_smtp_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits) {
  const std::string host = common::trimmed(request.host);
  if (host.empty())
    return fail(ErrorKind::invalid_input, "Informe o servidor SMTP.");
  if (request.port == 0)
    return fail(ErrorKind::invalid_input, "Informe a porta SMTP.");
  const auto started = std::chrono::steady_clock::now();
  const bool tls = request.security == "sslTls";
  net::ProbeOpened opened = net::ProbeConnection::open(host, request.port, tls, trust, limits);
  if (auto* failed = std::get_if<net::ProbeError>(&opened))
    return net::describe_probe_error(std::move(*failed), host, request.port, "SMTP");
  auto& connection = std::get<net::ProbeConnection>(opened);
  std::string detail;
  const std::optional<std::string> greeting = read_smtp_reply(connection);
  if (tls) {
    detail = greeting ? *greeting : "TLS aceito; a saudação SMTP não retornou texto.";
  } else {
    detail = greeting ? *greeting : "Socket SMTP aceito.";
    if (request.security == "startTls") {
      // A failed write shows as a missing answer.
      (void)connection.write_all(fmt::format("EHLO {}\r\n", kProbeEhloName));
      detail += ' ';
      detail += read_smtp_reply(connection).value_or("");
    }
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return records::ConnectionTestResult{true, "SMTP conectado. " + detail,
                                       static_cast<records::uint128>(elapsed.count())};
}

} // namespace kalvo::smtp
