#pragma once

#include <string>
#include <string_view>

namespace kalvo::mime {

inline constexpr std::size_t kMaxPreviewBytes = 220;

// The short text shown beside a message in the list, received or sent: tags dropped (each
// replaced by one space, an unclosed one with the rest of the text), a stray ">" as a space,
// white space collapsed and trimmed, then cut to at most 220 bytes on a character boundary.
// Entities stay as they are.
std::string make_body_preview(std::string_view text);

} // namespace kalvo::mime
