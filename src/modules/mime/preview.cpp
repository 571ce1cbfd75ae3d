/*
 * Reduces message text or HTML to one short line in a single scan that both public functions
 * share; they differ in whether character references are read and in what the limit counts. Tags,
 * a stray ">" and white space write nothing themselves: they set a flag, and the next visible
 * character puts one space before itself, so nothing leads or trails for them.
 */
#include "modules/mime/preview.h"

#include "common/text.h"
#include "modules/mime/html_references.h"

#include <optional>
#include <utility>

namespace kalvo::mime {
namespace {

using detail::read_reference;
using detail::Reference;

std::string scan_preview(std::string_view text, bool read_references, PreviewCut cut) {
  // Tags out, white space collapsed, in one pass that stops once the cut is known: one byte
  // past the limit tells whether the limit falls inside a character.
  std::string out;
  out.reserve(kMaxPreviewBytes + 8);
  std::size_t characters = 0;
  const auto room = [&] {
    return cut == PreviewCut::bytes ? out.size() <= kMaxPreviewBytes
                                    : characters < kMaxPreviewBytes;
  };
  bool pending_space = false;
  std::size_t pos = 0;
  std::string piece;
  while (pos < text.size() && room()) {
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
    char32_t c;
    piece.clear();
    std::optional<Reference> reference;
    if (byte == '&' && read_references)
      reference = read_reference(text, pos);
    if (reference) {
      // A decoded character goes straight to the white space test and the output, never back to
      // the "<" test above, so "&lt;b&gt;" stays text.
      c = reference->character;
      pos = reference->end;
      common::append_utf8(piece, c);
    } else {
      std::size_t start = pos;
      c = common::decode_utf8(text, pos);
      if (c == 0xFFFD && pos - start == 1)
        piece = "\xEF\xBF\xBD";
      else
        piece = text.substr(start, pos - start);
    }
    if (common::is_unicode_whitespace(c)) {
      pending_space = true;
      continue;
    }
    if (pending_space && !out.empty()) {
      out.push_back(' ');
      ++characters;
      if (!room())
        break;
    }
    pending_space = false;
    out.append(piece);
    ++characters;
  }
  // With 219 letters and a two-byte character, out holds 221 bytes and out[220] is a continuation
  // byte; stepping back to the lead byte at 219 drops the whole character.
  if (cut == PreviewCut::bytes && out.size() > kMaxPreviewBytes) {
    std::size_t cut_at = kMaxPreviewBytes;
    while (cut_at > 0 && (static_cast<unsigned char>(out[cut_at]) & 0xC0) == 0x80)
      --cut_at;
    out.resize(cut_at);
  }
  return out;
}

} // namespace

std::string make_body_preview(std::string_view text) {
  return scan_preview(text, false, PreviewCut::bytes);
}

std::string make_html_preview(std::string_view html, PreviewCut cut) {
  return scan_preview(html, true, cut);
}

} // namespace kalvo::mime
