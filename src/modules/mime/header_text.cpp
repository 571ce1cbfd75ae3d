#include "modules/mime/charset.h"

#include "common/text.h"
#include "modules/mime/blank_bytes.h"
#include "modules/mime/gmime_support.h"

#include <array>
#include <cstdint>
#include <optional>

namespace kalvo::mime {
namespace {

using detail::all_blank;
using detail::is_blank_byte;

// Base64 digit values; -1 outside the alphabet.
constexpr std::array<signed char, 256> kBase64Values = [] {
  std::array<signed char, 256> table{};
  table.fill(-1);
  constexpr std::string_view digits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < digits.size(); ++i)
    table[static_cast<unsigned char>(digits[i])] = static_cast<signed char>(i);
  return table;
}();

// Padding is optional, but when present it must complete the last group.
std::optional<std::string> decode_b(std::string_view text) {
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
    ++padding;
  const std::string_view digits = text.substr(0, text.size() - padding);
  if (padding > 0 ? text.size() % 4 != 0 : digits.size() % 4 == 1)
    return std::nullopt;
  std::string out;
  out.reserve(digits.size() * 3 / 4);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : digits) {
    const int value = kBase64Values[static_cast<unsigned char>(c)];
    if (value < 0)
      return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> decode_q(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c != '=') {
      out.push_back(c);
    } else {
      if (i + 2 >= text.size())
        return std::nullopt;
      const int high = common::hex_digit_value(text[i + 1]);
      const int low = common::hex_digit_value(text[i + 2]);
      if (high < 0 || low < 0)
        return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    }
  }
  return out;
}

struct EncodedWord {
  std::size_t end = 0; // just past the closing "?="
  std::string_view charset;
  std::string bytes; // the decoded text, still in `charset`
};

// RFC 2047 allows an encoded word at most 75 characters, delimiters included, and no blank
// inside it. Looking no further than that for the word's end keeps decoding linear however many
// "=?" a value holds.
constexpr std::size_t kMaxEncodedWordLength = 75;

// The encoded word "=?charset?encoding?text?=" that starts at `at`. None when none is written
// there or when it cannot be decoded (unknown charset or encoding, text that is not valid Base64
// or Q, longer than an encoded word may be): such a word is read as plain text.
std::optional<EncodedWord> read_encoded_word(std::string_view text, std::size_t at) {
  std::string_view word = text.substr(at, kMaxEncodedWordLength);
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (is_blank_byte(word[i])) {
      word = word.substr(0, i);
      break;
    }
  }
  const std::size_t charset_start = 2;
  const std::size_t charset_end = word.find('?', charset_start);
  if (charset_end == std::string_view::npos || charset_end + 2 >= word.size() ||
      word[charset_end + 2] != '?')
    return std::nullopt;
  std::string_view charset = word.substr(charset_start, charset_end - charset_start);
  // A language after "*" does not name the charset.
  charset = charset.substr(0, charset.find('*'));
  const char encoding = common::ascii_lower(word[charset_end + 1]);
  const std::size_t start = charset_end + 3;
  const std::size_t end = word.find("?=", start);
  if (end == std::string_view::npos)
    return std::nullopt;
  const std::string_view encoded = word.substr(start, end - start);
  if (encoded.find('?') != std::string_view::npos)
    return std::nullopt;
  std::optional<std::string> bytes;
  if (encoding == 'b')
    bytes = decode_b(encoded);
  else if (encoding == 'q')
    bytes = decode_q(encoded);
  if (!bytes || !detail::charset_is_known(charset))
    return std::nullopt;
  return EncodedWord{at + end + 2, charset, std::move(*bytes)};
}

// Text outside encoded words, word by word: UTF-8 when it reads as UTF-8, else windows-1252.
void append_plain(std::string& out, std::string_view text) {
  if (common::is_valid_utf8(text)) {
    out.append(text);
    return;
  }
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = pos;
    while (end < text.size() && !is_blank_byte(text[end]))
      ++end;
    const std::string_view word = text.substr(pos, end - pos);
    out.append(common::is_valid_utf8(word) ? std::string(word) : to_utf8(word, "windows-1252"));
    while (end < text.size() && is_blank_byte(text[end]))
      out.push_back(text[end++]);
    pos = end;
  }
}

} // namespace

std::string decode_header_text(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Adjacent words of one charset are converted together, so that a character split between
  // them comes out whole.
  std::string run_bytes;
  std::string_view run_charset;
  auto flush = [&] {
    if (!run_charset.empty())
      out.append(to_utf8(run_bytes, run_charset));
    run_bytes.clear();
    run_charset = {};
  };
  std::size_t plain_start = 0;
  std::size_t search = 0;
  while (true) {
    const std::size_t at = value.find("=?", search);
    if (at == std::string_view::npos)
      break;
    std::optional<EncodedWord> word = read_encoded_word(value, at);
    if (!word) {
      search = at + 1;
      continue;
    }
    const std::string_view between = value.substr(plain_start, at - plain_start);
    const bool adjacent = !run_charset.empty() && all_blank(between);
    if (!adjacent) {
      flush();
      append_plain(out, between);
    }
    if (!common::ascii_iequals(run_charset, word->charset))
      flush();
    run_charset = word->charset;
    run_bytes.append(word->bytes);
    plain_start = search = word->end;
  }
  flush();
  append_plain(out, value.substr(plain_start));
  // A header's text is one line of text: a NUL, CR, LF or other control character that a word
  // decodes to (or that was sent raw) becomes a blank, so that none reaches the stored fields.
  // A tab, which unfolding leaves as white space, stays.
  for (char& c : out)
    if (c != '\t' && common::is_ascii_control(c))
      c = ' ';
  return out;
}

} // namespace kalvo::mime
