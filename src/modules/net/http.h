#pragma once

// The HTTP vocabulary of every caller (Google sign-in, the Gmail client, the updater): one
// request, one answer, and the transport that carries a request to its answer. Callers take an
// `HttpTransport&` from the composition root, so a test hands in its own.

#include "common/result.h"
#include "modules/net/url.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::net {

enum class HttpMethod { get, post, delete_ };

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

// The status line and headers of an answer.
struct HttpResponseHead {
  std::uint16_t status = 0;
  std::string reason;
  // The headers of the final answer, in the order received.
  std::vector<HttpHeader> headers;

  // The value of the first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status < 300; }
};

struct HttpResponse : HttpResponseHead {
  // The whole body; empty when a sink took it.
  std::string body;
  // Set for an error answer (not 2xx) whose body broke off, ran past the time limit or passed
  // the size cap: `body` is then empty. Error answers are told by their status, so such a body
  // counts as empty instead of failing the request. A success answer whose body cannot be read
  // whole fails the request instead.
  bool body_unreadable = false;
};

// The largest piece of a body handed to a sink.
inline constexpr std::size_t kMaxBodyPieceBytes = 64 * 1024;

// Receives the body of a success answer piece by piece instead of keeping it in memory: the
// bytes as they came off the wire (no content decoding is asked for), in pieces of at most
// kMaxBodyPieceBytes. An error a method returns ends the transfer, and the request fails with
// that error.
class HttpBodySink {
public:
  virtual ~HttpBodySink() = default;
  // Once, before the first piece, with the head of the final answer: its headers as received,
  // so Content-Length is the server's own text.
  virtual Result<void> begin(const HttpResponseHead& head) = 0;
  virtual Result<void> write(std::string_view piece) = 0;
};

inline constexpr std::size_t kDefaultMaxResponseBytes = 10 * 1024 * 1024;

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  // Sent after the client's own (Host, Accept, Content-Length). No name or value may hold a
  // carriage return, a line feed or a NUL.
  std::vector<HttpHeader> headers;
  // Sent as is with a POST (its Content-Type is among `headers`); ignored otherwise.
  std::string body;
  // For the whole request, from resolving the name to the last byte of the answer.
  std::chrono::milliseconds time_limit{30'000};
  // The most body bytes kept in memory; a longer answer ends the transfer at that point.
  std::size_t max_response_bytes = kDefaultMaxResponseBytes;
  // Plain http is refused unless this is set, and even then only to a loopback host
  // (localhost, 127.0.0.0/8, [::1]): nothing else may see a request in the clear.
  bool allow_loopback_http = false;
  // When set, the body of a success answer goes here and is not capped; an error answer's body
  // is still collected (capped) into the response.
  HttpBodySink* body_sink = nullptr;
  // Redirects followed before the answer counts as final; 0 returns a redirect as the answer.
  // A redirect is followed only to https (never to plain http, not even on loopback), and one
  // more than this fails the request (kind protocol).
  std::size_t max_redirects = 0;
};

// Carries requests to their answers. An answer of any status is a success of `send`: the
// caller reads status, headers and body. A failure is a request that got no answer (kinds
// network, timed_out, tls, invalid_input), a success answer whose body could not be read whole
// (network, timed_out, protocol for one over the cap), or the sink's own error. One transport
// serves the whole process: `send` may be called from several threads at once.
class HttpTransport {
public:
  virtual ~HttpTransport() = default;
  virtual Result<HttpResponse> send(const HttpRequest& request) = 0;
};

// The failure of a request whose final answer was not a success: "O servidor respondeu HTTP
// {status} {reason}." (kind protocol), for callers that take no error answer.
Error http_status_failure(const HttpResponseHead& head);

// Requests with the content types their bodies need.
HttpRequest http_get(std::string url);
HttpRequest http_delete(std::string url);
// The fields in the given order, encoded as application/x-www-form-urlencoded.
HttpRequest http_post_form(std::string url, const std::vector<FormField>& fields);
HttpRequest http_post_json(std::string url, std::string json_text);

} // namespace kalvo::net
