#pragma once

// Base64 (RFC 4648): the standard alphabet with "=" padding, and the URL-safe alphabet. The
// decoders are strict: no white space, no other character, and the unused low bits of the last
// character must be zero, so every text has exactly one reading.

#include "common/result.h"

#include <string>
#include <string_view>

namespace kalvo::net {

enum class Base64Padding {
  none,     // no "=" at all
  required, // the length is a multiple of 4, "=" filling the last group
};

// Standard alphabet ("+", "/"), with padding.
std::string base64_encode(std::string_view bytes);
// URL-safe alphabet ("-", "_"), without padding.
std::string base64url_encode(std::string_view bytes);

// The error text names the first fault and its position (kind invalid_input).
Result<std::string> base64_decode(std::string_view text);
Result<std::string> base64url_decode(std::string_view text, Base64Padding padding);

} // namespace kalvo::net
