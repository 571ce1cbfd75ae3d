#pragma once

// The connection a line protocol (IMAP) speaks over, as its client sees it: bytes in, bytes out,
// an end. The real one is a `TlsStream` made by `TlsConnector`; the composition root hands the
// connector to the protocol's client, so a test can hand in a stream of its own.

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// One connection. Not shared between threads.
class ByteStream {
public:
  virtual ~ByteStream() = default;
  // Waits up to the read limit for bytes and answers how many were put in `buffer` (at least
  // one), or 0 once the peer has ended the stream.
  virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
  // Writes every byte; the write limit applies to each wait for progress.
  virtual Result<void> write_all(std::string_view bytes) = 0;
  // Ends the connection. Safe to call more than once.
  virtual void close() = 0;
  virtual bool is_open() const = 0;
};

// Opens the connections of a protocol's client. Used from any thread.
class StreamConnector {
public:
  virtual ~StreamConnector() = default;
  // `host` is used as given: callers trim it.
  virtual Result<std::unique_ptr<ByteStream>> connect(std::string_view host, std::uint16_t port,
                                                      TimeLimits limits) const = 0;
};

} // namespace kalvo::net
