#include "modules/google/callback_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/text.h"
#include "modules/google/query.h"
#include "modules/google/url.h"

namespace kalvo::google {
namespace {

using Clock = std::chrono::steady_clock;

// Connections read at once; a browser opens a few speculative ones besides its redirect.
constexpr std::size_t kMaxOpenConnections = 16;
constexpr std::size_t kRequestReadCap = 8192;
// Pending bytes discarded before a connection is closed (see close_gracefully).
constexpr std::size_t kDrainCap = 64 * 1024;

constexpr const char* kNeedsHost = "Redirect URI precisa ter host local, exemplo "
                                   "http://127.0.0.1:17832/oauth/google/callback.";
constexpr const char* kNeedsLoopback = "Redirect URI Google precisa usar loopback local.";
constexpr const char* kNeedsPort = "Redirect URI precisa ter porta local, exemplo 17832.";
constexpr const char* kTimedOut = "Tempo esgotado aguardando login Google no navegador.";
constexpr const char* kEmptyRequest = "Requisição OAuth vazia.";
constexpr const char* kBadMethod = "Método OAuth inválido.";
constexpr const char* kIgnoredRoute = "Rota OAuth ignorada.";
constexpr const char* kBadState = "Estado OAuth inválido.";
constexpr const char* kSignedIn = "Login concluído. Pode voltar para o Kalvo.";
constexpr const char* kRequestTargetBase = "http://127.0.0.1";

std::string os_error_text(int error) {
  return std::generic_category().message(error);
}

Error os_error(int error) {
  return fail(ErrorKind::network, os_error_text(error));
}

int poll_timeout(Clock::duration remaining) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<decltype(ms)>(ms, 0, 60'000));
}

// --- binding --------------------------------------------------------------------------------

Result<Socket> listen_on(const sockaddr* address, socklen_t size) {
  Socket socket(::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.is_open())
    return os_error(errno);
  const int on = 1;
  // Lets a new sign-in bind the port while connections of the last one linger in TIME_WAIT; two
  // listeners on one port still fail.
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return os_error(errno);
  if (address->sa_family == AF_INET6 &&
      setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
    return os_error(errno);
  if (bind(socket.fd(), address, size) != 0 || listen(socket.fd(), SOMAXCONN) != 0)
    return os_error(errno);
  return socket;
}

bool is_loopback_address(const addrinfo& info) {
  if (info.ai_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(info.ai_addr);
    return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  }
  if (info.ai_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(info.ai_addr);
    return IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  return false;
}

// The first loopback address of the name that binds.
Result<Socket> listen_on_localhost(std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo("localhost", service.c_str(), &hints, &found); status != 0)
    return fail(ErrorKind::network, gai_strerror(status));
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  Error last = fail(ErrorKind::network, "localhost não tem endereço de loopback");
  for (const addrinfo* info = addresses.get(); info; info = info->ai_next) {
    // Only a loopback address keeps the code on this machine.
    if (!is_loopback_address(*info))
      continue;
    auto socket = listen_on(info->ai_addr, info->ai_addrlen);
    if (socket)
      return socket;
    last = socket.take_error();
  }
  return last;
}

Result<Socket> listen_on_host(const std::string& host, std::uint16_t port) {
  if (host == "localhost")
    return listen_on_localhost(port);
  if (host == "[::1]") {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(port);
    return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

Result<OAuthCallbackListener> open_on_free_port() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto socket = listen_on(reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (!socket)
    return fail(ErrorKind::network,
                fmt::format("Não foi possível abrir o callback OAuth local: {}", socket.error()));
  socklen_t size = sizeof address;
  if (getsockname(socket->fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return os_error(errno);
  return OAuthCallbackListener{
      fmt::format("http://127.0.0.1:{}{}", ntohs(address.sin_port), kDefaultCallbackPath),
      std::move(*socket), std::string(kDefaultCallbackPath)};
}

// --- one connection -------------------------------------------------------------------------

// A connection accepted and not yet decided: the bytes of its request head so far, and when it
// is dropped if the head has not come.
struct PendingConnection {
  Socket socket;
  std::string head;
  Clock::time_point deadline;
};

enum class HeadRead { partial, complete, failed };

// One read of a connection that poll found ready. The head is complete at the first line feed,
// at kRequestReadCap bytes or at the end of the stream; a connection whose first line has not
// ended by its deadline is dropped by the caller, never read as a shorter request.
HeadRead read_request_head(PendingConnection& pending) {
  std::array<char, kRequestReadCap> buffer{};
  const ssize_t n =
      recv(pending.socket.fd(), buffer.data(), kRequestReadCap - pending.head.size(), MSG_DONTWAIT);
  if (n < 0)
    return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ? HeadRead::partial
                                                                     : HeadRead::failed;
  if (n == 0)
    return HeadRead::complete;
  const std::string_view chunk(buffer.data(), static_cast<std::size_t>(n));
  pending.head += chunk;
  if (chunk.find('\n') != std::string_view::npos || pending.head.size() >= kRequestReadCap)
    return HeadRead::complete;
  return HeadRead::partial;
}

// Closing a socket with unread input makes the kernel reset the connection, and a browser may
// then drop the page it was sent; the rest of the request already here is read away first.
void close_gracefully(Socket& connection) {
  std::array<char, 4096> buffer{};
  std::size_t drained = 0;
  while (drained < kDrainCap) {
    const ssize_t n = recv(connection.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n <= 0)
      break;
    drained += static_cast<std::size_t>(n);
  }
  connection.reset();
}

std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < line.size();) {
    const std::size_t at = pos;
    const bool blank = common::is_unicode_whitespace(common::decode_utf8(line, pos));
    if (blank && start != std::string_view::npos) {
      words.push_back(line.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos)
    words.push_back(line.substr(start));
  return words;
}

// Answers with a page, then fails with `outcome`, or with the write's error.
Result<std::string> answer_and_fail(const Socket& connection, std::string_view message,
                                    Error outcome) {
  KALVO_CHECK(write_oauth_result_page(connection, false, message));
  return outcome;
}

// A request that is not the redirect of this sign-in: any local program, a port scan or a
// browser's speculative connection can send one, so it gets the failure page (when it still
// takes one) and the wait goes on.
std::nullopt_t refuse(const Socket& connection, std::string_view message) {
  (void)write_oauth_result_page(connection, false, message);
  return std::nullopt;
}

// The outcome of a connection whose request head came; nothing when the wait goes on. Only a GET
// of the expected path that carries the expected state decides the sign-in.
std::optional<Result<std::string>> serve_connection(const Socket& connection, std::string_view head,
                                                    std::string_view expected_path,
                                                    std::string_view expected_state) {
  if (head.empty())
    return refuse(connection, kEmptyRequest);

  const std::string text = detail::decode_utf8_lossy(head);
  std::string_view line(text);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  const auto words = split_words(line);
  if (words.size() < 2 || words[0] != "GET")
    return refuse(connection, kBadMethod);

  auto target = detail::parse_url(std::string(kRequestTargetBase) + std::string(words[1]));
  // A browser's other requests (the favicon) end here.
  if (!target || target->path != expected_path)
    return refuse(connection, kIgnoredRoute);

  const auto pairs = collect_query_pairs(target->query.value_or(""));
  const auto state = get_query_param(pairs, "state");
  if (!state || *state != expected_state)
    return refuse(connection, kBadState);
  if (const auto error = get_query_param(pairs, "error")) {
    const std::string message = get_query_param(pairs, "error_description").value_or(*error);
    return answer_and_fail(
        connection, message,
        fail(ErrorKind::auth_refused, fmt::format("Google recusou o login: {}", message)));
  }
  auto code = get_query_param(pairs, "code");
  if (!code || common::is_blank(*code))
    return Result<std::string>(make_callback_without_code_error());
  if (auto written = write_oauth_result_page(connection, true, kSignedIn); !written)
    return Result<std::string>(written.take_error());
  return Result<std::string>(std::move(*code));
}

// The opener's text may quote the address it was given, whose query carries the state.
std::string without_query_of(std::string text, std::string_view url) {
  const auto shown = url.substr(0, url.find('?'));
  for (auto at = text.find(url); !url.empty() && at != std::string::npos;
       at = text.find(url, at + shown.size()))
    text.replace(at, url.size(), shown);
  return text;
}

Result<void> write_all(const Socket& connection, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a browser that went away must not end the process with SIGPIPE.
    const ssize_t n = send(connection.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return os_error(errno);
    }
    if (n == 0)
      return fail(ErrorKind::network, "failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

} // namespace

Result<OAuthCallbackListener>
open_oauth_callback_listener(std::optional<std::string_view> redirect_uri) {
  const std::string_view text = redirect_uri ? common::trim(*redirect_uri) : std::string_view{};
  if (text.empty())
    return open_on_free_port();
  KALVO_TRY(auto url, detail::parse_url(text));
  if (!url.host)
    return fail(ErrorKind::invalid_input, kNeedsHost);
  if (!detail::is_loopback_host(*url.host))
    return fail(ErrorKind::invalid_input, kNeedsLoopback);
  // Port 0 would bind a port the browser is never sent to.
  if (!url.port || *url.port == 0)
    return fail(ErrorKind::invalid_input, kNeedsPort);
  auto socket = listen_on_host(*url.host, *url.port);
  if (!socket)
    return format_callback_bind_error(*url.host, *url.port, socket.error());
  return OAuthCallbackListener{std::string(text), std::move(*socket),
                               url.path.empty() ? std::string(kDefaultCallbackPath)
                                                : std::move(url.path)};
}

Result<std::string> wait_for_oauth_callback(Socket listener, std::string_view expected_path,
                                            std::string_view expected_state,
                                            const std::string& authorization_url,
                                            const BrowserOpener& open_browser,
                                            CallbackWaitLimits limits) {
  const int flags = fcntl(listener.fd(), F_GETFL);
  if (flags == -1 || fcntl(listener.fd(), F_SETFL, flags | O_NONBLOCK) == -1)
    return os_error(errno);
  if (auto opened = open_browser(authorization_url); !opened)
    return fail(fmt::format("Não foi possível abrir o navegador: {}",
                            without_query_of(std::move(opened).error(), authorization_url)));

  const auto deadline = Clock::now() + limits.total;
  // Connections are read side by side, so a stranger's idle one never holds the browser's.
  std::vector<PendingConnection> open;
  std::vector<pollfd> watched;
  for (;;) {
    auto now = Clock::now();
    if (now >= deadline)
      return fail(ErrorKind::timed_out, kTimedOut);
    auto wake = deadline;
    std::erase_if(open, [&](PendingConnection& pending) {
      if (pending.deadline > now) {
        wake = std::min(wake, pending.deadline);
        return false;
      }
      // Idle, or stalled inside its first line: it says nothing about the sign-in.
      close_gracefully(pending.socket);
      return true;
    });

    watched.assign(1, pollfd{listener.fd(), POLLIN, 0});
    for (const auto& pending : open)
      watched.push_back(pollfd{pending.socket.fd(), POLLIN, 0});
    if (poll(watched.data(), watched.size(), poll_timeout(wake - now)) < 0) {
      if (errno == EINTR)
        continue;
      return os_error(errno);
    }

    for (std::size_t i = 0; i < open.size(); ++i) {
      if (watched[i + 1].revents == 0)
        continue;
      PendingConnection& pending = open[i];
      const HeadRead read = read_request_head(pending);
      if (read == HeadRead::partial)
        continue;
      std::optional<Result<std::string>> outcome;
      // A connection that fails says nothing about the sign-in either.
      if (read == HeadRead::complete)
        outcome = serve_connection(pending.socket, pending.head, expected_path, expected_state);
      close_gracefully(pending.socket);
      if (outcome)
        return std::move(*outcome);
    }
    std::erase_if(open, [](const PendingConnection& pending) { return !pending.socket.is_open(); });

    if ((watched[0].revents & POLLIN) == 0)
      continue;
    now = Clock::now();
    for (;;) {
      Socket connection(accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection.is_open()) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          break;
        // ECONNABORTED: a connection given up before it was taken is no connection at all.
        if (errno == EINTR || errno == ECONNABORTED)
          continue;
        return os_error(errno);
      }
      // The newest connection is the likeliest to be the browser's redirect, so past the bound
      // the oldest one gives way.
      if (open.size() >= kMaxOpenConnections) {
        close_gracefully(open.front().socket);
        open.erase(open.begin());
      }
      const auto connection_deadline = std::min<Clock::time_point>(
          deadline, now + std::chrono::duration_cast<Clock::duration>(limits.per_connection));
      // A peer that reads nothing cannot hold the wait in a write either; the page is far smaller
      // than a socket's send buffer, so the write does not block in practice.
      // (A zero time would mean no limit at all.)
      const auto ms = std::max<std::int64_t>(
          1, std::chrono::ceil<std::chrono::milliseconds>(connection_deadline - now).count());
      const timeval send_limit{static_cast<time_t>(ms / 1000),
                               static_cast<suseconds_t>((ms % 1000) * 1000)};
      setsockopt(connection.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
      open.push_back(PendingConnection{std::move(connection), {}, connection_deadline});
    }
  }
}

Result<void> write_oauth_result_page(const Socket& connection, bool success,
                                     std::string_view message) {
  std::string escaped = escape_html_char(message, '&', "&amp;");
  escaped = escape_html_char(escaped, '<', "&lt;");
  escaped = escape_html_char(escaped, '>', "&gt;");
  escaped = escape_html_char(escaped, '"', "&quot;");
  const std::string_view title = success ? "Kalvo conectado" : "Falha no Kalvo";
  const std::string_view colour = success ? "#1f7a8c" : "#b42318";
  const std::string body =
      fmt::format("<!doctype html><html><head><meta charset=\"utf-8\"><title>{0}</title></head>"
                  "<body style=\"font-family:Segoe UI,Arial,sans-serif;margin:48px;color:#172026\">"
                  "<h1 style=\"color:{1}\">{0}</h1><p>{2}</p></body></html>",
                  title, colour, escaped);
  const std::string response = fmt::format("HTTP/1.1 200 OK\r\n"
                                           "Content-Type: text/html; charset=utf-8\r\n"
                                           "Content-Length: {}\r\n"
                                           "Connection: close\r\n"
                                           "\r\n"
                                           "{}",
                                           body.size(), body);
  return write_all(connection, response);
}

std::string escape_html_char(std::string_view text, char c, std::string_view entity) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    if (ch == c)
      out += entity;
    else
      out += ch;
  }
  return out;
}

Error format_callback_bind_error(std::string_view host, std::uint16_t port,
                                 std::string_view error) {
  return fail(
      ErrorKind::network,
      fmt::format("Não foi possível abrir o callback OAuth em {}:{}: {}", host, port, error));
}

Error make_callback_without_code_error() {
  return fail(ErrorKind::protocol, "Callback Google sem code.");
}

} // namespace kalvo::google
