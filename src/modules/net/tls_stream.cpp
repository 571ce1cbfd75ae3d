/*
 * Opens TCP connections, runs the TLS handshake over them and turns the result into a
 * blocking-style stream with time limits. TlsClient resolves and connects a non-blocking socket,
 * then handshake_until builds a State that owns the socket and the SSL object. OpenSSL reaches the
 * socket through a custom BIO whose callbacks record the system error and the end of stream in the
 * Socket struct. SSL calls that cannot finish go to State::wait_after, which either polls until
 * the deadline so the caller can repeat the call, or turns the failure into an error. Contexts are
 * shared between clients, while the root store is fetched again for each handshake.
 */
#include "modules/net/tls_stream.h"

#include "common/failure_words.h"
#include "modules/net/address_list.h"
#include "modules/net/trust_store.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kalvo::net {

namespace detail {

// Owns one reference to the SSL_CTX, so it is passed around in a shared_ptr and not copied: a copy
// would free the context twice.
struct TlsContext {
  SSL_CTX* context = nullptr;
  ~TlsContext() { SSL_CTX_free(context); }
};

} // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

// The socket under the TLS layer. OpenSSL's own socket BIO writes with write(2), which raises
// SIGPIPE when the peer has gone; this one sends with MSG_NOSIGNAL and keeps the OS's error.
struct Socket {
  int fd = -1;
  // Last hard errno from send or recv, kept here because later library calls may overwrite errno
  // before wait_after builds its text. It stays 0 when the socket itself never failed.
  int error = 0;
  bool ended = false;
};

int socket_write(BIO* bio, const char* data, int size) {
  auto* socket = static_cast<Socket*>(BIO_get_data(bio));
  // A retry flag left from an earlier call would make a hard failure look like one worth waiting
  // for.
  BIO_clear_retry_flags(bio);
  const ssize_t sent = ::send(socket->fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
  if (sent >= 0)
    return static_cast<int>(sent);
  // Setting the retry flag makes SSL_get_error answer SSL_ERROR_WANT_WRITE, and wait_after then
  // polls. Without it the SSL layer would take a full socket buffer for a fatal error.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    BIO_set_retry_write(bio);
  else
    socket->error = errno;
  return -1;
}

int socket_read(BIO* bio, char* data, int size) {
  auto* socket = static_cast<Socket*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  const ssize_t got = ::recv(socket->fd, data, static_cast<std::size_t>(size), 0);
  if (got >= 0) {
    // recv answers 0 when the peer has closed its side. The flag is what BIO_CTRL_EOF reports
    // later, and no retry flag is set, so the end is not waited on.
    socket->ended = got == 0;
    return static_cast<int>(got);
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
    BIO_set_retry_read(bio);
  else
    socket->error = errno;
  return -1;
}

long socket_control(BIO* bio, int command, long, void*) {
  switch (command) {
  // There is no buffer here, so a flush has nothing to do, but it must report success: the
  // handshake flushes after its messages and takes 0 for a failure.
  case BIO_CTRL_FLUSH:
    return 1;
  case BIO_CTRL_EOF:
    // How OpenSSL tells an end of the stream from a failed read.
    return static_cast<Socket*>(BIO_get_data(bio))->ended ? 1 : 0;
  default:
    return 0;
  }
}

int socket_create(BIO* bio) {
  // BIO_read and BIO_write refuse a BIO that is not marked initialised. The Socket pointer is
  // attached afterwards by handshake_until, and since the BIO does not own the descriptor no
  // destroy callback is set.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  // Built once, on first use, and kept for the life of the process. Initialisation of a function's
  // static is thread-safe, and if it throws the next call tries again.
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kalvo socket");
    if (!made || BIO_meth_set_write(made, socket_write) != 1 ||
        BIO_meth_set_read(made, socket_read) != 1 || BIO_meth_set_ctrl(made, socket_control) != 1 ||
        BIO_meth_set_create(made, socket_create) != 1)
      throw std::runtime_error("OpenSSL could not make a BIO method");
    return made;
  }();
  return method;
}

using detail::openssl_reason;

bool is_ip_address(const std::string& host) {
  // Only scratch space for inet_pton: 16 bytes hold an IPv6 address and so also the 4 of an IPv4
  // one.
  in6_addr address;
  return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// Never negative, because poll takes a negative timeout as "wait forever". The cast drops
// fractions, so 0.4 ms left becomes 0.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
}

enum class Readiness { ready, timed_out, failed };

// Waits for `events` on `fd` until the deadline; EINTR does not shorten the wait.
Readiness wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watched{fd, events, 0};
    // Rounded up so that a wait never ends a hair early and spins.
    const auto left = left_until(deadline) + std::chrono::milliseconds(1);
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // Ready also covers POLLERR and POLLHUP. The caller's next call on the socket then finds out
    // what happened.
    if (ready > 0)
      return Readiness::ready;
    if (ready == 0) {
      if (Clock::now() >= deadline)
        return Readiness::timed_out;
      continue;
    }
    if (errno != EINTR)
      return Readiness::failed;
  }
}

