#pragma once

// A TCP connection with TLS over OpenSSL, for the protocols that speak over a socket of their own
// (IMAP, SMTP). The peer's chain is verified against the roots of a `TlsTrust` and its name
// against the host asked for (a DNS name, or an IP address against the certificate's IP
// entries); the name goes out as SNI; TLS 1.2 is the lowest version accepted. Every wait has a
// time limit, a peer that went away never raises SIGPIPE, and errors carry the texts of the
// operating system and of OpenSSL.

#include "common/result.h"
#include "modules/net/tls_trust.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kalvo::net {

// The time limits of one connection, in one place for every protocol.
struct TimeLimits {
  // From the first connection attempt to the end of the TLS handshake. Name resolution runs
  // before it under the system resolver's own limits.
  std::chrono::milliseconds connect{30'000};
  // The longest wait for a read to bring bytes, or for a write to make progress.
  std::chrono::milliseconds io{120'000};
};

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
class TlsStream {
public:
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  // Waits up to the read limit for bytes and answers how many were put in `buffer` (at least
  // one), or 0 once the peer has ended the stream. An end without TLS's close notice counts as an
  // end too: the protocols above frame their own messages and see a cut for themselves.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // Writes every byte; the write limit applies to each wait for progress.
  Result<void> write_all(std::string_view bytes);
  // Sends TLS's close notice when the connection is still sound, and closes the socket. Safe to
  // call more than once.
  void close();
  bool is_open() const;
  const std::string& host() const;

private:
  friend class TlsClient;
  struct State;
  explicit TlsStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

} // namespace kalvo::net
