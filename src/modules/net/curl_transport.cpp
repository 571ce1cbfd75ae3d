#include "modules/net/curl_transport.h"

#include "common/text.h"
#include "modules/net/curl_global.h"
#include "modules/net/curl_options.h"
#include "modules/net/curl_trust.h"
#include "modules/net/curl_words.h"
#include "modules/net/url.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace kalvo::net {

namespace detail {

struct CurlHandle {
  CURL* curl = nullptr;
  ~CurlHandle() { curl_easy_cleanup(curl); }
};

void CurlHandleDeleter::operator()(CurlHandle* handle) const {
  delete handle;
}

void initialise_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Without it nothing of libcurl works; it fails only when the process is out of memory.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("libcurl could not be initialised");
  });
}

} // namespace detail

namespace {

// Idle handles kept for reuse; more callers at once than this make their own and drop them.
constexpr std::size_t kMaxIdleHandles = 4;

using detail::set_option;
using HeaderList = std::unique_ptr<curl_slist, detail::SlistDeleter>;

std::string_view trim_http_space(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

Error oversized_reply(std::size_t cap) {
  return fail(ErrorKind::protocol,
              fmt::format("A resposta HTTP passou do limite de {} bytes.", cap));
}

// What the callbacks learn while libcurl runs one request.
struct Transfer {
  const HttpRequest& request;
  HttpResponse response;
  // The head of the final answer (not an interim 1xx) has been read.
  bool head_done = false;
  // The body of this answer goes to the request's sink.
  bool streaming = false;
  // Why a callback ended the transfer, when the request fails for it.
  std::optional<Error> abort;
};

// A redirect that libcurl is about to follow: its head and body are not the answer.
bool is_followed_redirect(const Transfer& transfer) {
  const HttpResponse& response = transfer.response;
  return transfer.request.max_redirects > 0 && response.status >= 300 && response.status < 400 &&
         response.header("Location").has_value();
}

// Returns false to end the transfer.
bool finish_head(Transfer& transfer) {
  HttpResponse& response = transfer.response;
  if (is_followed_redirect(transfer))
    return true;
  transfer.head_done = true;
  if (response.is_success() && transfer.request.body_sink) {
    transfer.streaming = true;
    auto begun = transfer.request.body_sink->begin(response);
    if (!begun) {
      transfer.abort = begun.take_error();
      return false;
    }
    return true;
  }
  // A declared length over the cap fails before any byte of the body is read.
  if (auto length = response.header("Content-Length")) {
    auto bytes = parse_decimal(trim_http_space(*length));
    if (bytes && *bytes > transfer.request.max_response_bytes) {
      if (response.is_success())
        transfer.abort = oversized_reply(transfer.request.max_response_bytes);
      return false;
    }
  }
  return true;
}

size_t read_header_line(Transfer& transfer, std::string_view line) {
  HttpResponse& response = transfer.response;
  if (line.starts_with("HTTP/")) {
    // Each status line starts a new head: an interim 1xx answer is followed by the real one.
    response = HttpResponse{};
    transfer.head_done = false;
    const std::size_t space = line.find(' ');
    const std::string_view rest = space == std::string_view::npos ? "" : line.substr(space + 1);
    const std::size_t gap = rest.find(' ');
    if (auto status = parse_decimal(trim_http_space(rest.substr(0, gap))); status && *status < 1000)
      response.status = static_cast<std::uint16_t>(*status);
    if (gap != std::string_view::npos)
      response.reason = std::string(trim_http_space(rest.substr(gap + 1)));
    return line.size();
  }
  if (trim_http_space(line).empty()) {
    if (response.status >= 200 && !finish_head(transfer))
      return 0;
    return line.size();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !response.headers.empty()) {
    // An old-style continuation line belongs to the header before it.
    auto& value = response.headers.back().value;
    value += ' ';
    value += trim_http_space(line);
    return line.size();
  }
  const std::size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    response.headers.push_back({std::string(trim_http_space(line.substr(0, colon))),
                                std::string(trim_http_space(line.substr(colon + 1)))});
  }
  return line.size();
}

size_t read_body_piece(Transfer& transfer, std::string_view piece) {
  if (transfer.streaming) {
    const std::size_t size = piece.size();
    while (!piece.empty()) {
      auto written = transfer.request.body_sink->write(piece.substr(0, kMaxBodyPieceBytes));
      if (!written) {
        transfer.abort = written.take_error();
        return 0;
      }
      piece.remove_prefix(std::min(piece.size(), kMaxBodyPieceBytes));
    }
    return size;
  }
  std::string& body = transfer.response.body;
  if (piece.size() > transfer.request.max_response_bytes - body.size()) {
    if (transfer.response.is_success())
      transfer.abort = oversized_reply(transfer.request.max_response_bytes);
    return 0;
  }
  body.append(piece);
  return piece.size();
}

// No exception may unwind through libcurl's frames: one ends the transfer instead.
template <class Read> size_t guarded(void* user, Read read) {
  auto& transfer = *static_cast<Transfer*>(user);
  try {
    return read(transfer);
  } catch (const std::exception& error) {
    transfer.abort = fail(ErrorKind::other, error.what());
  } catch (...) {
    transfer.abort = fail(ErrorKind::other, "unexpected failure while reading the answer");
  }
  return 0;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  return guarded(user, [&](Transfer& transfer) {
    return read_header_line(transfer, std::string_view(data, size * count));
  });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  return guarded(user, [&](Transfer& transfer) {
    return read_body_piece(transfer, std::string_view(data, size * count));
  });
}

ErrorKind http_kind_of(CURLcode code) {
  switch (code) {
  case CURLE_OPERATION_TIMEDOUT:
    return ErrorKind::timed_out;
  case CURLE_COULDNT_RESOLVE_PROXY:
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_CONNECT:
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
  case CURLE_GOT_NOTHING:
  case CURLE_PARTIAL_FILE:
  case CURLE_PROXY:
    return ErrorKind::network;
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CERTPROBLEM:
  case CURLE_SSL_CIPHER:
  case CURLE_SSL_CACERT_BADFILE:
  case CURLE_SSL_ISSUER_ERROR:
  case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
  case CURLE_SSL_INVALIDCERTSTATUS:
  case CURLE_SSL_CRL_BADFILE:
  case CURLE_SSL_SHUTDOWN_FAILED:
  case CURLE_SSL_ENGINE_NOTFOUND:
  case CURLE_SSL_ENGINE_SETFAILED:
  case CURLE_SSL_ENGINE_INITFAILED:
  case CURLE_USE_SSL_FAILED:
    return ErrorKind::tls;
  case CURLE_UNSUPPORTED_PROTOCOL:
  case CURLE_URL_MALFORMAT:
    return ErrorKind::invalid_input;
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
  case CURLE_BAD_CONTENT_ENCODING:
  case CURLE_TOO_MANY_REDIRECTS:
    return ErrorKind::protocol;
  default:
    return ErrorKind::other;
  }
}

// libcurl's own words: the detail it wrote for this transfer ("Failed to connect to 127.0.0.1
// port 5 after 0 ms: Couldn't connect to server"), or the code's text when it wrote none.
Error curl_failure(CURLcode code, long os_errno, const char* detail) {
  return fail(http_kind_of(code),
              net::detail::describe_curl_failure(
                  code, os_errno, detail && *detail ? detail : curl_easy_strerror(code)));
}

bool is_token_char(char c) {
  return c > ' ' && c < 0x7F && c != ':';
}

Result<HeaderList> build_headers(const HttpRequest& request) {
  HeaderList list;
  const auto append = [&list](const std::string& line) -> Result<void> {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (!grown)
      return fail(ErrorKind::other, "out of memory");
    list.release();
    list.reset(grown);
    return {};
  };
  bool has_content_type = false;
  for (const auto& header : request.headers) {
    bool valid = !header.name.empty();
    for (char c : header.name)
      valid = valid && is_token_char(c);
    for (char c : header.value)
      valid = valid && c != '\r' && c != '\n' && c != '\0';
    // The value is left out of the text: it may be a token.
    if (!valid)
      return fail(ErrorKind::invalid_input, "Cabeçalho HTTP inválido na requisição.");
    has_content_type = has_content_type || common::ascii_iequals(header.name, "Content-Type");
    // libcurl drops a header written "Name:" and sends one written "Name;" with an empty value.
    KALVO_CHECK(
        append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value));
  }
  if (request.method == HttpMethod::post) {
    // No waiting for "100 Continue" before a large body, and no form type the caller did not
    // choose.
    KALVO_CHECK(append("Expect:"));
    if (!has_content_type)
      KALVO_CHECK(append("Content-Type:"));
  }
  return list;
}

