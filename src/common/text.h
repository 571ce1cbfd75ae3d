#pragma once

// Small text helpers shared by every module. Texts are UTF-8; "white space" is the Unicode
// White_Space property, and the ASCII helpers leave every other byte alone.

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::common {

bool is_unicode_whitespace(char32_t c);

// Decodes the UTF-8 sequence at text[pos] and advances pos past it. An invalid byte decodes as
// U+FFFD and advances by one, so callers always make progress.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Whether every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view text);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view text);
std::string trimmed(std::string_view text);
bool is_blank(std::string_view text);

// The value of a hexadecimal digit in either case, or -1 for any other character.
int hex_digit_value(char c);

// Whether `c` is an ASCII control character: U+0000 to U+001F or DEL. In UTF-8 such a byte is
// always a whole character.
bool is_ascii_control(char c);

// Inline: the searches of whole messages call it for every letter.
constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
std::string ascii_lowercase(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

} // namespace kalvo::common
