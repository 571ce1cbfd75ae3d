/*
 * Serves scripted HTTP/1.1 answers over plain or TLS loopback connections and logs each complete
 * request. One acceptor thread starts a worker per connection; the worker reads a request, logs
 * it, looks up its answer by method and path, and writes it, repeating while the connection is
 * kept alive. Tests and workers share the routes and the log under one mutex. Shutdown relies on
 * an eventfd that wakes the polling threads and on shutting down the open sockets, and it joins
 * the acceptor before the workers.
 */
#include "tests/support/fake_http_server.h"

#include "tests/support/test_server_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace kalvo::test_support {
namespace {

// Compared with the buffer before each read, so a head may pass it by up to one 16 KiB chunk
// before the connection is dropped.
constexpr std::size_t kMaxHead = 64 * 1024;

// Handles ASCII letters only, independent of the locale.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Decodes "a%20b+c" to "a b c". A percent sign without two hex digits after it is kept as it
// stands.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
               hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splits before decoding, so an encoded %26 or %3D stays inside its name or value. "a=1&b" gives
// (a, 1) and (b, empty), while a trailing & adds no pair.
HeaderList form_pairs(std::string_view text) {
  HeaderList pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    const std::size_t equals = item.find('=');
    pairs.emplace_back(form_decode(item.substr(0, equals)),
                       equals == std::string_view::npos ? std::string()
                                                        : form_decode(item.substr(equals + 1)));
    if (amp == std::string_view::npos)
      break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::string reason_of(int status) {
  switch (status) {
  case 200:
    return "OK";
  case 201:
    return "Created";
  case 204:
    return "No Content";
  case 301:
    return "Moved Permanently";
  case 302:
    return "Found";
  case 303:
    return "See Other";
  case 307:
    return "Temporary Redirect";
  case 308:
    return "Permanent Redirect";
  case 400:
    return "Bad Request";
  case 401:
    return "Unauthorized";
  case 403:
    return "Forbidden";
  case 404:
    return "Not Found";
  case 500:
    return "Internal Server Error";
  case 502:
    return "Bad Gateway";
  case 503:
    return "Service Unavailable";
  default:
    return "Status";
  }
}

struct SslDeleter {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
// One accepted connection, plain or TLS.
class Stream {
public:
  // Takes ownership of `ssl`, which is null for a plain connection, but not of `fd`, which the
  // worker closes.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  long read(char* buffer, std::size_t size) {
    if (ssl_)
      return SSL_read(ssl_.get(), buffer, static_cast<int>(size));
    return ::recv(fd_, buffer, size, 0);
  }

  // Loops because a send may accept only part of the data. MSG_NOSIGNAL covers the plain socket;
  // TLS writes depend on the SIGPIPE mask set in serve().
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      const long sent = ssl_ ? SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size()))
                             : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0)
        return false;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

private:
  int fd_;
  std::unique_ptr<SSL, SslDeleter> ssl_;
};

// The sources are tried in this order: queued answers, each used once, then the standing answer,
// then the handler.
struct Route {
  std::deque<FakeHttpAnswer> queued;
  std::optional<FakeHttpAnswer> standing;
  FakeHttpServer::Handler handler;
};

} // namespace

struct FakeHttpServer::State {
  // Guards the routes, log, connection count, open descriptors and workers. The listener, wake
  // descriptor and TLS context are set before the acceptor starts and stay unchanged while threads
  // run, so they are read without it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::pair<std::string, std::string>, Route> routes;
  std::vector<FakeHttpRequest> log;
  std::size_t connections = 0;
  // Descriptors of connections still being served, which the server's destructor shuts down to
  // release blocked workers.
  std::set<int> open;
  std::vector<std::thread> workers;

  int listener = -1;
  // Written once at shutdown and never read, so it stays readable and wakes each thread that polls
  // it, now or later.
  int wake = -1;
  SslContextPtr tls;
  std::atomic<bool> stopping{false};
  std::thread acceptor;

  // Also cleans up when start() throws halfway, since the server's own destructor does not run
  // then; -1 marks a descriptor not yet opened.
  ~State() {
    if (listener >= 0)
      ::close(listener);
    if (wake >= 0)
      ::close(wake);
  }

