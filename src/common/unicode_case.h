#pragma once

// Unicode lower-casing without locales: the full default mapping (one character may become
// several, U+0130 becomes "i" and a combining dot) with the final-sigma rule, the same on every
// machine. Language-specific mappings (Turkish dotless i and the like) are not applied. Texts
// are UTF-8; bytes that are not valid UTF-8 are copied unchanged.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvo::common {

// The derived properties that decide the form of a capital sigma.
bool is_cased(char32_t c);
bool is_case_ignorable(char32_t c);

// The simple one-to-one lower-case mapping (c itself when it has none).
char32_t simple_lowercase(char32_t c);

// Lower-casing never makes a text longer than this: two bytes become at most three.
constexpr std::size_t max_lowercase_size(std::size_t size) {
  return size + size / 2;
}

// Writes the lower-case form of the one character c that decode_utf8 read from text[pos, next)
// to out and returns the end of what it wrote: at most max_lowercase_size(next - pos) bytes. The
// whole text is passed because a capital sigma at the end of a word takes the final form. For
// callers that lower-case while they transform a text in one pass.
char* write_lowercase_char(char* out, std::string_view text, std::size_t pos, std::size_t next,
                           char32_t c);

void append_unicode_lowercase(std::string& out, std::string_view text);
std::string unicode_lowercase(std::string_view text);

} // namespace kalvo::common
