#pragma once

// The connection of a server probe from the account editor: the first address a name resolves
// to and nothing else, a connect limit, TLS from the first byte or none, and replies read with
// one read call each. A probe never logs in; what it learns is the server's greeting.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/result.h"
#include "modules/net/tls_stream.h"
#include "modules/net/tls_trust.h"

namespace kalvo::net {

// The most a probe reads of one reply.
inline constexpr std::size_t kProbeReadBytes = 512;

// Where opening a probe connection stopped, so each protocol words its own text.
enum class ProbeFailure {
  resolution, // the resolver failed; the text is its own, behind the system's words for a name
              // not found
  no_address, // the name resolved to no address; no text
  connect,    // connecting to the first address failed; the text is the operating system's,
              // behind the system's words for a common failure
  tls_setup,  // the TLS settings could not be made; the text is the TLS layer's
  handshake,  // the TLS handshake failed; the text is the TLS layer's
};

struct ProbeError {
  ProbeFailure failure;
  std::string text;
};

class ProbeConnection;
using ProbeOpened = std::variant<ProbeConnection, ProbeError>;

// A plain or TLS connection; closed by its destructor without any protocol command.
class ProbeConnection {
public:
  // `host` is used as given (callers trim it) and, for TLS, is the server name verified.
  static ProbeOpened open(std::string_view host, std::uint16_t port, bool tls,
                          const TlsTrust& trust, TimeLimits limits);

  ProbeConnection(ProbeConnection&&) noexcept;
  ProbeConnection& operator=(ProbeConnection&&) noexcept;
  ~ProbeConnection();

  // One read call of at most kProbeReadBytes within the read limit, decoded as UTF-8 (a bad
  // sequence as U+FFFD) and trimmed of white space; nothing when the read fails, times out or
  // meets the end of the stream.
  std::optional<std::string> read_reply();
  Result<void> write_all(std::string_view bytes);

private:
  struct Plain;
  ProbeConnection(std::unique_ptr<Plain> plain, std::optional<TlsStream> tls);
  std::unique_ptr<Plain> plain_;
  std::optional<TlsStream> tls_;
};

// The server name of a probe as typed, trimmed, or the account editor's words for a server or
// port left empty; `protocol` ("IMAP", "SMTP") names the server.
Result<std::string> probe_host(std::string_view typed_host, std::uint16_t port,
                               std::string_view protocol);

// The probe's failure in the account editor's words; `protocol` ("IMAP", "SMTP") names the
// server in the texts that say which one failed.
Error describe_probe_error(ProbeError error, std::string_view host, std::uint16_t port,
                           std::string_view protocol);

} // namespace kalvo::net