  void accept_loop();
  void serve(int fd, std::size_t index);
  bool serve_one(Stream& stream, int fd, std::string& buffer, std::size_t index);
  FakeHttpAnswer answer_for(const FakeHttpRequest& request);
  // Waits until the server stops, the peer hangs up or `timeout` passes (none: no limit).
  // Answers true only when the time passed.
  bool idle(int fd, std::optional<std::chrono::milliseconds> timeout) const;
  bool write_answer(Stream& stream, int fd, const FakeHttpAnswer& answer) const;
};

FakeHttpAnswer json_answer(int status, std::string body) {
  FakeHttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "application/json"}};
  answer.body = std::move(body);
  return answer;
}

FakeHttpAnswer redirect_answer(int status, std::string location) {
  FakeHttpAnswer answer;
  answer.status = status;
  answer.headers = {{"Location", std::move(location)}};
  return answer;
}

// Names match without regard to case, and the first of several equal headers wins.
std::optional<std::string> FakeHttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name))
      return value;
  }
  return std::nullopt;
}

HeaderList FakeHttpRequest::form() const {
  return form_pairs(body);
}

FakeHttpServer::FakeHttpServer() {
  start(nullptr);
}

FakeHttpServer::FakeHttpServer(const TestCertificate& certificate) {
  start(&certificate);
}

void FakeHttpServer::start(const TestCertificate* certificate) {
  state_ = std::make_unique<State>();
  State& state = *state_;
  if (certificate) {
    tls_ = true;
    state.tls = make_tls_server_context(*certificate, "fake HTTP server");
  }

  state.wake = ::eventfd(0, EFD_CLOEXEC);
  if (state.wake < 0)
    throw std::runtime_error("fake HTTP server: eventfd failed");
  const LoopbackListener listener = listen_on_loopback(64, "fake HTTP server");
  state.listener = listener.fd;
  port_ = listener.port;
  // Started last, because the loop uses the listener and the wake descriptor at once. The
  // reference stays valid because the state lives on the heap until the server is destroyed.
  state.acceptor = std::thread([&state] { state.accept_loop(); });
}

FakeHttpServer::~FakeHttpServer() {
  State& state = *state_;
  state.stopping = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(state.wake, &one, sizeof one);
  // Once the acceptor has ended, no connection or worker can be added, so the lists read below are
  // final.
  state.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(state.mutex);
    // Ends every blocked read and write; the workers close their own sockets.
    for (int fd : state.open)
      ::shutdown(fd, SHUT_RDWR);
    // The workers are joined outside the lock because each needs it to remove its descriptor
    // before ending; joining while holding it would deadlock.
    workers.swap(state.workers);
  }
  for (auto& worker : workers)
    worker.join();
}

std::string FakeHttpServer::url(std::string_view path) const {
  return (tls_ ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(port_) +
         std::string(path);
}

std::string FakeHttpServer::url_at(std::string_view host, std::string_view path) const {
  return (tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_) +
         std::string(path);
}

// Replaces the standing answer only. Queued answers on the same route still go out first, and a
// handler set there stays hidden behind this one.
void FakeHttpServer::on(const std::string& method, const std::string& path, FakeHttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{method, path}].standing = std::move(answer);
}

void FakeHttpServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{method, path}].handler = std::move(handler);
}

void FakeHttpServer::queue(const std::string& method, const std::string& path,
                           FakeHttpAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->routes[{method, path}].queued.push_back(std::move(answer));
}

std::vector<FakeHttpRequest> FakeHttpServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->log;
}

std::size_t FakeHttpServer::connection_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Counts requests since the server started, not since this call, so requests already logged
  // count too. Returns false when the time runs out first.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->log.size() >= count; });
}

