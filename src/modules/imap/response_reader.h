#pragma once

// Cuts the server's byte stream into whole responses. A response is one line, or, when a line
// ends in a literal's announcement "{n}", that line, the n bytes of the literal and the line that
// goes on after them, for as many literals as come. The reader keeps everything in one buffer,
// reads each byte once (a line of any length is never scanned again) and grows its memory with
// the bytes that arrived, never with a size the server announced.

#include "common/result.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvo::imap {

// Where the bytes come from: the TLS stream, or memory in tests and the fuzzer.
class ByteSource {
public:
  virtual ~ByteSource() = default;
  // At least one byte put in `buffer`, or 0 at the end of the stream.
  virtual Result<std::size_t> read_some(char* buffer, std::size_t size) = 0;
};

// Where the bytes of a message's body go when they are not to be held: handed on in pieces as
// they arrive.
class LiteralSink {
public:
  virtual ~LiteralSink() = default;
  // The next piece of the literal, in order. A failure ends the reading of the response.
  virtual Result<void> write(std::string_view bytes) = 0;
};

struct ReaderLimits {
  // The largest literal accepted.
  std::size_t max_literal_bytes = std::size_t{256} << 20;
  // The most bytes of one response outside its literals.
  std::size_t max_line_bytes = std::size_t{64} << 20;
};

class ResponseReader {
public:
  ResponseReader(ByteSource& source, ReaderLimits limits);

  // The next response: its bytes as received, literals inline with their announcements, without
  // the final CR LF. The view stays valid until the next call: one buffer serves every response,
  // so a connection's memory is taken once, at its largest response. A failure (a limit passed, the
  // stream cut, the source's own failure) leaves the reader unusable: the caller drops the
  // connection. The end of the stream between two responses fails with kind network and `ended()`
  // set.
  Result<std::string_view> next();
  bool ended() const { return ended_; }

  // From now on the next literal announced as the body of a FETCH response ("BODY[] {n}") goes
  // to `sink` as it arrives, and stands in the response as the empty literal "{0}"; the limits
  // apply to it as to any literal. Once that literal has gone, or with none, literals are held
  // again. The sink must outlive the reading.
  void divert_next_body(LiteralSink* sink) { sink_ = sink; }

  // The memory the reader holds now for its buffer and the response being read.
  std::size_t held_bytes() const { return buffer_.capacity() + response_.capacity(); }

private:
  Result<void> fill();
  Result<void> read_literal(std::string& out, std::size_t size);
  Result<void> pass_literal(std::size_t size);

  ByteSource& source_;
  ReaderLimits limits_;
  std::string buffer_;
  std::string response_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
  LiteralSink* sink_ = nullptr;
};

} // namespace kalvo::imap
