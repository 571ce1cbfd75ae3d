#include "records/json/writer.h"

#include <array>

#include "common/text.h"

namespace kalvo::records::json {
namespace {

// The escape letter of each byte that needs one: 'u' for \u00XX, 0 for none.
constexpr std::array<char, 256> make_escapes() {
  std::array<char, 256> escapes{};
  for (int b = 0; b < 0x20; ++b)
    escapes[b] = 'u';
  escapes['\b'] = 'b';
  escapes['\t'] = 't';
  escapes['\n'] = 'n';
  escapes['\f'] = 'f';
  escapes['\r'] = 'r';
  escapes['"'] = '"';
  escapes['\\'] = '\\';
  return escapes;
}
constexpr auto kEscapes = make_escapes();

} // namespace

void write_json_escaped_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // Whatever is written reads back: a byte that starts no valid UTF-8 sequence becomes
      // U+FFFD instead of making the whole document unreadable.
      std::size_t next = i;
      if (common::decode_utf8(text, next) != 0xFFFD || next - i == 3) {
        i = next - 1;
        continue;
      }
      out.append(text.data() + start, i - start);
      out += "\xEF\xBF\xBD";
      start = i + 1;
      continue;
    }
    const char escape = kEscapes[byte];
    if (escape == 0)
      continue;
    out.append(text.data() + start, i - start);
    out += '\\';
    out += escape;
    if (escape == 'u') {
      out += "00";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
  out += '"';
}

} // namespace kalvo::records::json
