#pragma once

// The descriptions of a value found where another was expected ({unexpected} in
// "invalid type: {unexpected}, expected {expected}") and the reading error texts built on them.

#include <cstdint>
#include <string>
#include <string_view>

namespace kalvo::records::json {

// The shortest decimal form that reads back as the same number, with at least one digit after
// the point or an exponent: "8080.0", "1.5", "1e16", "1.5e-7", "-0.0".
std::string format_float(double value);

// "string " and the text in double quotes, with quotes and backslashes escaped, \t \r \n \0 for
// those characters and \u{hex} for every other non-printable character.
std::string describe_string(std::string_view text);
std::string describe_bool(bool value);
std::string describe_unsigned(std::uint64_t value);
std::string describe_signed(std::int64_t value);
std::string describe_float(double value);

std::string invalid_type(std::string_view unexpected, std::string_view expected);
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Drops the quoted text from an "invalid type: string \"...\", expected ..." error, leaving
// "invalid type: string, expected ...". Records that hold tokens or passwords pass their reading
// errors through it, so a misplaced secret never reaches a message.
void hide_string_in_error(std::string& error);

} // namespace kalvo::records::json
