/*
 * Opens one connection, plain or TLS, waits for a greeting and reports what came back with the
 * elapsed time. Failures to validate the host and port or to open the connection become errors;
 * once it is open, the result is always a success.
 */
#include "modules/imap/connection_test.h"

#include "common/text.h"

namespace kalvo::imap {

Result<records::ConnectionTestResult>
test_imap_connection(const net::TlsTrust& trust, const records::ConnectionTestRequest& request,
                     net::TimeLimits limits) {
  // Runs before the clock starts, so rejected input never reaches the network.
  KALVO_TRY(const std::string host, net::probe_host(request.host, request.port, "IMAP"));
  const auto started = std::chrono::steady_clock::now();
  const bool tls = request.security == "sslTls";
  net::ProbeOpened opened = net::ProbeConnection::open(host, request.port, tls, trust, limits);
  if (auto* failed = std::get_if<net::ProbeError>(&opened))
    return net::describe_probe_error(std::move(*failed), host, request.port, "IMAP");
  auto& connection = std::get<net::ProbeConnection>(opened);
  // An absent greeting is no failure: the text then says how far the connection got, and the
  // elapsed time includes the wait for the read.
  const std::optional<std::string> greeting = connection.read_reply();
  std::string detail;
  if (greeting)
    detail = *greeting;
  else if (tls)
    detail = "TLS aceito; a saudação IMAP não retornou texto.";
  else if (request.security == "startTls")
    detail = "Socket IMAP aceito; STARTTLS será negociado pelo conector final.";
  else
    detail = "Socket IMAP aceito.";
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  return records::ConnectionTestResult{true, "IMAP conectado. " + detail,
                                       static_cast<records::uint128>(elapsed.count())};
}

} // namespace kalvo::imap
