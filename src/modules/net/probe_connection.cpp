/*
 * Opens one TCP connection to a server, optionally wraps it in TLS, and exchanges raw bytes over
 * it. `open` resolves the name, connects a non-blocking socket under a deadline and then either
 * keeps the descriptor in `Plain` or hands it to the TLS handshake. From then on reads and writes
 * go to whichever of `plain_` and `tls_` was filled. `probe_host` checks the typed input before a
 * probe, and `describe_probe_error` turns a failed `open` into the text and kind to show.
 */
#include "modules/net/probe_connection.h"

#include <fmt/format.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/failure_words.h"
#include "common/text.h"
#include "modules/net/address_list.h"

namespace kalvo::net {
namespace {

using Clock = std::chrono::steady_clock;

using detail::AddrInfoDeleter;

// Waits for `events` until the deadline; EINTR does not shorten the wait. 0 when ready, else
// the errno that ended the wait (ETIMEDOUT for the deadline).
int wait_errno(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The cast drops fractions: with 2.7 ms left it gives 2, and poll waits 3. Past the deadline
    // poll still gets 1 ms, so a descriptor that is already ready counts as ready, not as timed
    // out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd watched{fd, events, 0};
    // Rounded up so that a wait never ends a hair early and spins.
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<long>(0, left.count()) + 1));
    // Error and hang-up events also count as ready; the caller's next getsockopt, recv or send
    // brings out the actual failure.
    if (ready > 0)
      return 0;
    if (ready == 0) {
      if (Clock::now() >= deadline)
        return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR)
      return errno;
  }
}

std::string decoded_trimmed(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  // The loop has no increment: `decode_utf8` moves `pos` past what it consumed.
  for (std::size_t pos = 0; pos < bytes.size();)
    common::append_utf8(text, common::decode_utf8(bytes, pos));
  return common::trimmed(text);
}

} // namespace

// Owns the descriptor of a connection without TLS, and of every connection while it is being
// opened; -1 means there is nothing to close.
struct ProbeConnection::Plain {
  int fd = -1;
  TimeLimits limits;
  ~Plain() {
    if (fd >= 0)
      ::close(fd);
  }
};

ProbeConnection::ProbeConnection(std::unique_ptr<Plain> plain, std::optional<TlsStream> tls)
    : plain_(std::move(plain)), tls_(std::move(tls)) {}
// Defaulted here, not in the header, because `unique_ptr<Plain>` needs the complete type to
// destroy it.
ProbeConnection::ProbeConnection(ProbeConnection&&) noexcept = default;
ProbeConnection& ProbeConnection::operator=(ProbeConnection&&) noexcept = default;
ProbeConnection::~ProbeConnection() = default;

