#pragma once

// Body text of any charset label to UTF-8, the way web mail reads it: labels looked up in the
// WHATWG Encoding Standard's table ("iso-8859-1" and "us-ascii" are windows-1252), a leading
// byte-order mark winning over the label, and U+FFFD for every malformed sequence.

#include <optional>
#include <string>
#include <string_view>

namespace kalvo::gmail_api {

enum class TextEncoding {
  utf8,
  utf16le,
  utf16be,
  windows_1252,
  x_user_defined,
  replacement,
  // Every other encoding of the table, converted by iconv.
  other,
};

struct EncodingName {
  TextEncoding encoding;
  // The Encoding Standard's name ("windows-1252", "Shift_JIS").
  std::string_view name;
  // The converter's name for `other`.
  std::string_view iconv_name;
};

// The encoding of a label, already trimmed of blanks; ASCII case is ignored. None for a label
// the table does not have.
std::optional<EncodingName> encoding_for_label(std::string_view label);

// `bytes` read as `encoding`, after a leading byte-order mark (EF BB BF, FF FE, FE FF), which
// chooses the encoding instead and is dropped.
std::string decode_to_utf8(std::string bytes, const EncodingName& encoding);

// Whether the bytes are UTF-8; quick over runs of ASCII.
bool is_valid_utf8(std::string_view bytes);

// The bytes of windows-1252 as UTF-8; every byte has a reading.
std::string windows_1252_to_utf8(std::string_view bytes);

} // namespace kalvo::gmail_api
