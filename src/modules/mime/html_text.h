#pragma once

// The plain-text form of HTML the compose editor wrote, sent beside it for the programs and
// filters that read text: lines where the HTML breaks them, quoted text under "> ", list items
// under "- ", a link's address after its text, and nothing of what only a browser reads.

#include <string>
#include <string_view>

namespace kalvo::mime {

// Tags out; "br" and the ends of blocks (paragraphs, divisions, headings, list items, table rows,
// and the like) end a line; each "blockquote" level puts "> " before its lines; "li" starts with
// "- "; a link to http, https or mailto whose text is not its address is followed by
// " <address>"; "script", "style", "head" and "title" go with their content, as do comments.
// White space collapses outside "pre". The character references of the compose editor are read
// (html_references.h). Blank lines never come two in a row or at either end, lines lose their
// trailing blanks, and the text ends with one line break; an HTML with no text gives "".
std::string plain_text_of_html(std::string_view html);

} // namespace kalvo::mime