ProbeOpened ProbeConnection::open(std::string_view host_text, std::uint16_t port, bool tls,
                                  const TlsTrust& trust, TimeLimits limits) {
  const std::string host(host_text);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int resolved = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (resolved != 0) {
    // EAI_SYSTEM means the cause is in errno, so errno is read before any other call can change
    // it.
    std::string why = resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
    if (resolved == EAI_NONAME || resolved == EAI_NODATA)
      why = common::with_failure_meaning(common::CommonFailure::host_not_found, why);
    return ProbeError{ProbeFailure::resolution, std::move(why)};
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  if (!list)
    return ProbeError{ProbeFailure::no_address, {}};

  // Only the first address: the probe tells whether that one answers.
  const addrinfo& address = *list;
  // Made before the socket, so each early return below closes the descriptor through the
  // destructor.
  auto plain = std::make_unique<Plain>();
  plain->limits = limits;
  plain->fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                       address.ai_protocol);
  if (plain->fd < 0)
    return ProbeError{ProbeFailure::connect, common::describe_errno(errno)};
  // The connect limit starts only here; the time getaddrinfo took is not counted, as that call
  // blocks without a limit of its own.
  const Clock::time_point deadline = Clock::now() + limits.connect;
  if (::connect(plain->fd, address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS)
      return ProbeError{ProbeFailure::connect, common::describe_errno(errno)};
    // A writable socket only says the attempt has ended, not that it succeeded; SO_ERROR holds the
    // outcome, 0 for connected. It overwrites `error`, so the single check below covers the
    // timeout, a failed getsockopt and a refused connection.
    int error = wait_errno(plain->fd, POLLOUT, deadline);
    socklen_t size = sizeof error;
    if (error == 0 && getsockopt(plain->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
      error = errno;
    if (error != 0)
      return ProbeError{ProbeFailure::connect, common::describe_errno(error)};
  }
  const int one = 1;
  setsockopt(plain->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!tls)
    return ProbeConnection(std::move(plain), std::nullopt);

  auto client = TlsClient::create(trust);
  if (!client)
    return ProbeError{ProbeFailure::tls_setup, client.error()};
  // The exchange leaves -1 in `plain`, so its destructor does not close the descriptor passed to
  // the handshake.
  auto stream = client->handshake(std::exchange(plain->fd, -1), host, limits);
  if (!stream)
    return ProbeError{ProbeFailure::handshake, stream.error()};
  // With TLS `plain_` stays null, which is why the methods below test `tls_` first and return
  // before touching `plain_`.
  return ProbeConnection(nullptr, std::move(*stream));
}

std::optional<std::string> ProbeConnection::read_reply() {
  char buffer[kProbeReadBytes];
  if (tls_) {
    auto got = tls_->read_some(buffer, sizeof buffer);
    if (!got || *got == 0)
      return std::nullopt;
    return decoded_trimmed({buffer, *got});
  }
  if (wait_errno(plain_->fd, POLLIN, Clock::now() + plain_->limits.io) != 0)
    return std::nullopt;
  ssize_t got = 0;
  do
    got = ::recv(plain_->fd, buffer, sizeof buffer, 0);
  while (got < 0 && errno == EINTR);
  // 0 is the end of the stream; both it and an error give no reply.
  if (got <= 0)
    return std::nullopt;
  return decoded_trimmed({buffer, static_cast<std::size_t>(got)});
}

Result<void> ProbeConnection::write_all(std::string_view bytes) {
  if (tls_)
    return tls_->write_all(bytes);
  while (!bytes.empty()) {
    // Sending is tried before waiting, as the socket buffer usually has room. MSG_NOSIGNAL turns a
    // closed peer into an EPIPE error instead of a SIGPIPE that would end the process.
    const ssize_t sent = ::send(plain_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return fail(ErrorKind::network, std::strerror(errno));
    // Reached when the socket takes no more bytes for now. Each wait gets a fresh `limits.io`, so
    // the limit bounds one stall and not the whole write.
    if (const int error = wait_errno(plain_->fd, POLLOUT, Clock::now() + plain_->limits.io))
      return fail(error == ETIMEDOUT ? ErrorKind::timed_out : ErrorKind::network,
                  std::strerror(error));
  }
  return {};
}

Result<std::string> probe_host(std::string_view typed_host, std::uint16_t port,
                               std::string_view protocol) {
  std::string host = common::trimmed(typed_host);
  // Checked after trimming, so a host of blanks alone counts as left empty.
  if (host.empty())
    return fail(ErrorKind::invalid_input, fmt::format("Informe o servidor {}.", protocol));
  if (port == 0)
    return fail(ErrorKind::invalid_input, fmt::format("Informe a porta {}.", protocol));
  return host;
}

Error describe_probe_error(ProbeError error, std::string_view host, std::uint16_t port,
                           std::string_view protocol) {
  switch (error.failure) {
  case ProbeFailure::no_address:
    return {fmt::format("Não foi possível resolver o endereço {}.", protocol), ErrorKind::network};
  case ProbeFailure::connect:
    return {fmt::format("Falha ao conectar em {}:{}: {}", host, port, error.text),
            ErrorKind::network};
  case ProbeFailure::handshake:
    return {fmt::format("Falha no TLS {}: {}", protocol, error.text), ErrorKind::tls};
  case ProbeFailure::resolution:
    return {std::move(error.text), ErrorKind::network};
  case ProbeFailure::tls_setup:
    return {std::move(error.text), ErrorKind::tls};
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {std::move(error.text), ErrorKind::other};
}

} // namespace kalvo::net
