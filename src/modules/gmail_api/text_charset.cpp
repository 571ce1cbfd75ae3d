#include "modules/gmail_api/text_charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/text.h"
#include "modules/gmail_api/byte_words.h"
#include "modules/mime/charset.h"

namespace kalvo::gmail_api {
namespace {

struct LabelEntry {
  std::string_view label;
  std::size_t encoding;
};

#include "modules/gmail_api/encoding_labels.inc"

constexpr std::array<std::uint16_t, 128> kWindows1252High = {
#include "modules/gmail_api/windows_1252_table.inc"
};

// Each byte's UTF-8, up to three bytes from the lowest, with the count in the highest byte: a byte
// is converted without a branch.
constexpr std::array<std::uint32_t, 256> kWindows1252Utf8 = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t c = 0; c < 256; ++c) {
    const std::uint32_t p = c < 0x80 ? c : kWindows1252High[c - 0x80];
    if (p < 0x80)
      table[c] = p | 1u << 24;
    else if (p < 0x800)
      table[c] = (0xC0 | p >> 6) | (0x80 | (p & 0x3F)) << 8 | 2u << 24;
    else
      table[c] =
          (0xE0 | p >> 12) | (0x80 | (p >> 6 & 0x3F)) << 8 | (0x80 | (p & 0x3F)) << 16 | 3u << 24;
  }
  return table;
}();

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string utf16_to_utf8(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  auto unit_at = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[i]);
    const auto b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(little_endian ? (b << 8) | a : (a << 8) | b);
  };
  std::size_t i = 0;
  while (i + 1 < bytes.size()) {
    const char16_t unit = unit_at(i);
    i += 2;
    if (unit < 0xD800 || unit > 0xDFFF) {
      common::append_utf8(out, unit);
    } else if (unit <= 0xDBFF && i + 1 < bytes.size() && unit_at(i) >= 0xDC00 &&
               unit_at(i) <= 0xDFFF) {
      const char16_t low = unit_at(i);
      i += 2;
      common::append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00));
    } else {
      // A lone surrogate; the unit after it is read again on its own.
      out.append(kReplacement);
    }
  }
  if (i < bytes.size())
    out.append(kReplacement);
  return out;
}

std::string x_user_defined_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (c < 0x80)
      out.push_back(static_cast<char>(c));
    else
      common::append_utf8(out, 0xF780 + c - 0x80);
  }
  return out;
}

} // namespace

namespace {

// UTF-8 as a state machine whose transitions for one byte sit in one 64-bit row: the next state
// is the six bits at the current state's shift. The states are those shifts, so a byte costs one
// shift and no branch, which matters in accented text where a branch per character mispredicts.
constexpr unsigned kAccept = 0;
constexpr unsigned kError = 6;
constexpr unsigned kTail1 = 12; // one continuation byte to come
constexpr unsigned kTail2 = 18;
constexpr unsigned kTail3 = 24;
constexpr unsigned kAfterE0 = 30; // A0 to BF next (no overlong form)
constexpr unsigned kAfterED = 36; // 80 to 9F next (no surrogate)
constexpr unsigned kAfterF0 = 42; // 90 to BF next (no overlong form)
constexpr unsigned kAfterF4 = 48; // 80 to 8F next (nothing past U+10FFFF)

constexpr std::array<std::uint64_t, 256> kUtf8Rows = [] {
  std::array<std::uint64_t, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) {
    std::uint64_t row = 0;
    auto set = [&](unsigned from, unsigned to) {
      row = (row & ~(std::uint64_t{63} << from)) | (std::uint64_t{to} << from);
    };
    for (unsigned state = kAccept; state <= kAfterF4; state += 6)
      set(state, kError);
    if (b < 0x80)
      set(kAccept, kAccept);
    else if (b >= 0xC2 && b <= 0xDF)
      set(kAccept, kTail1);
    else if (b == 0xE0)
      set(kAccept, kAfterE0);
    else if (b == 0xED)
      set(kAccept, kAfterED);
    else if (b >= 0xE1 && b <= 0xEF)
      set(kAccept, kTail2);
    else if (b == 0xF0)
      set(kAccept, kAfterF0);
    else if (b >= 0xF1 && b <= 0xF3)
      set(kAccept, kTail3);
    else if (b == 0xF4)
      set(kAccept, kAfterF4);
    if (b >= 0x80 && b <= 0xBF) {
      set(kTail1, kAccept);
      set(kTail2, kTail1);
      set(kTail3, kTail2);
    }
    if (b >= 0xA0 && b <= 0xBF)
      set(kAfterE0, kTail1);
    if (b >= 0x80 && b <= 0x9F)
      set(kAfterED, kTail1);
    if (b >= 0x90 && b <= 0xBF)
      set(kAfterF0, kTail2);
    if (b >= 0x80 && b <= 0x8F)
      set(kAfterF4, kTail2);
    rows[b] = row;
  }
  return rows;
}();

} // namespace

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Only the low six bits of the state count; the shift itself ignores the others.
  std::uint64_t state = kAccept;
  std::size_t pos = 0;
  constexpr std::size_t kBlock = 32;
  while (pos + kBlock <= n) {
    std::uint64_t words[4];
    std::memcpy(words, p + pos, kBlock);
    // Blocks of ASCII between characters are passed over whole.
    if ((state & 63) == kAccept &&
        ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0) {
      pos += kBlock;
      continue;
    }
    for (std::size_t k = 0; k < kBlock; ++k)
      state = kUtf8Rows[p[pos + k]] >> (state & 63);
    if ((state & 63) == kError)
      return false;
    pos += kBlock;
  }
  for (; pos < n; ++pos)
    state = kUtf8Rows[p[pos]] >> (state & 63);
  return (state & 63) == kAccept;
}

