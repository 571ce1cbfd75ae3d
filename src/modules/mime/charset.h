#pragma once

// Text from outside into UTF-8. Nothing here fails: what cannot be converted becomes U+FFFD.

#include <string>
#include <string_view>

namespace kalvo::mime {

// `bytes` read in `charset` (any name or alias the converter knows, letter case ignored). An
// unknown or empty charset reads the bytes as UTF-8. UTF-16 without a byte order mark is read
// big-endian.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// `bytes` as UTF-8, each invalid sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view bytes);

// An unstructured header value with its RFC 2047 encoded words decoded one by one: blanks between
// adjacent words dropped, adjacent words of one charset converted together, and a word that
// cannot be decoded (unknown charset or encoding, bad Base64 or Q text, no "?=" within 75
// characters and before a blank) kept as written. Raw 8-bit text that is not UTF-8 is read as
// windows-1252. Control characters other than the tab come out as blanks. Linear in the value.
std::string decode_header_text(std::string_view value);

} // namespace kalvo::mime
