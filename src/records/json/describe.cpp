/*
 * Builds the wording of reading errors: what was found, what was expected, and which member was
 * missing or repeated. The describe_ functions render the found value, and invalid_type and
 * invalid_value take that text as their unexpected part; describe_float leaves its digits to
 * format_float. hide_string_in_error works the other way, cutting text out of a finished message,
 * so it depends on the exact wording of invalid_type and the escaping of describe_string. No state
 * is kept between calls.
 */
#include "records/json/describe.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>

#include <fmt/format.h>

#include "common/text.h"

namespace kalvo::records::json {
namespace {

struct CodePointRange {
  char32_t first;
  char32_t last;
};

// The ranges must be sorted by first and must not overlap, because the lookup is a binary search.
constexpr CodePointRange kEscapedRanges[] = {
#include "records/json/debug_escape_table.inc"
};

bool needs_unicode_escape(char32_t c) {
  // Finds the first range that starts after c, so the one before it is the only range that can
  // hold c.
  const auto* it =
      std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                       [](char32_t v, const CodePointRange& r) { return v < r.first; });
  if (it == std::begin(kEscapedRanges))
    return false;
  --it;
  return c <= it->last;
}

} // namespace

std::string format_float(double value) {
  // -0.0 compares equal to zero and is not below it, so only the sign bit can tell the two apart.
  if (value == 0)
    return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value))
    return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");

  // Shortest round-trip digits and decimal exponent, laid out as "digits e exponent".
  char buffer[64];
  // 123456.789 is written as 1.23456789e+05, which gives digits 123456789 and exponent 5, hence kk
  // 6 and k -3.
  const auto res = std::to_chars(std::begin(buffer), std::end(buffer), std::fabs(value),
                                 std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(res.ptr - buffer));
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.')
      digits += c;
  int exponent = 0;
  // from_chars takes a minus sign but no plus sign, so a plus is stepped over first.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);

  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1; // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;   // value = digits * 10^k
  std::string out = value < 0 ? "-" : "";
  // 1e15 has kk 16 and prints its zeros in full, while 1e16 has kk 17 and falls through to the
  // exponent forms.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00001 has kk -4, so four zeros go between the point and its digit; 0.000001 has kk -5 and
    // becomes 1e-6.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += fmt::format("e{}", kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += fmt::format("e{}", kk - 1);
  }
  return out;
}

std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 9);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const unsigned char byte = static_cast<unsigned char>(text[pos]);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      out += static_cast<char>(byte);
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    // Decoding moves pos past the whole sequence, so start to pos spans the source bytes that are
    // copied if no escape applies.
    const char32_t c = common::decode_utf8(text, pos);
    switch (c) {
    case 0:
      out += "\\0";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (needs_unicode_escape(c))
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      else
        out.append(text.substr(start, pos - start));
    }
  }
  out += '"';
  return out;
}

std::string describe_bool(bool value) {
  return value ? "boolean `true`" : "boolean `false`";
}
std::string describe_unsigned(std::uint64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string describe_signed(std::int64_t value) {
  return fmt::format("integer `{}`", value);
}
std::string describe_float(double value) {
  return fmt::format("floating point `{}`", format_float(value));
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}
std::string missing_field(std::string_view key) {
  return fmt::format("missing field `{}`", key);
}
std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

void hide_string_in_error(std::string& error) {
  constexpr std::string_view prefix = "invalid type: string \"";
  if (error.compare(0, prefix.size(), prefix) != 0)
    return;
  // describe_string escapes quotes and backslashes, so the first unescaped quote closes the text.
  for (std::size_t i = prefix.size(); i < error.size(); ++i) {
    if (error[i] == '\\') {
      ++i;
    } else if (error[i] == '"') {
      // The cut starts at the space before the opening quote, two before the end of the prefix, so
      // the comma then follows the word string directly.
      error.erase(prefix.size() - 2, i + 1 - (prefix.size() - 2));
      return;
    }
  }
}

} // namespace kalvo::records::json
