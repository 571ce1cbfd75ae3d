#pragma once

// A TCP connection with TLS over OpenSSL, for the protocols that speak over a socket of their own
// (IMAP, SMTP). The peer's chain is verified against the roots of a `TlsTrust` and its name
// against the host asked for (a DNS name, or an IP address against the certificate's IP
// entries); the name goes out as SNI; TLS 1.2 is the lowest version accepted. Every wait has a
// time limit, a peer that went away never raises SIGPIPE, and errors carry the texts of the
// operating system and of OpenSSL.

#include "common/result.h"
#include "modules/net/byte_stream.h"
#include "modules/net/tls_trust.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo::net {

namespace detail {
struct TlsContext;
}

class TlsStream;

// The TLS settings shared by connections: built once from a trust, then used for any number of
// connections, from any thread. Clients made from one trust (or its copies) share one context.
class TlsClient {
public:
  // Fails with the TLS layer's text (kind tls) when the trust's roots cannot be loaded.
  static Result<TlsClient> create(const TlsTrust& trust);

  // Resolves `host`, connects to the first address that answers within the limit and runs the
  // handshake. `host` is used as given: callers trim it.
  Result<TlsStream> connect(std::string_view host, std::uint16_t port, TimeLimits limits) const;

  // Runs the handshake on a connected socket, which it owns from now on whatever the outcome.
  // The connect limit bounds the handshake. For callers that must choose the address themselves.
  Result<TlsStream> handshake(int fd, std::string_view host, TimeLimits limits) const;

private:
  TlsClient(std::shared_ptr<detail::TlsContext> context, TlsTrust trust)
      : context_(std::move(context)), trust_(std::move(trust)) {}
  Result<TlsStream> handshake_until(int fd, const std::string& host, TimeLimits limits,
                                    std::chrono::steady_clock::time_point deadline) const;
  std::shared_ptr<detail::TlsContext> context_;
  // Whose roots each connection verifies against, as they stand when it starts.
  TlsTrust trust_;
};

// One verified TLS connection. Not shared between threads. Closed by `close()` or its destructor.
class TlsStream final : public ByteStream {
public:
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream() override;

  // Waits up to the read limit for bytes and answers how many were put in `buffer` (at least
  // one), or 0 once the peer has ended the stream. An end without TLS's close notice counts as an
  // end too: the protocols above frame their own messages and see a cut for themselves.
  Result<std::size_t> read_some(char* buffer, std::size_t size) override;
  // Writes every byte; the write limit applies to each wait for progress.
  Result<void> write_all(std::string_view bytes) override;
  // Sends TLS's close notice when the connection is still sound, and closes the socket. Safe to
  // call more than once.
  void close() override;
  bool is_open() const override;
  const std::string& host() const;

private:
  friend class TlsClient;
  struct State;
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The real connector of the line protocols: a `TlsClient` over the trust as it stands at each
// connection, so roots that cannot be loaded fail that connection with kind tls.
class TlsConnector final : public StreamConnector {
public:
  // `trust` outlives the connector.
  explicit TlsConnector(const TlsTrust& trust) : trust_(trust) {}
  Result<std::unique_ptr<ByteStream>> connect(std::string_view host, std::uint16_t port,
                                              TimeLimits limits) const override;

private:
  const TlsTrust& trust_;
};

} // namespace kalvo::net
