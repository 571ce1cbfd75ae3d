/*
 * Splits a URL into scheme, host, port, path, query and fragment, and brings the scheme, host,
 * port and path to one spelling. parse_url cuts off the scheme first, then the fragment and the
 * query, and hands what is left to the helpers for authority and path; the first part that is
 * refused ends the parse. Hosts come out in lowercase or as inet_ntop prints them, with brackets
 * around IPv6, and is_loopback_host relies on that form.
 */
#include "modules/google/url.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <vector>

#include "common/text.h"

namespace kalvo::google::detail {
namespace {

constexpr const char* kBadScheme = "URL inválida: esquema ausente ou inválido.";
constexpr const char* kBadPort = "URL inválida: porta inválida.";
constexpr const char* kBadIpv6 = "URL inválida: endereço IPv6 inválido.";
constexpr const char* kBadIpv4 = "URL inválida: endereço IPv4 inválido.";
constexpr const char* kBadHost = "URL inválida: caractere inválido no host.";
constexpr const char* kUserInfo = "URL inválida: usuário e senha no endereço não são aceitos.";

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

struct SchemeInfo {
  std::string_view name;
  std::uint16_t default_port;
};
// The schemes whose empty path means "/" and whose default port is dropped.
constexpr std::array<SchemeInfo, 5> kSpecialSchemes{{
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
    {"ftp", 21},
}};

// Expects a lowercase name, as parse_scheme returns it. Null means that the scheme has no default
// port to drop and that an empty path stays empty.
const SchemeInfo* special_scheme(std::string_view scheme) {
  for (const auto& info : kSpecialSchemes)
    if (info.name == scheme)
      return &info;
  return nullptr;
}

Result<std::string> parse_scheme(std::string_view text, std::size_t& pos) {
  const auto colon = text.find(':');
  // The tests on the colon come first, so text[0] is not read when the text is empty.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return fail(ErrorKind::invalid_input, kBadScheme);
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return fail(ErrorKind::invalid_input, kBadScheme);
  }
  pos = colon + 1;
  return common::ascii_lowercase(text.substr(0, colon));
}

Result<std::string> parse_ip_literal(std::string_view inside) {
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(inside);
  in6_addr address{};
  if (inet_pton(AF_INET6, text.c_str(), &address) != 1)
    return fail(ErrorKind::invalid_input, kBadIpv6);
  // Printing the address back gives one spelling for all forms: "0:0:0:0:0:0:0:1" becomes "[::1]".
  std::array<char, INET6_ADDRSTRLEN> canonical{};
  inet_ntop(AF_INET6, &address, canonical.data(), canonical.size());
  return "[" + std::string(canonical.data()) + "]";
}

Result<std::string> parse_name_or_ipv4(std::string_view name) {
  // Percent escapes and letters outside ASCII are refused here, not decoded.
  for (const char c : name)
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_')
      return fail(ErrorKind::invalid_input, kBadHost);
  // A name whose last label is a number is an IPv4 address, and then only the dotted-decimal
  // form of four numbers is taken.
  const auto last_dot = name.rfind('.');
  const auto last_label = last_dot == std::string_view::npos ? name : name.substr(last_dot + 1);
  // "localhost." has an empty last label, so it stays a name and keeps its dot.
  bool numeric = !last_label.empty();
  for (const char c : last_label)
    numeric = numeric && is_digit(c);
  if (!numeric)
    return common::ascii_lowercase(name);
  const std::string text(name);
  in_addr address{};
  // "127.1" ends in a number but lacks the four parts, so it fails instead of being widened to
  // 127.0.0.1.
  if (inet_pton(AF_INET, text.c_str(), &address) != 1)
    return fail(ErrorKind::invalid_input, kBadIpv4);
  std::array<char, INET_ADDRSTRLEN> canonical{};
  inet_ntop(AF_INET, &address, canonical.data(), canonical.size());
  return std::string(canonical.data());
}

Result<std::optional<std::uint16_t>> parse_port(std::string_view digits, const SchemeInfo* scheme) {
  if (digits.empty())
    return std::optional<std::uint16_t>{};
  std::uint32_t value = 0;
  for (const char c : digits) {
    if (!is_digit(c))
      return fail(ErrorKind::invalid_input, kBadPort);
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Tested after each digit, so value never passes 655359 and cannot overflow, however long the
    // text is.
    if (value > 65535)
      return fail(ErrorKind::invalid_input, kBadPort);
  }
  // Only the scheme's own default is dropped: 443 disappears for https, while 80 stays.
  if (scheme && value == scheme->default_port)
    return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
}

Result<void> parse_authority(std::string_view authority, const SchemeInfo* scheme, Url& url) {
  if (authority.find('@') != std::string_view::npos)
    return fail(ErrorKind::invalid_input, kUserInfo);
  std::string_view host_text;
  std::string_view port_text;
  // An IPv6 address has colons of its own, so the closing bracket has to be found before the port.
  // "[::1]:5000" gives the host "[::1]" and the port "5000".
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return fail(ErrorKind::invalid_input, kBadIpv6);
    host_text = authority.substr(0, close + 1);
    const auto rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':')
      return fail(ErrorKind::invalid_input, kBadHost);
    if (!rest.empty())
      port_text = rest.substr(1);
  } else {
    const auto colon = authority.find(':');
    host_text = authority.substr(0, colon);
    if (colon != std::string_view::npos)
      port_text = authority.substr(colon + 1);
  }
  // Runs before the return for an empty host, so a bad port is refused there too.
  KALVO_TRY(url.port, parse_port(port_text, scheme));
  if (host_text.empty())
    return {};
  if (host_text.front() == '[') {
    KALVO_TRY(url.host, parse_ip_literal(host_text.substr(1, host_text.size() - 2)));
  } else {
    KALVO_TRY(url.host, parse_name_or_ipv4(host_text));
  }
  return {};
}

