#include "modules/gmail_api/text_charset.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "common/text.h"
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

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  while (pos < n) {
    // Eight ASCII bytes at a time.
    if (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        pos += 8;
        continue;
      }
    }
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      ++pos;
      continue;
    }
    // Two-byte sequences, the most common in Latin text, without the general decoder.
    if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < n &&
        (static_cast<unsigned char>(bytes[pos + 1]) & 0xC0) == 0x80) {
      pos += 2;
      continue;
    }
    const std::size_t start = pos;
    // The decoder's stand-in for a bad byte advances by one; a real U+FFFD takes three bytes.
    if (common::decode_utf8(bytes, pos) == 0xFFFD && pos - start != 3)
      return false;
  }
  return true;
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
  // Every byte takes at most three bytes of UTF-8.
  std::string out(bytes.size() * 3, '\0');
  char* o = out.data();
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      continue;
    }
    const std::uint16_t p = kWindows1252High[c - 0x80];
    if (p < 0x800) {
      *o++ = static_cast<char>(0xC0 | p >> 6);
      *o++ = static_cast<char>(0x80 | (p & 0x3F));
    } else {
      *o++ = static_cast<char>(0xE0 | p >> 12);
      *o++ = static_cast<char>(0x80 | (p >> 6 & 0x3F));
      *o++ = static_cast<char>(0x80 | (p & 0x3F));
    }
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
