#include "modules/mime/preview.h"

#include "common/text.h"

#include <optional>
#include <utility>

namespace kalvo::mime {
namespace {

struct Reference {
  char32_t character;
  std::size_t end; // one past the ";"
};

std::optional<char32_t> numeric_value(std::string_view digits, int base) {
  if (digits.empty() || digits.size() > 8)
    return std::nullopt;
  char32_t value = 0;
  for (char digit : digits) {
    int d;
    if (digit >= '0' && digit <= '9')
      d = digit - '0';
    else if (base == 16 && digit >= 'a' && digit <= 'f')
      d = digit - 'a' + 10;
    else if (base == 16 && digit >= 'A' && digit <= 'F')
      d = digit - 'A' + 10;
    else
      return std::nullopt;
    value = value * static_cast<char32_t>(base) + static_cast<char32_t>(d);
  }
  const bool scalar = value != 0 && value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF);
  return scalar ? std::optional<char32_t>(value) : std::nullopt;
}

// What a serialised page writes by name, and the apostrophe's XML name.
constexpr std::pair<std::string_view, char32_t> kNamedReferences[] = {
    {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}, {"nbsp", U'\u00A0'},
};

// The reference that starts with the "&" at text[pos], when it is one this reader knows.
std::optional<Reference> read_reference(std::string_view text, std::size_t pos) {
  // The longest known form, "&#x10FFFF;", fits in the next 12 bytes; looking no further keeps a
  // body full of "&" and no ";" linear.
  const std::size_t length = text.substr(pos + 1, 12).find(';');
  if (length == std::string_view::npos)
    return std::nullopt;
  const std::string_view name = text.substr(pos + 1, length);
  std::optional<char32_t> value;
  if (name.starts_with("#x") || name.starts_with("#X"))
    value = numeric_value(name.substr(2), 16);
  else if (name.starts_with("#"))
    value = numeric_value(name.substr(1), 10);
  else
    for (const auto& [known, character] : kNamedReferences)
      if (name == known)
        value = character;
  if (!value)
    return std::nullopt;
  return Reference{*value, pos + 1 + length + 1};
}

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