void FakeHttpServer::State::accept_loop() {
  for (;;) {
    pollfd watched[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0)
      continue;
    // Checked before the listener, so a pending connection does not delay the shutdown.
    if (watched[1].revents != 0)
      return;
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
      continue;
    // An answer goes out as a head and a body: without this, the body waits for the client's
    // delayed acknowledgement of the head, some 40 ms per request on a kept-alive connection.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::lock_guard lock(mutex);
    // The index is the count before this connection, so the first one is 0; requests carry it to
    // show which of them shared a connection.
    const std::size_t index = connections++;
    open.insert(fd);
    workers.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void FakeHttpServer::State::serve(int fd, std::size_t index) {
  // A peer that went away turns a write into EPIPE for this thread instead of ending the test.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

  SSL* ssl = nullptr;
  bool ready = true;
  if (tls) {
    ssl = SSL_new(tls.get());
    // A failed handshake leaves `ready` false, so no request is read and the connection goes
    // straight to its cleanup.
    ready = ssl && SSL_set_fd(ssl, fd) == 1 && SSL_accept(ssl) == 1;
    ERR_clear_error();
  }
  {
    // The inner block frees the TLS object before the descriptor under it is closed.
    Stream stream(fd, ssl);
    // Lives as long as the connection: bytes read past the end of one request are the start of the
    // next.
    std::string buffer;
    while (ready && !stopping && serve_one(stream, fd, buffer, index)) {
    }
  }
  // Removal and close share one lock. Otherwise the destructor could shut down a descriptor number
  // that had been closed and already reused.
  std::lock_guard lock(mutex);
  open.erase(fd);
  ::close(fd);
}

// Reads one request and answers it; false when the connection is to end.
bool FakeHttpServer::State::serve_one(Stream& stream, int fd, std::string& buffer,
                                      std::size_t index) {
  char chunk[16 * 1024];
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead)
      return false;
    const long got = stream.read(chunk, sizeof chunk);
    if (got <= 0)
      return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  FakeHttpRequest request;
  request.connection = index;
  // Keeps the final blank line, so each search for a line end below is sure to find one.
  request.head = buffer.substr(0, head_end + 4);

  std::string_view lines(request.head);
  const std::size_t line_end = lines.find("\r\n");
  const std::string_view request_line = lines.substr(0, line_end);
  lines.remove_prefix(line_end + 2);
  // For "GET /a?x=1 HTTP/1.1" the method is GET, the target /a?x=1, the path /a and the query (x,
  // 1). With no space at all, npos + 1 wraps to 0, the second search fails too, and the check
  // below ends the connection.
  const std::size_t first_space = request_line.find(' ');
  const std::size_t second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos)
    return false;
  request.method = std::string(request_line.substr(0, first_space));
  request.target =
      std::string(request_line.substr(first_space + 1, second_space - first_space - 1));
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos)
    request.query = form_pairs(std::string_view(request.target).substr(question + 1));
  // Stops at the blank line that closes the head; a line without a colon is skipped.
  while (!lines.empty() && !lines.starts_with("\r\n")) {
    const std::size_t end = lines.find("\r\n");
    const std::string_view line = lines.substr(0, end);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos)
      request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                   std::string(trim(line.substr(colon + 1))));
    lines.remove_prefix(end + 2);
  }

  std::size_t length = 0;
  if (auto declared = request.header("Content-Length")) {
    const auto [end, error] =
        std::from_chars(declared->data(), declared->data() + declared->size(), length);
    // The whole value must be a number: "12x" stops at the x and ends the connection. Without the
    // header the length stays 0 and the body is empty.
    if (error != std::errc() || end != declared->data() + declared->size())
      return false;
  }
  buffer.erase(0, head_end + 4);
  // Part or all of the body may have arrived with the head, so only the missing bytes are read.
  while (buffer.size() < length) {
    const long got = stream.read(chunk, sizeof chunk);
    if (got <= 0)
      return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  request.body = buffer.substr(0, length);
  buffer.erase(0, length);
  const bool client_closes = iequals(request.header("Connection").value_or(""), "close");
  {
    // Logged before the answer is chosen, so a client that has its answer can rely on finding its
    // request in requests().
    std::lock_guard lock(mutex);
    log.push_back(request);
  }
  changed.notify_all();

  const FakeHttpAnswer answer = answer_for(request);
  // A hang-up or a server stop during the delay ends the connection without an answer.
  if (answer.delay.count() > 0 && !idle(fd, answer.delay))
    return false;
  return write_answer(stream, fd, answer) && !answer.close && !client_closes;
}

