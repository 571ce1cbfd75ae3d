/*
 * Splits a query at "&" and each non-empty piece at its first "=", then decodes both halves into a
 * map that get_query_param searches. Splitting comes before decoding, so an escaped %26 or %3D
 * stays inside its name or value.
 */
#include "modules/google/query.h"

#include "common/text.h"

namespace kalvo::google {
namespace {

std::string decode_form_component(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two more characters: in "%2F" the index 0 + 2 is below the size 3, but "%4"
    // falls through and is copied.
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && common::hex_digit_value(text[i + 1]) >= 0 &&
               common::hex_digit_value(text[i + 2]) >= 0) {
      bytes += static_cast<char>(common::hex_digit_value(text[i + 1]) * 16 +
                                 common::hex_digit_value(text[i + 2]));
      // Skips the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      bytes += c; // a "%" without two hexadecimal digits stays as it is
    }
  }
  // UTF-8 is checked once all bytes are together, because one character may span several escapes,
  // as in %C3%A3.
  return detail::decode_utf8_lossy(bytes);
}

} // namespace

namespace detail {

std::string decode_utf8_lossy(std::string_view bytes) {
  if (common::is_valid_utf8(bytes))
    return std::string(bytes);
  std::string text;
  // The loop has no step of its own: decode_utf8 moves pos forward.
  for (std::size_t pos = 0; pos < bytes.size();)
    common::append_utf8(text, common::decode_utf8(bytes, pos));
  return text;
}

} // namespace detail

QueryPairs collect_query_pairs(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const auto piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty())
      continue;
    const auto equals = piece.find('=');
    auto name = decode_form_component(piece.substr(0, equals));
    auto value = equals == std::string_view::npos ? std::string{}
                                                  : decode_form_component(piece.substr(equals + 1));
    pairs.insert_or_assign(std::move(name), std::move(value));
  }
  return pairs;
}

std::optional<std::string> get_query_param(const QueryPairs& pairs, std::string_view name) {
  const auto found = pairs.find(name);
  if (found == pairs.end())
    return std::nullopt;
  return found->second;
}

} // namespace kalvo::google
