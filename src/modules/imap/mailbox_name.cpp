/*
 * Converts mailbox names between UTF-8 and IMAP's modified UTF-7. Encoding checks the whole name
 * first, then walks it once, gathering characters that cannot stand for themselves into a UTF-16
 * run that is flushed as Base64 when a printable character or the end arrives. Decoding gives up
 * at the first malformed byte or run, so no partial name is returned.
 */
#include "modules/imap/mailbox_name.h"

#include "common/text.h"

namespace kalvo::imap {
namespace {

// The position of a character is its 6-bit value, so alphabet_value must change together with this
// string.
constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool stands_for_itself(char32_t c) {
  return c >= 0x20 && c <= 0x7E;
}

int alphabet_value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == ',')
    return 63;
  return -1;
}

void append_run(std::string& out, std::u16string_view units) {
  out += '&';
  std::uint32_t bits = 0;
  int count = 0;
  for (char16_t unit : units) {
    for (int shift : {8, 0}) {
      // Older bits may fall off the top of the 32-bit word, because at most 13 are still waiting
      // to be written.
      bits = (bits << 8) | ((unit >> shift) & 0xFF);
      count += 8;
      while (count >= 6) {
        count -= 6;
        out += kAlphabet[(bits >> count) & 0x3F];
      }
    }
  }
  // Left-over bits are padded with zeros on the right. For U+00C1 the bytes 00 C1 give A and M,
  // and the last four bits 0001 become 000100, which is E.
  if (count > 0)
    out += kAlphabet[(bits << (6 - count)) & 0x3F];
  out += '-';
}

// The UTF-16 units of one Base64 run, or nothing when the run is malformed.
std::optional<std::u16string> decode_run(std::string_view run) {
  std::u16string units;
  std::uint32_t bits = 0;
  int count = 0;
  std::uint32_t pending = 0;
  int pending_bytes = 0;
  for (char c : run) {
    const int value = alphabet_value(c);
    if (value < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      pending = (pending << 8) | ((bits >> count) & 0xFF);
      // Two bytes, high one first, make a unit. "AME" gives 00 C1 and leaves two zero bits; "AMF"
      // leaves 01 and is refused below.
      if (++pending_bytes == 2) {
        units += static_cast<char16_t>(pending);
        pending = 0;
        pending_bytes = 0;
      }
    }
  }
  // Left-over bits must be the zero padding of the last unit, and no unit may be cut.
  if (pending_bytes != 0 || count >= 6 || (bits & ((1u << count) - 1)) != 0 || units.empty())
    return std::nullopt;
  return units;
}

} // namespace

Result<std::string> encode_mailbox_name(std::string_view name) {
  // The length is given because the set ends in a NUL, which a plain C string would drop.
  if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fail(ErrorKind::invalid_input,
                "O nome da pasta IMAP contém uma quebra de linha ou um byte nulo.");
  if (!common::is_valid_utf8(name))
    return fail(ErrorKind::invalid_input, "O nome da pasta IMAP não é UTF-8 válido.");
  std::string out;
  out.reserve(name.size());
  std::u16string run;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const char32_t c = common::decode_utf8(name, pos);
    if (stands_for_itself(c)) {
      if (!run.empty()) {
        append_run(out, run);
        run.clear();
      }
      out += static_cast<char>(c);
      if (c == '&')
        out += '-';
    } else if (c >= 0x10000) {
      // U+1F600 leaves the offset F600, which splits into 3D and 200 and so into the pair D83D
      // DE00.
      const char32_t offset = c - 0x10000;
      run += static_cast<char16_t>(0xD800 + (offset >> 10));
      run += static_cast<char16_t>(0xDC00 + (offset & 0x3FF));
    } else {
      run += static_cast<char16_t>(c);
    }
  }
  if (!run.empty())
    append_run(out, run);
  return out;
}

std::optional<std::string> decode_mailbox_name(std::string_view wire) {
  std::string out;
  out.reserve(wire.size());
  std::size_t pos = 0;
  while (pos < wire.size()) {
    const char c = wire[pos];
    if (!stands_for_itself(static_cast<unsigned char>(c)))
      return std::nullopt;
    if (c != '&') {
      out += c;
      ++pos;
      continue;
    }
    // "-" is not in the alphabet, so the first one ends the run; an empty run stands for "&".
    const std::size_t end = wire.find('-', pos + 1);
    if (end == std::string_view::npos)
      return std::nullopt;
    if (end == pos + 1) {
      out += '&';
      pos = end + 1;
      continue;
    }
    auto units = decode_run(wire.substr(pos + 1, end - pos - 1));
    if (!units)
      return std::nullopt;
    for (std::size_t i = 0; i < units->size(); ++i) {
      const char32_t unit = (*units)[i];
      // A high surrogate must be followed at once by a low one, and the pair is joined: D83D DE00
      // gives U+1F600.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (i + 1 >= units->size())
          return std::nullopt;
        const char32_t low = (*units)[++i];
        if (low < 0xDC00 || low > 0xDFFF)
          return std::nullopt;
        common::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
        return std::nullopt;
      } else {
        common::append_utf8(out, unit);
      }
    }
    pos = end + 1;
  }
  return out;
}

} // namespace kalvo::imap
