#include "modules/mime/preview.h"

#include "common/text.h"

namespace kalvo::mime {

std::string make_body_preview(std::string_view text) {
  // Tags out, white space collapsed, in one pass that stops once the cut is known: one byte
  // past the limit tells whether the limit falls inside a character.
  std::string out;
  out.reserve(kMaxPreviewBytes + 8);
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() <= kMaxPreviewBytes) {
    char byte = text[pos];
    if (byte == '<') {
      std::size_t close = text.find('>', pos + 1);
      if (close == std::string_view::npos)
        break;
      pending_space = true;
      pos = close + 1;
      continue;
    }
    if (byte == '>') {
      pending_space = true;
      ++pos;
      continue;
    }
    std::size_t start = pos;
    char32_t c = common::decode_utf8(text, pos);
    if (common::is_unicode_whitespace(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty())
      out.push_back(' ');
    pending_space = false;
    if (c == 0xFFFD && pos - start == 1)
      out.append("\xEF\xBF\xBD");
    else
      out.append(text.substr(start, pos - start));
  }
  if (out.size() > kMaxPreviewBytes) {
    std::size_t cut = kMaxPreviewBytes;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80)
      --cut;
    out.resize(cut);
  }
  return out;
}

} // namespace kalvo::mime
