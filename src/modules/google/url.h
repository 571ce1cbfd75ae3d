#pragma once

// The URL reading the sign-in needs: redirect addresses, endpoint settings and the request
// target of the loopback callback. Strict where a mistake would send the browser or a token to
// the wrong place (scheme, host, port), and forgiving in the path the way a browser is, so that a
// path compares equal to the one the browser will request. Error texts never quote the input:
// a request target carries the authorization code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kalvo::google::detail {

struct Url {
  std::string scheme; // lower-case
  // Lower-case domain, dotted-decimal IPv4, or the canonical IPv6 form in square brackets.
  // Absent for an address without "//", and for an empty authority.
  std::optional<std::string> host;
  // Present only when written and not the scheme's default port.
  std::optional<std::uint16_t> port;
  // Dot segments removed and the bytes a browser escapes percent-encoded; "/" when empty under
  // http, https, ws, wss and ftp.
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Result<Url> parse_url(std::string_view text);

// 127.0.0.1, localhost or [::1], as parse_url writes a host.
bool is_loopback_host(std::string_view host);

} // namespace kalvo::google::detail