// The scheme rule: https always, plain http only when allowed and only to a loopback host.
Result<ParsedUrl> check_url(const HttpRequest& request) {
  KALVO_TRY(ParsedUrl url, parse_url(request.url));
  if (url.scheme == "https")
    return url;
  if (url.scheme != "http")
    return fail(ErrorKind::invalid_input,
                fmt::format("Esquema de URL não suportado: {}.", url.scheme));
  if (!request.allow_loopback_http || !is_loopback_host(url.host))
    return fail(ErrorKind::invalid_input,
                fmt::format("HTTP sem TLS recusado para o host {}.", url.host));
  return url;
}

} // namespace

CurlHttpTransport::CurlHttpTransport(TlsTrust trust) : trust_(std::move(trust)) {
  detail::initialise_curl_once();
}

CurlHttpTransport::~CurlHttpTransport() = default;

Result<CurlHttpTransport::Handle> CurlHttpTransport::take_handle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      Handle handle = std::move(idle_.back());
      idle_.pop_back();
      return handle;
    }
  }
  Handle handle(new detail::CurlHandle);
  handle->curl = curl_easy_init();
  if (!handle->curl)
    return fail(ErrorKind::other, "libcurl could not make a handle");
  return handle;
}

void CurlHttpTransport::give_back(Handle handle) {
  std::lock_guard lock(mutex_);
  if (idle_.size() < kMaxIdleHandles)
    idle_.push_back(std::move(handle));
}