// The bytes a browser percent-encodes in a path before it sends it.
bool escaped_in_path(unsigned char c) {
  // "%" is not in the list, so an escape already present stays as it is: "%20" does not become
  // "%2520".
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}

// Keeps a list of segments that ".." shortens by one: "/a/./b/../c" keeps a and c and gives
// "/a/c". At the root ".." has nothing to remove, so "/../a" gives "/a".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> kept;
  bool trailing_slash = false;
  std::size_t start = 1; // the path begins with "/"
  for (;;) {
    const auto end = path.find('/', start);
    const auto segment = path.substr(start, end == std::string_view::npos ? end : end - start);
    const bool last = end == std::string_view::npos;
    if (segment == ".") {
      // A dot segment at the end stands for a directory, so "/a/b/.." becomes "/a/" and not "/a".
      trailing_slash = last;
    } else if (segment == "..") {
      if (!kept.empty())
        kept.pop_back();
      trailing_slash = last;
    } else {
      // Empty segments are kept as well, which preserves the final slash of "/a/" and doubled
      // slashes.
      kept.push_back(segment);
      trailing_slash = false;
    }
    if (last)
      break;
    start = end + 1;
  }
  std::string out;
  for (const auto segment : kept) {
    out += '/';
    out += segment;
  }
  if (out.empty() || trailing_slash)
    out += '/';
  return out;
}

std::string normalize_path(std::string_view raw, bool special) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  for (const char ch : raw) {
    // In a signed char a byte such as 0xC3 would be negative and give a bad index into kHex. Here
    // it comes out as "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (escaped_in_path(c)) {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    } else {
      escaped += ch;
    }
  }
  if (escaped.empty())
    return special ? "/" : "";
  // remove_dot_segments skips the first character as the slash, so text without one must not reach
  // it.
  if (escaped.front() != '/')
    return escaped;
  return remove_dot_segments(escaped);
}

} // namespace

Result<Url> parse_url(std::string_view text) {
  Url url;
  std::size_t pos = 0;
  KALVO_TRY(url.scheme, parse_scheme(text, pos));
  const SchemeInfo* scheme = special_scheme(url.scheme);
  auto rest = text.substr(pos);

  // The fragment goes first because a "?" after "#" belongs to it: "/a#b?c" has the fragment "b?c"
  // and no query. With both cut off, a "/" or "@" inside them cannot be mistaken for part of the
  // authority or path.
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (const auto question = rest.find('?'); question != std::string_view::npos) {
    url.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with("//")) {
    // No authority (mailto:, urn:, ...): nothing here can be a loopback listener.
    url.path = std::string(rest);
    return url;
  }
  rest.remove_prefix(2);
  const auto slash = rest.find('/');
  KALVO_CHECK(parse_authority(rest.substr(0, slash), scheme, url));
  url.path =
      normalize_path(slash == std::string_view::npos ? "" : rest.substr(slash), scheme != nullptr);
  return url;
}

bool is_loopback_host(std::string_view host) {
  // An exact comparison that expects the host from parse_url: "LOCALHOST" or "::1" without
  // brackets would not match, and neither does another 127.x.x.x address.
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

} // namespace kalvo::google::detail
