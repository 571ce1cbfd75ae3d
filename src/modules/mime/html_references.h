#pragma once

// The character references of HTML the program wrote itself (the compose editor's): "&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;" and every numeric reference to a Unicode scalar
// value. Anything else is no reference here and stays as written.

#include <cstddef>
#include <optional>
#include <string_view>

namespace kalvo::mime::detail {

struct Reference {
  char32_t character;
  std::size_t end; // one past the ";"
};

// The reference that starts with the "&" at text[pos], when it is one this reader knows.
std::optional<Reference> read_reference(std::string_view text, std::size_t pos);

} // namespace kalvo::mime::detail