FakeHttpAnswer FakeHttpServer::State::answer_for(const FakeHttpRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex);
    // The key holds the path without its query, so /a?x=1 and /a?x=2 share one route.
    auto route = routes.find({request.method, request.path});
    if (route != routes.end()) {
      if (!route->second.queued.empty()) {
        FakeHttpAnswer answer = std::move(route->second.queued.front());
        route->second.queued.pop_front();
        return answer;
      }
      if (route->second.standing)
        return *route->second.standing;
      // Copied so that it can run after the lock is released; a handler may then call the server's
      // own methods without deadlock.
      handler = route->second.handler;
    }
  }
  if (handler)
    return handler(request);
  FakeHttpAnswer missing;
  missing.status = 404;
  missing.body = "no route for " + request.method + " " + request.path;
  return missing;
}

bool FakeHttpServer::State::idle(int fd, std::optional<std::chrono::milliseconds> timeout) const {
  // The hour only fills in the value when there is no timeout; the deadline is then never
  // consulted.
  const auto deadline = std::chrono::steady_clock::now() + timeout.value_or(std::chrono::hours(1));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (timeout && left.count() <= 0)
      return true;
    // POLLRDHUP reports that the peer closed its sending side. Further request bytes do not end
    // the wait.
    pollfd watched[2] = {{wake, POLLIN, 0}, {fd, POLLRDHUP, 0}};
    // The remaining time was rounded down to whole milliseconds, so one is added: 249.6 ms left
    // becomes 249 and waits 250, instead of waking just short of the deadline. An interrupted poll
    // goes round again with the time recomputed.
    const int ready = ::poll(watched, 2, timeout ? static_cast<int>(left.count()) + 1 : -1);
    if (ready > 0 && (watched[0].revents != 0 || watched[1].revents != 0))
      return false;
  }
}

// Returns true only when the answer went out whole, so that the connection can carry another
// request.
bool FakeHttpServer::State::write_answer(Stream& stream, int fd,
                                         const FakeHttpAnswer& answer) const {
  std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                     (answer.reason.empty() ? reason_of(answer.status) : answer.reason) + "\r\n";
  bool has_length = false;
  for (const auto& [name, value] : answer.headers) {
    head += name + ": " + value + "\r\n";
    has_length = has_length || iequals(name, "Content-Length");
  }
  // The full length is announced even if the body is cut or stalled later, which is how the client
  // can tell that bytes are missing.
  const std::size_t total = answer.body.size() * answer.body_repeat;
  if (answer.chunk_size > 0)
    head += "Transfer-Encoding: chunked\r\n";
  else if (!has_length)
    head += "Content-Length: " + std::to_string(total) + "\r\n";
  if (answer.close)
    head += "Connection: close\r\n";
  head += "\r\n";
  if (!stream.write_all(head))
    return false;

  // The bytes of the body still to send before a cut or a stall.
  std::size_t allowed =
      std::min(answer.cut_after.value_or(total), answer.stall_after.value_or(total));
  // With a chunk_size of 4, ten bytes go out as chunks of 4, 4 and 2, each preceded by its size in
  // hexadecimal.
  const auto send_content = [&](std::string_view content) {
    if (answer.chunk_size == 0)
      return stream.write_all(content);
    while (!content.empty()) {
      const std::string_view piece = content.substr(0, answer.chunk_size);
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
      if (!stream.write_all(size_line) || !stream.write_all(piece) || !stream.write_all("\r\n"))
        return false;
      content.remove_prefix(piece.size());
    }
    return true;
  };
  // A body "abc" repeated 4 times is 12 bytes; with cut_after at 7 the loop sends "abc", "abc" and
  // "a", then stops with nothing left to allow.
  for (std::size_t i = 0; i < answer.body_repeat && allowed > 0; ++i) {
    const std::string_view piece = std::string_view(answer.body).substr(0, allowed);
    if (!send_content(piece))
      return false;
    allowed -= piece.size();
  }
  // A limit equal to the total or above it changes nothing. When both limits are below it, the cut
  // decides and the connection ends without the stall's wait.
  if (answer.cut_after && *answer.cut_after < total)
    return false;
  if (answer.stall_after && *answer.stall_after < total) {
    // Holds the connection open and silent until the client hangs up or the server stops.
    idle(fd, std::nullopt);
    return false;
  }
  // The zero-sized chunk marks a complete chunked body, so the cut and stalled paths above leave
  // without sending it.
  return answer.chunk_size == 0 || stream.write_all("0\r\n\r\n");
}

} // namespace kalvo::test_support