std::optional<EncodingName> encoding_for_label(std::string_view label) {
  const std::string key = common::ascii_lowercase(label);
  const auto* end = std::end(kLabels);
  const auto* it =
      std::lower_bound(std::begin(kLabels), end, key,
                       [](const LabelEntry& e, std::string_view k) { return e.label < k; });
  if (it == end || it->label != key)
    return std::nullopt;
  return kEncodings[it->encoding];
}

std::string windows_1252_to_utf8(std::string_view bytes) {
  // An ASCII byte takes one byte of UTF-8, any other at most three; each byte's UTF-8 is written
  // as a word of four, so three more bytes of room.
  std::string out(bytes.size() + 2 * detail::count_high_bytes(bytes) + 3, '\0');
  char* o = out.data();
  for (unsigned char c : bytes) {
    const std::uint32_t entry = kWindows1252Utf8[c];
    // The UTF-8 bytes in order in memory, whatever the host's byte order.
    const unsigned char encoded[4] = {
        static_cast<unsigned char>(entry), static_cast<unsigned char>(entry >> 8),
        static_cast<unsigned char>(entry >> 16), static_cast<unsigned char>(entry >> 24)};
    std::memcpy(o, encoded, 4);
    o += entry >> 24;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return out;
}

std::string decode_to_utf8(std::string bytes, const EncodingName& encoding) {
  TextEncoding chosen = encoding.encoding;
  std::size_t mark = 0;
  const std::string_view view = bytes;
  if (view.starts_with("\xEF\xBB\xBF")) {
    chosen = TextEncoding::utf8;
    mark = 3;
  } else if (view.starts_with("\xFF\xFE")) {
    chosen = TextEncoding::utf16le;
    mark = 2;
  } else if (view.starts_with("\xFE\xFF")) {
    chosen = TextEncoding::utf16be;
    mark = 2;
  }
  const std::string_view text = view.substr(mark);
  switch (chosen) {
  case TextEncoding::utf8:
    if (!is_valid_utf8(text))
      return mime::repair_utf8(text);
    bytes.erase(0, mark);
    return bytes;
  case TextEncoding::utf16le:
    return utf16_to_utf8(text, true);
  case TextEncoding::utf16be:
    return utf16_to_utf8(text, false);
  case TextEncoding::windows_1252:
    return windows_1252_to_utf8(text);
  case TextEncoding::x_user_defined:
    return x_user_defined_to_utf8(text);
  case TextEncoding::replacement:
    return text.empty() ? std::string() : std::string(kReplacement);
  case TextEncoding::other:
    break;
  }
  return mime::to_utf8(text, encoding.iconv_name);
}

} // namespace kalvo::gmail_api
