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

// What the 220 of a preview counts.
enum class PreviewCut { bytes, characters };

// The preview of HTML the program wrote itself (the body of a sent message, as the compose
// editor serialised it): as make_body_preview, except that character references are read as
// the text they stand for, never as markup, so "a &lt; b" shows as "a < b". A serialised page
// writes only "&amp;", "&lt;", "&gt;", "&quot;", "&#39;" and "&nbsp;"; those names, "&apos;" and
// every numeric reference to a Unicode scalar value are read, anything else stays as written.
std::string make_html_preview(std::string_view html, PreviewCut cut = PreviewCut::bytes);

} // namespace kalvo::mime
