#pragma once

// An HTTP/1.1 server inside the test process, on 127.0.0.1 and a port the system picks: scripted
// answers per route (method and path), a log of every request with its exact bytes, keep-alive,
// and a TLS mode with a certificate of the test CA. Requests carry Content-Length bodies only;
// answers carry a Content-Length or chunked bodies, and may redirect.
// The destructor stops it and joins all of its threads.

#include "tests/support/test_ca.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kalvo::test_support {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FakeHttpAnswer {
  int status = 200;
  // Empty: the usual phrase of the status.
  std::string reason{};
  // Written as given, after the status line; Content-Length (or Transfer-Encoding) is added.
  HeaderList headers{};
  std::string body{};
  // The body is sent this many times over: a large answer without a large string.
  std::size_t body_repeat = 1;
  // Sends the body in chunks of this many bytes (Transfer-Encoding: chunked) instead of with a
  // Content-Length; 0 for a Content-Length.
  std::size_t chunk_size = 0;
  // Waits this long before the status line.
  std::chrono::milliseconds delay{0};
  // Closes the connection after this many bytes of the body.
  std::optional<std::size_t> cut_after{};
  // Sends this many bytes of the body, then sends nothing more until the server stops.
  std::optional<std::size_t> stall_after{};
  // Closes the connection after the answer ("Connection: close").
  bool close = false;
};

// A JSON answer: Content-Type application/json.
FakeHttpAnswer json_answer(int status, std::string body);
// A redirect (301, 302, 303, 307 or 308) to `location`, with an empty body.
FakeHttpAnswer redirect_answer(int status, std::string location);

struct FakeHttpRequest {
  std::string method;
  std::string target; // path and query, as sent
  std::string path;
  // The query's pairs in order, decoded as a form ("+" is a space).
  HeaderList query;
  HeaderList headers;
  std::string body;
  // The request line and headers exactly as received, up to and with the empty line.
  std::string head;
  // Which connection it came on: 0 for the first the server accepted, and so on.
  std::size_t connection = 0;

  // The first header of that name (ASCII case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The body's pairs decoded as application/x-www-form-urlencoded, in order.
  HeaderList form() const;
};

class FakeHttpServer {
public:
  using Handler = std::function<FakeHttpAnswer(const FakeHttpRequest&)>;

  // Plain HTTP.
  FakeHttpServer();
  // TLS with this certificate and key (TLS 1.2 or newer).
  explicit FakeHttpServer(const TestCertificate& certificate);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}{path}", or "https://localhost:{port}{path}" in TLS mode.
  std::string url(std::string_view path) const;
  // The same with another host name or address for this server ("127.0.0.1", "localhost").
  std::string url_at(std::string_view host, std::string_view path) const;

  // The answer to every request of the route not taken by a queued answer.
  void on(const std::string& method, const std::string& path, FakeHttpAnswer answer);
  // Answers computed from the request.
  void on(const std::string& method, const std::string& path, Handler handler);
  // Answers used once each, in order, before the route's standing answer. A request that
  // matches no route is answered 404.
  void queue(const std::string& method, const std::string& path, FakeHttpAnswer answer);

  std::vector<FakeHttpRequest> requests() const;
  // Connections accepted so far, TLS ones whether or not their handshake succeeded.
  std::size_t connection_count() const;
  // Waits until `count` requests have been read, or `timeout` passes.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;

private:
  struct State;
  void start(const TestCertificate* certificate);

  std::unique_ptr<State> state_;
  int port_ = 0;
  bool tls_ = false;
};

} // namespace kalvo::test_support
