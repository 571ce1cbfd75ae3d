/*
 * Encodes text for URLs and form bodies, splits absolute URLs with libcurl's parser, and decides
 * whether a URL is https or plain http to a loopback host. Both encoders work byte by byte, so a
 * character outside ASCII becomes several escapes. The final check parses first and then judges
 * the host as parsed, where an IPv6 address still has its brackets.
 */
#include "modules/net/url.h"

#include "common/text.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace kalvo::net {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Unlike std::isalnum, the answer does not depend on the locale, and bytes from 0x80 up are never
// kept.
bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  // The upper four bits pick the first digit and the lower four the second, so byte 0xC3 becomes
  // "%C3". The byte must be unsigned, or the shift could give a negative index.
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0x0F];
}

void append_form_encoded(std::string& out, std::string_view text) {
  for (unsigned char c : text) {
    if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      append_escaped(out, c);
  }
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

// The part, or nothing when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK)
    return std::nullopt;
  // libcurl allocates the text and curl_free must release it, even if copying it into the string
  // throws.
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

} // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += static_cast<char>(c);
    else
      append_escaped(out, c);
  }
  return out;
}

std::string form_urlencode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& field : fields) {
    // Each pair writes at least its "=", so the output is empty only before the first pair, even
    // when a name and value are both empty.
    if (!out.empty())
      out += '&';
    append_form_encoded(out, field.name);
    out += '=';
    append_form_encoded(out, field.value);
  }
  return out;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url)
    return fail(ErrorKind::other, "out of memory");
  // libcurl needs a null-terminated string, which a string_view does not promise.
  const std::string copy(text);
  // Schemes libcurl does not speak are still URLs; the caller decides what it accepts.
  const CURLUcode code =
      curl_url_set(url.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code != CURLUE_OK)
    return fail(ErrorKind::invalid_input, curl_url_strerror(code));

  ParsedUrl parsed;
  parsed.scheme = common::ascii_lowercase(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  parsed.host = url_part(url.get(), CURLUPART_HOST).value_or("");
  if (auto port = url_part(url.get(), CURLUPART_PORT)) {
    std::uint16_t number = 0;
    const auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), number);
    // A value above 65535 does not fit the 16-bit number and sets the error; the end check refuses
    // digits followed by anything else.
    if (error != std::errc() || end != port->data() + port->size())
      return fail(ErrorKind::invalid_input,
                  "Port number was not a decimal number between 0 and 65535");
    parsed.port = number;
  }
  parsed.path = url_part(url.get(), CURLUPART_PATH).value_or("");
  parsed.query = url_part(url.get(), CURLUPART_QUERY);
  parsed.fragment = url_part(url.get(), CURLUPART_FRAGMENT);
  parsed.has_user = url_part(url.get(), CURLUPART_USER).has_value();
  parsed.has_password = url_part(url.get(), CURLUPART_PASSWORD).has_value();
  return parsed;
}

bool is_loopback_host(std::string_view host) {
  if (common::ascii_iequals(host, "localhost"))
    return true;
  const std::string text(host);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 24) == 127;
  // The length is tested first, so front and back are not called on an empty host and size() - 2
  // cannot wrap.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string inner(host.substr(1, host.size() - 2));
    in6_addr v6{};
    return inet_pton(AF_INET6, inner.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

bool is_https_or_loopback_http(std::string_view text) {
  auto url = parse_url(text);
  if (!url || url->host.empty())
    return false;
  // An exact comparison is enough, as parse_url gives the scheme in lower case.
  if (url->scheme == "https")
    return true;
  return url->scheme == "http" && is_loopback_host(url->host);
}

} // namespace kalvo::net