Result<HttpResponse> CurlHttpTransport::send(const HttpRequest& request) {
  KALVO_TRY(const ParsedUrl url, check_url(request));
  KALVO_TRY(HeaderList headers, build_headers(request));
  KALVO_TRY(Handle handle, take_handle());
  CURL* curl = handle->curl;
  // Forgets the options of the previous request but keeps its live connections.
  curl_easy_reset(curl);

  char detail[CURL_ERROR_SIZE] = {};
  Transfer transfer{request, {}, false, false, std::nullopt};
  // libcurl reads 0 as no limit at all.
  const long limit_ms = std::max(1L, static_cast<long>(request.time_limit.count()));

  set_option(curl, CURLOPT_URL, request.url.c_str());
  set_option(curl, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, CURLOPT_ERRORBUFFER, detail);
  set_option(curl, CURLOPT_PROTOCOLS_STR, url.scheme == "http" ? "http" : "https");
  if (request.max_redirects > 0) {
    set_option(curl, CURLOPT_FOLLOWLOCATION, 1L);
    set_option(curl, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    set_option(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    set_option(curl, CURLOPT_FOLLOWLOCATION, 0L);
  }
  set_option(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(curl, CURLOPT_TIMEOUT_MS, limit_ms);
  set_option(curl, CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  // A loopback peer is this machine: a proxy from the environment must not stand between.
  if (is_loopback_host(url.host))
    set_option(curl, CURLOPT_NOPROXY, "*");

  set_option(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set_option(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  detail::CurlTrust trust{trust_, std::nullopt};
  if (detail::use_trust_store(curl, trust) != CURLE_OK)
    throw std::logic_error("libcurl refused its TLS context options");

  set_option(curl, CURLOPT_HEADERFUNCTION, &on_header);
  set_option(curl, CURLOPT_HEADERDATA, &transfer);
  set_option(curl, CURLOPT_WRITEFUNCTION, &on_body);
  set_option(curl, CURLOPT_WRITEDATA, &transfer);
  // A streamed body arrives in pieces as large as a sink takes, so a large download costs fewer
  // callbacks.
  if (request.body_sink)
    set_option(curl, CURLOPT_BUFFERSIZE, static_cast<long>(kMaxBodyPieceBytes));
  set_option(curl, CURLOPT_HTTPHEADER, headers.get());

  switch (request.method) {
  case HttpMethod::get:
    set_option(curl, CURLOPT_HTTPGET, 1L);
    break;
  case HttpMethod::post:
    set_option(curl, CURLOPT_POST, 1L);
    set_option(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set_option(curl, CURLOPT_POSTFIELDS, request.body.data());
    break;
  case HttpMethod::delete_:
    set_option(curl, CURLOPT_CUSTOMREQUEST, "DELETE");
    break;
  }

  const CURLcode code = curl_easy_perform(curl);
  long os_errno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
  // The handle no longer points at this call's header list or buffers once it is idle.
  set_option(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  set_option(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  set_option(curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(nullptr));
  give_back(std::move(handle));

  if (code == CURLE_OK)
    return std::move(transfer.response);
  if (transfer.head_done && !transfer.response.is_success()) {
    // An error answer is known by its status; a body that could not be read counts as empty.
    transfer.response.body.clear();
    transfer.response.body_unreadable = true;
    return std::move(transfer.response);
  }
  if (transfer.abort)
    return std::move(*transfer.abort);
  if (trust.failure)
    return std::move(*trust.failure);
  return curl_failure(code, os_errno, detail);
}

} // namespace kalvo::net
