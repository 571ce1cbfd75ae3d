#include "modules/mime/html_references.h"

#include <utility>

namespace kalvo::mime::detail {
namespace {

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

} // namespace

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

} // namespace kalvo::mime::detail
