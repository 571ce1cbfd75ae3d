#include "modules/net/base64.h"

#include <fmt/format.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace kalvo::net {
namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16 |
                                static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[group >> 18 & 0x3F];
    out += alphabet[group >> 12 & 0x3F];
    out += alphabet[group >> 6 & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0)
    return out;
  std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
  if (rest == 2)
    group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
  out += alphabet[group >> 18 & 0x3F];
  out += alphabet[group >> 12 & 0x3F];
  if (rest == 2)
    out += alphabet[group >> 6 & 0x3F];
  if (pad)
    out.append(3 - rest, '=');
  return out;
}

using DecodeTable = std::array<std::int8_t, 256>;

constexpr DecodeTable make_decode_table(std::string_view alphabet) {
  DecodeTable value{};
  for (auto& v : value)
    v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    value[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return value;
}

constexpr DecodeTable kStandardValues = make_decode_table(kStandard);
constexpr DecodeTable kUrlSafeValues = make_decode_table(kUrlSafe);

// The value of a symbol already shifted to its place in a group of four, one table per place;
// a symbol outside the alphabet sets kNotInAlphabet, which no valid group has.
constexpr std::uint32_t kNotInAlphabet = 1u << 24;
using GroupTables = std::array<std::array<std::uint32_t, 256>, 4>;

constexpr GroupTables make_group_tables(const DecodeTable& value) {
  GroupTables tables{};
  for (std::size_t place = 0; place < 4; ++place)
    for (std::size_t c = 0; c < 256; ++c)
      tables[place][c] =
          value[c] < 0 ? kNotInAlphabet : static_cast<std::uint32_t>(value[c]) << (18 - 6 * place);
  return tables;
}

constexpr GroupTables kStandardGroups = make_group_tables(kStandardValues);
constexpr GroupTables kUrlSafeGroups = make_group_tables(kUrlSafeValues);

const GroupTables& group_tables(const DecodeTable& value) {
  return &value == &kStandardValues ? kStandardGroups : kUrlSafeGroups;
}

Result<std::string> decode(std::string_view text, const DecodeTable& value, Base64Padding padding) {
  std::size_t symbols = text.size();
  if (padding == Base64Padding::required) {
    if (text.size() % 4 != 0)
      return fail(
          ErrorKind::invalid_input,
          fmt::format("Base64 inválido: o comprimento {} não é múltiplo de 4", text.size()));
    // With the length a multiple of 4, one "=" leaves 3 symbols in the last group and two leave
    // 2, so the count of "=" always matches; a third one shows up as an unexpected character.
    while (symbols > 0 && text.size() - symbols < 2 && text[symbols - 1] == '=')
      --symbols;
  }
  if (symbols % 4 == 1)
    return fail(ErrorKind::invalid_input,
                fmt::format("Base64 inválido: comprimento {} impossível", symbols));

  std::string out(symbols / 4 * 3 + 2, '\0');
  // Whole groups of four symbols first, three bytes each; a group with a character outside the
  // alphabet leaves the rest to the symbol loop, which names its position. Through plain
  // pointers, so the stores need not reload the string's own.
  const GroupTables& tables = group_tables(value);
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* o = out.data();
  std::size_t i = 0;
  // Each group's three bytes are stored as one word of four; the fourth lands where the next
  // group starts, or in the two bytes of room past the last whole group.
  auto store = [&o](std::uint32_t group) {
    std::uint32_t word = group << 8;
    if constexpr (std::endian::native == std::endian::little)
      word = __builtin_bswap32(word);
    std::memcpy(o, &word, 4);
    o += 3;
  };
  for (; i + 8 <= symbols; i += 8) {
    const std::uint32_t first =
        tables[0][in[i]] | tables[1][in[i + 1]] | tables[2][in[i + 2]] | tables[3][in[i + 3]];
    const std::uint32_t second =
        tables[0][in[i + 4]] | tables[1][in[i + 5]] | tables[2][in[i + 6]] | tables[3][in[i + 7]];
    if ((first | second) & kNotInAlphabet)
      break;
    store(first);
    store(second);
  }
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t group =
        tables[0][in[i]] | tables[1][in[i + 1]] | tables[2][in[i + 2]] | tables[3][in[i + 3]];
    if (group & kNotInAlphabet)
      break;
    store(group);
  }
  std::size_t written = static_cast<std::size_t>(o - out.data());
  std::uint32_t group = 0;
  int bits = 0;
  for (; i < symbols; ++i) {
    const int v = value[static_cast<unsigned char>(text[i])];
    if (v < 0)
      return fail(ErrorKind::invalid_input,
                  fmt::format("Base64 inválido: caractere inesperado na posição {}", i));
    group = group << 6 | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[written++] = static_cast<char>(group >> bits & 0xFF);
    }
  }
  // The leftover bits of the last character carry nothing; a text setting them is another
  // writing of the same bytes, and only one is accepted.
  if ((group & ((1u << bits) - 1)) != 0)
    return fail(ErrorKind::invalid_input,
                fmt::format("Base64 inválido: bits finais não nulos na posição {}", symbols - 1));
  out.resize(written);
  return out;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
  return encode(bytes, kStandard, true);
}

std::string base64url_encode(std::string_view bytes) {
  return encode(bytes, kUrlSafe, false);
}

Result<std::string> base64_decode(std::string_view text) {
  return decode(text, kStandardValues, Base64Padding::required);
}

Result<std::string> base64url_decode(std::string_view text, Base64Padding padding) {
  return decode(text, kUrlSafeValues, padding);
}

} // namespace kalvo::net
