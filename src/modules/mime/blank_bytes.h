#pragma once

// Inside mime only: the blank bytes between the words of a header and around a boundary line
// (space, tab, CR, LF), for the header decoder and the streamed reader alike.

#include <string_view>

namespace kalvo::mime::detail {

constexpr bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

inline bool all_blank(std::string_view text) {
  for (char c : text)
    if (!is_blank_byte(c))
      return false;
  return true;
}

} // namespace kalvo::mime::detail