// Closes the descriptor on each path that leaves the scope, unless release() has handed it to the
// caller and left -1 behind.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0)
      ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

using detail::AddrInfoDeleter;

// A connected non-blocking socket to the first address that accepts before the deadline.
Result<int> connect_tcp(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
  addrinfo hints{};
  // Both IPv4 and IPv6 addresses are wanted, and they are tried in the order the resolver gives.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // For EAI_SYSTEM the real reason is in errno, so it must be read before another call can
    // change it.
    std::string why = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
    if (resolved == EAI_NONAME || resolved == EAI_NODATA)
      why = common::with_failure_meaning(common::CommonFailure::host_not_found, why);
    return fail(ErrorKind::network, fmt::format("Não foi possível resolver {}: {}", host, why));
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

  // Remembers why the latest address failed, since only that reason reaches the final message.
  int last_error = ECONNREFUSED;
  for (const addrinfo* address = list.get(); address; address = address->ai_next) {
    FdCloser socket{::socket(address->ai_family,
                             address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                             address->ai_protocol)};
    if (socket.fd < 0) {
      last_error = errno;
      continue;
    }
    if (::connect(socket.fd, address->ai_addr, address->ai_addrlen) != 0) {
      // EINPROGRESS is the normal answer of a non-blocking connect. Other errors rule out this
      // address, and the loop moves to the next.
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      // All addresses share one deadline: with a 5 s limit, a first address refused after 1 s
      // leaves 4 s for the second. A timeout therefore ends the whole attempt, as no time remains
      // for another address.
      const Readiness readiness = wait_for(socket.fd, POLLOUT, deadline);
      if (readiness == Readiness::timed_out)
        return fail(ErrorKind::timed_out,
                    fmt::format("Tempo esgotado ao conectar a {}:{}.", host, port));
      // A socket turns writable when the connect fails as well as when it succeeds, so SO_ERROR
      // has to tell which it was.
      int error = 0;
      socklen_t size = sizeof error;
      if (readiness == Readiness::failed ||
          getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        error = errno;
      if (error != 0) {
        last_error = error;
        continue;
      }
    }
    // Commands are small and answered one by one: no waiting to fill a segment.
    const int one = 1;
    // The result is ignored because the connection works without the option, only with possible
    // delays.
    setsockopt(socket.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket.release();
  }
  return fail(ErrorKind::network, fmt::format("Falha ao conectar a {}:{}: {}", host, port,
                                              common::describe_errno(last_error)));
}

} // namespace

// Lives on the heap behind TlsStream's unique_ptr. The BIO keeps a raw pointer to `socket`, so
// this object must not change address while `ssl` exists; moving a TlsStream moves only the
// pointer.
struct TlsStream::State {
  std::string host;
  TimeLimits limits;
  Socket socket;
  SSL* ssl = nullptr;
  // A fatal TLS error or a cut: no close notice may follow.
  bool broken = false;

  ~State() { close(); }

  // The order matters: the notice is sent through the BIO, so the SSL object goes first and the
  // descriptor after it. Both are reset, which makes a second call do nothing.
  void close() {
    if (ssl) {
      if (!broken) {
        // The notice goes out if the socket takes it at once; the peer's answer is not awaited.
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
      ssl = nullptr;
      // The error queue belongs to the thread. An entry left by the shutdown could be taken by
      // SSL_get_error for a failure of the next connection used on this thread.
      ERR_clear_error();
    }
    if (socket.fd >= 0) {
      ::close(socket.fd);
      socket.fd = -1;
    }
  }

  // What to wait for after an SSL call that did not finish, or the error that ends it.
  // `what` names the step for the texts ("negociação TLS", "leitura", "escrita").
  Result<void> wait_after(int code, Clock::time_point deadline, bool handshake) {
    // Must follow the failed SSL call on the same thread, before other OpenSSL work, because it
    // looks at that thread's error queue. The direction to wait for comes from this answer and not
    // from the caller's operation: TLS may need to read in order to write, and the reverse.
    const int error = SSL_get_error(ssl, code);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ)
      events = POLLIN;
    else if (error == SSL_ERROR_WANT_WRITE)
      events = POLLOUT;
    if (events != 0) {
      switch (wait_for(socket.fd, events, deadline)) {
      case Readiness::ready:
        return {};
      case Readiness::timed_out:
        return fail(ErrorKind::timed_out,
                    handshake ? fmt::format("Tempo esgotado na negociação TLS com {}.", host)
                              : fmt::format("Tempo esgotado na conexão com {}.", host));
      case Readiness::failed:
        broken = true;
        return fail(ErrorKind::network,
                    fmt::format("Falha na conexão com {}: {}", host, std::strerror(errno)));
      }
    }
    broken = true;
    if (error == SSL_ERROR_SSL) {
      std::string reason = openssl_reason();
      // Tells a refused certificate from other handshake failures. With a certificate for another
      // name, the text gains "(hostname mismatch)" and the plain-language meaning in front.
      const long verified = SSL_get_verify_result(ssl);
      if (handshake && verified != X509_V_OK) {
        reason += fmt::format(" ({})", X509_verify_cert_error_string(verified));
        reason = common::with_failure_meaning(common::CommonFailure::certificate_refused, reason);
      }
      return fail(ErrorKind::tls,
                  handshake ? fmt::format("Falha na negociação TLS com {}: {}", host, reason)
                            : fmt::format("Falha no TLS com {}: {}", host, reason));
    }
    ERR_clear_error();
    // What remains are socket failures and ends of the stream. A saved errno names the failure; 0
    // means the peer went away without one.
    const int os_error = socket.error;
    if (handshake)
      return fail(
          ErrorKind::network,
          os_error != 0
              ? fmt::format("Falha na negociação TLS com {}: {}", host, std::strerror(os_error))
              : fmt::format("{} encerrou a conexão durante a negociação TLS.", host));
    return fail(ErrorKind::network,
                os_error != 0
                    ? fmt::format("Falha na conexão com {}: {}", host, std::strerror(os_error))
                    : fmt::format("A conexão com {} foi interrompida.", host));
  }
};

namespace {

// The context's own store stays empty: each connection is given the trust's store of the moment.
Result<std::shared_ptr<detail::TlsContext>> make_context() {
  // The owner exists before SSL_CTX_new runs, so the early return below also frees the context.
  auto context = std::make_shared<detail::TlsContext>();
  context->context = SSL_CTX_new(TLS_client_method());
  SSL_CTX* ctx = context->context;
  if (!ctx || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1)
    return fail(ErrorKind::tls, openssl_reason());
  // With this mode a client handshake fails when the chain or the expected name does not verify,
  // instead of going on.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Every later protocol frames its own messages, so a missing close notice is just an end.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // SSL_write may return after one record (at most 16 KB of data), so write_all sees progress
  // inside a large block and renews its deadline.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
  return context;
}

} // namespace

Result<TlsClient> TlsClient::create(const TlsTrust& trust) {
  // Roots that cannot be read fail here rather than at the first handshake.
  KALVO_CHECK(detail::current_store(trust));
  // One context per trust: making one costs more than a stat of the roots' files.
  KALVO_TRY(auto context, detail::shared_client_context(trust, &make_context));
  // The client keeps its own copy of the trust because handshake_until asks it for the current
  // store at each connection.
  return TlsClient(std::move(context), trust);
}

Result<TlsStream> TlsClient::connect(std::string_view host_text, std::uint16_t port,
                                     TimeLimits limits) const {
  const std::string host(host_text);
  // The explicit length 4 is needed because the literal begins with NUL; measured as a C string it
  // would be empty and refuse nothing. A NUL in the host would also cut it short at c_str(), so
  // "a\0b" would be checked as "a".
  if (host.empty() || host.find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos)
    return fail(ErrorKind::invalid_input, fmt::format("Nome de servidor inválido: \"{}\".", host));
  // One deadline covers the TCP connect and the handshake: if the first takes 2 s of 5 s, the
  // second has 3 s.
  const Clock::time_point deadline = Clock::now() + limits.connect;
  KALVO_TRY(const int fd, connect_tcp(host, port, deadline));
  return handshake_until(fd, host, limits, deadline);
}

Result<TlsStream> TlsClient::handshake(int fd, std::string_view host_text,
                                       TimeLimits limits) const {
  const std::string host(host_text);
  if (host.empty() || host.find_first_of(std::string_view("\0\r\n ", 4)) != std::string::npos) {
    ::close(fd);
    return fail(ErrorKind::invalid_input, fmt::format("Nome de servidor inválido: \"{}\".", host));
  }
  // The limits hold only if the caller's socket is non-blocking, as those of connect_tcp are. On a
  // blocking one, recv would wait by itself, outside the deadline.
  return handshake_until(fd, host, limits, Clock::now() + limits.connect);
}

Result<TlsStream> TlsClient::handshake_until(int fd, const std::string& host, TimeLimits limits,
                                             std::chrono::steady_clock::time_point deadline) const {
  auto state = std::make_unique<TlsStream::State>();
  state->host = host;
  state->limits = limits;
  // From here State owns the descriptor, so each early return below closes it.
  state->socket.fd = fd;
  state->ssl = SSL_new(context_->context);
  BIO* bio = BIO_new(socket_method());
  if (!state->ssl || !bio) {
    // The BIO is not attached yet, so it is freed by hand; State frees the SSL object.
    BIO_free(bio);
    return fail(ErrorKind::tls, openssl_reason());
  }
  BIO_set_data(bio, &state->socket);
  // Ownership of the BIO passes to the SSL object. Passing the same BIO for reading and writing
  // takes a single reference.
  SSL_set_bio(state->ssl, bio, bio);

  SSL* ssl = state->ssl;
  // The roots as they stand now, for a client that outlives a change of the trust's files.
  KALVO_TRY(const detail::X509StorePtr store, detail::current_store(trust_));
  // set1 takes a reference of its own, so the local `store` may be released on return.
  if (SSL_set1_verify_cert_store(ssl, store.get()) != 1)
    return fail(ErrorKind::tls, openssl_reason());
  bool named = false;
  if (is_ip_address(host)) {
    // RFC 6066 sends no address as SNI; the certificate must name the address itself.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    named =
        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  // Going on without a name set would accept a valid certificate issued to some other host.
  if (!named)
    return fail(ErrorKind::tls,
                fmt::format("Falha na negociação TLS com {}: {}", host, openssl_reason()));
  for (;;) {
    const int done = SSL_connect(ssl);
    if (done == 1)
      break;
    KALVO_CHECK(state->wait_after(done, deadline, true));
  }
  return TlsStream(std::move(state));
}

TlsStream::TlsStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here and not in the header, where State is incomplete and unique_ptr could not delete
// it. A moved-from stream has a null state_, which is_open, close and host allow for.
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

Result<std::size_t> TlsStream::read_some(char* buffer, std::size_t size) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão já foi encerrada.");
  State& state = *state_;
  // SSL_read takes an int, so larger buffers are capped at 1 GiB; the caller gets fewer bytes than
  // asked for, which the contract allows.
  const int wanted = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  // Set once, outside the loop, so TLS records that carry no application data do not prolong the
  // wait.
  const Clock::time_point deadline = Clock::now() + state.limits.io;
  for (;;) {
    const int got = SSL_read(state.ssl, buffer, wanted);
    if (got > 0)
      return static_cast<std::size_t>(got);
    // Covers the close notice and, through SSL_OP_IGNORE_UNEXPECTED_EOF, a plain end of the
    // connection. The stream still counts as open until close().
    if (SSL_get_error(state.ssl, got) == SSL_ERROR_ZERO_RETURN)
      return std::size_t{0};
    KALVO_CHECK(state.wait_after(got, deadline, false));
  }
}

Result<void> TlsStream::write_all(std::string_view bytes) {
  if (!is_open())
    return fail(ErrorKind::network, "A conexão já foi encerrada.");
  State& state = *state_;
  while (!bytes.empty()) {
    // Renewed on each pass, so a long write may take more than the limit in total as long as it
    // keeps advancing.
    const Clock::time_point deadline = Clock::now() + state.limits.io;
    const int wanted = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    const int sent = SSL_write(state.ssl, bytes.data(), wanted);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    // After a wait the loop repeats SSL_write with the same pointer and length, as OpenSSL
    // requires for an unfinished write; `bytes` shrinks only after success.
    KALVO_CHECK(state.wait_after(sent, deadline, false));
  }
  return {};
}

void TlsStream::close() {
  if (state_)
    state_->close();
}

bool TlsStream::is_open() const {
  // Tells whether close() has run, not whether the peer is still there: a failed read or write
  // leaves it true.
  return state_ && state_->ssl;
}

const std::string& TlsStream::host() const {
  // The method returns a reference, so a moved-from stream needs a string that outlives the call.
  static const std::string none;
  return state_ ? state_->host : none;
}

Result<std::unique_ptr<ByteStream>> TlsConnector::connect(std::string_view host, std::uint16_t port,
                                                          TimeLimits limits) const {
  // The client may go at the end of this call, since SSL_new took its own reference to the context
  // for the stream.
  KALVO_TRY(const TlsClient client, TlsClient::create(trust_));
  KALVO_TRY(TlsStream stream, client.connect(host, port, limits));
  return std::unique_ptr<ByteStream>(std::make_unique<TlsStream>(std::move(stream)));
}

} // namespace kalvo::net
