#pragma once

// Mailbox names on the wire: the modified UTF-7 of IMAP (RFC 3501 section 5.1.3). Printable
// ASCII stands for itself ("&" as "&-"); every other character goes as UTF-16 in a Base64 run
// ("," for "/", no padding) between "&" and "-". Above the client, names are UTF-8.

#include "common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::imap {

// The wire form of a UTF-8 name. Fails (kind invalid_input) on text that is not UTF-8 and on a
// name holding a carriage return, a line feed or a NUL, which no mailbox can be named.
Result<std::string> encode_mailbox_name(std::string_view name);

// The UTF-8 form of a wire name, or nothing when it is not well-formed modified UTF-7 (8-bit
// bytes, a run that is not Base64 of whole UTF-16 units, an unpaired surrogate).
std::optional<std::string> decode_mailbox_name(std::string_view wire);

} // namespace kalvo::imap
