#pragma once

// URLs: percent-encoding of values put into paths, queries and form bodies, the parts of an
// absolute URL, and the rule for plain http (loopback hosts only).

#include "common/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvo::net {

// Keeps the ASCII letters and digits and "-", ".", "_", "~"; every other byte of the text
// becomes "%" and two upper-case hexadecimal digits (a space is "%20").
std::string percent_encode(std::string_view text);

struct FormField {
  std::string name;
  std::string value;
};

// "name=value" pairs joined by "&", in the given order, each side encoded as
// application/x-www-form-urlencoded: letters, digits and "*", "-", ".", "_" are kept, a space is
// "+", every other byte is "%" and two upper-case hexadecimal digits.
std::string form_urlencode(const std::vector<FormField>& fields);

struct ParsedUrl {
  std::string scheme; // lower case
  std::string host;   // as written in the URL, an IPv6 address within brackets; empty when none
  std::optional<std::uint16_t> port; // only when written in the URL
  std::string path;                  // "/" at least for http and https
  std::optional<std::string> query;
  std::optional<std::string> fragment;
  bool has_user = false;
  bool has_password = false;
};

// Parses an absolute URL; the error text is the URL parser's own (kind invalid_input).
Result<ParsedUrl> parse_url(std::string_view url);

// localhost (any case), an IPv4 address of 127.0.0.0/8, or [::1].
bool is_loopback_host(std::string_view host);

// Whether a URL may carry codes and tokens: https with a host, or http to a loopback host.
bool is_https_or_loopback_http(std::string_view url);

} // namespace kalvo::net
