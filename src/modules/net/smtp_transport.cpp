#include "modules/net/smtp_transport.h"

#include <arpa/inet.h>
#include <poll.h>

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "common/failure_words.h"
#include "modules/net/curl_global.h"
#include "modules/net/curl_options.h"
#include "modules/net/curl_trust.h"
#include "modules/net/curl_words.h"
#include "modules/net/url.h"

namespace kalvo::net {
namespace {

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

using detail::set_option;
using Slist = std::unique_ptr<curl_slist, detail::SlistDeleter>;

// libcurl writes MAIL FROM and RCPT TO with the address as given: a line break or an angle
// bracket in it would end the command or the address early.
bool is_safe_envelope_address(std::string_view address) {
  if (address.empty())
    return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '<' || c == '>';
  });
}

bool is_ipv6_literal(const std::string& host) {
  in6_addr address;
  return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// The host as it stands in the URL, or nothing when it could change what the URL says.
std::optional<std::string> url_host(const std::string& host) {
  if (is_ipv6_literal(host))
    return "[" + host + "]";
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
  });
  if (!plain)
    return std::nullopt;
  return host;
}

ErrorKind smtp_kind_of(CURLcode code) {
  switch (code) {
  case CURLE_LOGIN_DENIED:
    return ErrorKind::auth_refused;
  case CURLE_OPERATION_TIMEDOUT:
    return ErrorKind::timed_out;
  case CURLE_USE_SSL_FAILED:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_ISSUER_ERROR:
    return ErrorKind::tls;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
    return ErrorKind::network;
  case CURLE_OUT_OF_MEMORY:
    return ErrorKind::other;
  default:
    return ErrorKind::protocol;
  }
}

struct Upload {
  std::string_view left;
};

// The server's last reply line, for the failure text: libcurl's own text names only the step.
// Only what the server sent is looked at; the lines libcurl sends (the login among them) are
// dropped unread, and nothing is printed.
// Of the lines libcurl sends only the start of an AUTH is looked at, to know one was sent.
struct ServerReply {
  std::string greeting;
  std::string last_line;
  bool sent_login = false;
};

int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  auto* reply = static_cast<ServerReply*>(user);
  if (type == CURLINFO_HEADER_OUT) {
    if (std::string_view(data, size).substr(0, 5) == "AUTH ")
      reply->sent_login = true;
    return 0;
  }
  if (type != CURLINFO_HEADER_IN)
    return 0;
  std::string_view line(data, std::min<std::size_t>(size, 512));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.remove_suffix(1);
  if (reply->greeting.empty() && reply->last_line.empty())
    reply->greeting.assign(line);
  reply->last_line.assign(line);
  return 0;
}

// Whether the failure is a refusal the server explained in its reply.
bool server_refused(CURLcode code) {
  return code == CURLE_LOGIN_DENIED || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
         code == CURLE_WEIRD_SERVER_REPLY || code == CURLE_UPLOAD_FAILED ||
         code == CURLE_REMOTE_ACCESS_DENIED || code == CURLE_QUOTE_ERROR ||
         code == CURLE_USE_SSL_FAILED;
}

std::size_t read_message(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  const std::size_t n = std::min(size * count, upload->left.size());
  std::memcpy(buffer, upload->left.data(), n);
  upload->left.remove_prefix(n);
  return n;
}

