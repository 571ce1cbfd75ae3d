#pragma once

// JSON numbers: their syntax, and their value as 64-bit integers or doubles. The text reader (and
// through it the parsed values) reads every number here.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kalvo::records::json {

// Whether `c` (a byte of the text, or -1 at its end) is one of a number's digits, 0 to 9.
constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// A number as the reader classes it: integers that fit 64 bits keep their sign class, anything
// with a fraction, an exponent or more digits is floating point.
struct Number {
  enum class Kind { unsigned_integer, negative_integer, floating_point };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// Why a number could not be read, and the byte offset in the text up to which the error's column
// counts.
struct NumberError {
  std::string_view message;
  std::size_t at = 0;
};

// Reads the number that starts at text[pos] (a digit or '-', not yet consumed) and moves `pos`
// past what it read. Fails on a syntax error or a value beyond the range of a double.
bool read_number(std::string_view text, std::size_t& pos, Number& out, NumberError& error);

// The same syntax, checked without computing the value (a member nobody reads).
bool skip_number(std::string_view text, std::size_t& pos, NumberError& error);

} // namespace kalvo::records::json