// What a send and a login check set alike: the URL, the security, the trust, the time limits and
// the login. `path` is the URL's path, which libcurl sends as the EHLO name ("" for its own).
Result<void> configure_session(CURL* curl, detail::CurlTrust& roots, const SmtpSession& session,
                               std::string_view path, char* detail, ServerReply& reply) {
  const std::optional<std::string> host = url_host(session.host);
  if (!host)
    return fail(ErrorKind::invalid_input,
                fmt::format("Nome de servidor SMTP inválido: \"{}\".", session.host));
  const bool implicit = session.security == SmtpSecurity::implicit;
  const std::string url = fmt::format("{}://{}:{}/{}", implicit ? "smtps" : "smtp", *host,
                                      static_cast<unsigned>(session.port), path);
  set_option(curl, CURLOPT_URL, url.c_str());
  set_option(curl, CURLOPT_PROTOCOLS_STR, implicit ? "smtps" : "smtp");
  set_option(curl, CURLOPT_NOSIGNAL, 1L);
  // Its text names the failure and the server's reply code, never what was sent.
  set_option(curl, CURLOPT_ERRORBUFFER, detail);
  // Verbose only so the callback sees the server's lines; it prints nothing.
  set_option(curl, CURLOPT_DEBUGFUNCTION, &on_debug);
  set_option(curl, CURLOPT_DEBUGDATA, &reply);
  set_option(curl, CURLOPT_VERBOSE, 1L);
  if (is_loopback_host(session.host))
    set_option(curl, CURLOPT_NOPROXY, "*");

  switch (session.security) {
  case SmtpSecurity::none:
    set_option(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_NONE));
    break;
  case SmtpSecurity::start_tls:
    // Fails when the server does not offer STARTTLS or the upgrade fails.
    set_option(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    break;
  case SmtpSecurity::implicit:
    break;
  }
  set_option(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (net::detail::use_trust_store(curl, roots) != CURLE_OK)
    throw std::logic_error("libcurl refused its TLS context options");

  set_option(curl, CURLOPT_CONNECTTIMEOUT_MS,
             std::max(1L, static_cast<long>(session.limits.connect.count())));
  set_option(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT,
             std::max(1L, static_cast<long>(session.limits.response.count())));
  // The upload of a large message waits on the server's window, not on a response.
  set_option(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  set_option(curl, CURLOPT_LOW_SPEED_TIME,
             std::max(1L, static_cast<long>(session.limits.response.count())));

  set_option(curl, CURLOPT_USERNAME, session.user.c_str());
  if (session.login == SmtpLogin::xoauth2) {
    set_option(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=XOAUTH2");
    set_option(curl, CURLOPT_XOAUTH2_BEARER, session.secret.c_str());
  } else {
    // libcurl takes the first of these the server offers, in its own order: PLAIN before LOGIN.
    set_option(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    set_option(curl, CURLOPT_PASSWORD, session.secret.c_str());
  }
  return {};
}

Error failure(CURL* curl, CURLcode code, const char* detail, const ServerReply& reply) {
  std::string text = *detail ? std::string(detail) : std::string(curl_easy_strerror(code));
  if (server_refused(code) && !reply.last_line.empty() && reply.last_line[0] >= '4' &&
      reply.last_line[0] <= '5') {
    text += ": " + reply.last_line;
    return fail(smtp_kind_of(code), common::with_failure_meaning(
                                        common::CommonFailure::server_refusal, std::move(text)));
  }
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  return fail(smtp_kind_of(code),
              net::detail::describe_curl_failure(code, os_errno, std::move(text)));
}

// Waits until the connection can be read (or written) or the limit has passed.
bool wait_ready(curl_socket_t socket, short events,
                std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return false;
    pollfd one{socket, events, 0};
    const int ready = ::poll(&one, 1, static_cast<int>(left.count()));
    if (ready > 0)
      return true;
    if (ready == 0 || errno != EINTR)
      return false;
  }
}

// QUIT on a connection libcurl left open after its connection phase, and the wait for the first
// line of the answer; libcurl itself would only close it. Failures are dropped: the session has
// done what it was opened for.
void quit_connection(CURL* curl, std::chrono::seconds limit) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK ||
      socket == CURL_SOCKET_BAD)
    return;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string_view left = "QUIT\r\n";
  while (!left.empty()) {
    std::size_t sent = 0;
    const CURLcode code = curl_easy_send(curl, left.data(), left.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (!wait_ready(socket, POLLOUT, deadline))
        return;
      continue;
    }
    if (code != CURLE_OK)
      return;
    left.remove_prefix(sent);
  }
  char buffer[512];
  for (;;) {
    std::size_t received = 0;
    const CURLcode code = curl_easy_recv(curl, buffer, sizeof buffer, &received);
    if (code == CURLE_AGAIN) {
      if (!wait_ready(socket, POLLIN, deadline))
        return;
      continue;
    }
    if (code != CURLE_OK || received == 0 ||
        std::string_view(buffer, received).find('\n') != std::string_view::npos)
      return;
  }
}

// The libcurl side of one session with the server. libcurl keeps the addresses of `error_text`,
// `reply` and `roots`, so a session stays where it was made.
struct Session {
  explicit Session(const TlsTrust& trust) : roots{trust, std::nullopt} {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Makes the handle and sets what a send and a login check share (see configure_session).
  Result<void> open(const SmtpSession& session, std::string_view path) {
    detail::initialise_curl_once();
    handle.reset(curl_easy_init());
    if (!handle)
      return fail(ErrorKind::other, "libcurl could not make a handle");
    return configure_session(handle.get(), roots, session, path, error_text, reply);
  }

  EasyHandle handle;
  char error_text[CURL_ERROR_SIZE] = {};
  ServerReply reply;
  net::detail::CurlTrust roots;
};

} // namespace

Result<void> send_smtp_mail(const TlsTrust& trust, const SmtpSendRequest& request) {
  if (!url_host(request.host))
    return fail(ErrorKind::invalid_input,
                fmt::format("Nome de servidor SMTP inválido: \"{}\".", request.host));
  if (!is_safe_envelope_address(request.envelope_from))
    return fail(ErrorKind::invalid_input, "Endereço de remetente inválido para o envelope SMTP.");
  if (request.envelope_to.empty())
    return fail(ErrorKind::invalid_input, "Nenhum destinatário no envelope SMTP.");
  Slist recipients;
  for (const std::string& address : request.envelope_to) {
    if (!is_safe_envelope_address(address))
      return fail(ErrorKind::invalid_input,
                  "Endereço de destinatário inválido para o envelope SMTP.");
    curl_slist* grown = curl_slist_append(recipients.get(), address.c_str());
    if (!grown)
      return fail(ErrorKind::other, "out of memory");
    recipients.release();
    recipients.reset(grown);
  }

  Session session(trust);
  // No path: libcurl greets with EHLO and this computer's host name.
  KALVO_CHECK(session.open(request, ""));
  CURL* curl = session.handle.get();

  Upload upload{request.message};
  set_option(curl, CURLOPT_MAIL_FROM, request.envelope_from.c_str());
  set_option(curl, CURLOPT_MAIL_RCPT, recipients.get());
  set_option(curl, CURLOPT_UPLOAD, 1L);
  set_option(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.message.size()));
  set_option(curl, CURLOPT_READFUNCTION, &read_message);
  set_option(curl, CURLOPT_READDATA, &upload);

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK)
    return {};
  if (session.roots.failure)
    return std::move(*session.roots.failure);
  return failure(curl, code, session.error_text, session.reply);
}

Result<SmtpLoginCheck> check_smtp_login(const TlsTrust& trust, const SmtpLoginRequest& request,
                                        std::string_view ehlo_name) {
  Session session(trust);
  KALVO_CHECK(session.open(request, percent_encode(ehlo_name)));
  CURL* curl = session.handle.get();
  // The greeting, EHLO, STARTTLS and the login are libcurl's connection phase; it stops there.
  set_option(curl, CURLOPT_CONNECT_ONLY, 1L);
  const CURLcode code = curl_easy_perform(curl);
  if (code != CURLE_OK)
    return session.roots.failure ? std::move(*session.roots.failure)
                                 : failure(curl, code, session.error_text, session.reply);
  quit_connection(curl, request.limits.response);
  return SmtpLoginCheck{session.reply.greeting, session.reply.sent_login};
}

} // namespace kalvo::net
