/*
 * Reads a JSON number in one forward pass, either for its value or for its syntax only. integer
 * gathers digits into a 64-bit significand, and after_significand decides whether the result stays
 * an integer or goes on to decimal or exponent. Those fold fraction digits and written exponent
 * into one power of ten, which f64_from_parts applies last. The steps share the caller's position
 * and error, so each must leave pos_ exactly after what it consumed.
 */
#include "records/json/number.h"

#include <cmath>
#include <iterator>
#include <limits>

namespace kalvo::records::json {
namespace {

// Powers of ten that are exact double literals, as the number reader combines them.
constexpr double kPow10[] = {
#define KALVO_P10(a)                                                                               \
  1e##a##0, 1e##a##1, 1e##a##2, 1e##a##3, 1e##a##4, 1e##a##5, 1e##a##6, 1e##a##7, 1e##a##8, 1e##a##9
    1e0,           1e1,           1e2,           1e3,           1e4,           1e5,
    1e6,           1e7,           1e8,           1e9,           KALVO_P10(1),  KALVO_P10(2),
    KALVO_P10(3),  KALVO_P10(4),  KALVO_P10(5),  KALVO_P10(6),  KALVO_P10(7),  KALVO_P10(8),
    KALVO_P10(9),  KALVO_P10(10), KALVO_P10(11), KALVO_P10(12), KALVO_P10(13), KALVO_P10(14),
    KALVO_P10(15), KALVO_P10(16), KALVO_P10(17), KALVO_P10(18), KALVO_P10(19), KALVO_P10(20),
    KALVO_P10(21), KALVO_P10(22), KALVO_P10(23), KALVO_P10(24), KALVO_P10(25), KALVO_P10(26),
    KALVO_P10(27), KALVO_P10(28), KALVO_P10(29), 1e300,         1e301,         1e302,
    1e303,         1e304,         1e305,         1e306,         1e307,         1e308,
#undef KALVO_P10
};
// f64_from_parts uses the exponent as the index, so entry n must be 10 to the n, from 0 to 308.
static_assert(std::size(kPow10) == 309);

// Would significand * 10 + digit overflow `max`?
constexpr bool overflows(std::uint64_t significand, std::uint64_t digit, std::uint64_t max) {
  // Tests before multiplying, because unsigned arithmetic would wrap unnoticed. For the 64-bit
  // maximum, 1844674407370955161 can still take a 5 but not a 6.
  return significand >= max / 10 && (significand > max / 10 || digit > max % 10);
}

// Reads one number of `text` from `pos` on; `pos` moves as it reads, and stays where an error
// stopped it.
class NumberReader {
public:
  NumberReader(std::string_view text, std::size_t& pos, NumberError& error)
      : text_(text), pos_(pos), error_(error) {}

  bool number(Number& out) {
    bool positive = true;
    if (peek() == '-') {
      eat();
      positive = false;
    }
    return integer(positive, out);
  }

  // The syntax only, as for a skipped member: the value is never computed.
  bool skip();

private:
  // Bytes go through unsigned char so that one above 0x7F cannot look like the -1 that marks the
  // end.
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  // Has no bounds check, so it may only follow a peek that found a character.
  void eat() { ++pos_; }

  // An error at the character just peeked (included in the column).
  bool fail_at_peek(std::string_view message) {
    // At the end of the text this is one past its length; the text reader cuts it back when it
    // works out the column.
    error_ = {message, pos_ + 1};
    return false;
  }
  // An error after the characters consumed so far.
  bool fail_here(std::string_view message) {
    error_ = {message, pos_};
    return false;
  }

  bool integer(bool positive, Number& out);
  bool after_significand(bool positive, std::uint64_t significand, Number& out);
  bool long_integer(bool positive, std::uint64_t significand, double& out);
  bool decimal(bool positive, std::uint64_t significand, int exponent_before, double& out);
  bool exponent(bool positive, std::uint64_t significand, int starting_exp, double& out);
  bool f64_from_parts(bool positive, std::uint64_t significand, int exp, double& out);

  std::string_view text_;
  std::size_t& pos_;
  NumberError& error_;
};

bool NumberReader::skip() {
  if (peek() == '-')
    eat();
  // The character is consumed before it is judged, so fail_here counts it; at the end nothing is
  // consumed, and a lone minus is reported at column 1.
  const int first = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
  if (first == '0') {
    if (is_digit(peek()))
      return fail_at_peek("invalid number");
  } else if (first >= '1' && first <= '9') {
    while (is_digit(peek()))
      eat();
  } else {
    return fail_here("invalid number");
  }
  if (peek() == '.') {
    eat();
    bool digits = false;
    while (is_digit(peek())) {
      eat();
      digits = true;
    }
    if (!digits)
      return fail_at_peek("invalid number");
  }
  if (peek() == 'e' || peek() == 'E') {
    eat();
    if (peek() == '+' || peek() == '-')
      eat();
    const int c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : 0;
    if (!is_digit(c))
      return fail_here("invalid number");
    while (is_digit(peek()))
      eat();
  }
  return true;
}

bool NumberReader::integer(bool positive, Number& out) {
  if (pos_ >= text_.size())
    return fail_here("EOF while parsing a value");
  const char first = text_[pos_++];
  if (first == '0') {
    // There can be only one leading zero.
    if (is_digit(peek()))
      return fail_at_peek("invalid number");
    return after_significand(positive, 0, out);
  }
  if (first < '1' || first > '9')
    return fail_here("invalid number");
  std::uint64_t significand = static_cast<std::uint64_t>(first - '0');
  while (is_digit(peek())) {
    const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
    // The digit is tested before it is eaten, so long_integer still finds it and counts it.
    // 18446744073709551616 stops at 1844674407370955161 and becomes that times 10^1.
    if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      // Too many digits for 64 bits: the number is read as floating point.
      out.kind = Number::Kind::floating_point;
      return long_integer(positive, significand, out.f);
    }
    eat();
    significand = significand * 10 + digit;
  }
  return after_significand(positive, significand, out);
}

bool NumberReader::after_significand(bool positive, std::uint64_t significand, Number& out) {
  const int c = peek();
  if (c == '.') {
    out.kind = Number::Kind::floating_point;
    return decimal(positive, significand, 0, out.f);
  }
  if (c == 'e' || c == 'E') {
    out.kind = Number::Kind::floating_point;
    return exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::Kind::unsigned_integer;
    out.u = significand;
    return true;
  }
  // Subtracting from zero wraps, and the sign of the result tells whether the negative fits:
  // 9223372036854775808 turns into the lowest 64-bit integer, 9223372036854775809 into a positive
  // number, and 0 stays 0.
  const std::int64_t negated = static_cast<std::int64_t>(0 - significand);
  if (negated >= 0) {
    // Below the 64-bit range, or "-0": floating point.
    out.kind = Number::Kind::floating_point;
    // Negating the double, not the integer, is what keeps -0 as -0.0.
    out.f = -static_cast<double>(significand);
    return true;
  }
  out.kind = Number::Kind::negative_integer;
  out.i = negated;
  return true;
}

bool NumberReader::long_integer(bool positive, std::uint64_t significand, double& out) {
  // The significand is full, so further integer digits are only counted, each worth a factor of
  // ten.
  int exp = 0;
  while (true) {
    const int c = peek();
    if (is_digit(c)) {
      eat();
      ++exp;
    } else if (c == '.') {
      return decimal(positive, significand, exp, out);
    } else if (c == 'e' || c == 'E') {
      return exponent(positive, significand, exp, out);
    } else {
      return f64_from_parts(positive, significand, exp, out);
    }
  }
}

bool NumberReader::decimal(bool positive, std::uint64_t significand, int exponent_before,
                           double& out) {
  eat(); // '.'
  // Goes down by one for each digit taken, so 1.25 ends as 125 with exponent -2.
  int exponent_after_point = 0;
  while (is_digit(peek())) {
    const std::uint64_t digit = static_cast<std::uint64_t>(peek() - '0');
    if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      // Further digits cannot change the value any more.
      while (is_digit(peek()))
        eat();
      const int c = peek();
      if (c == 'e' || c == 'E')
        return exponent(positive, significand, exponent_before + exponent_after_point, out);
      return f64_from_parts(positive, significand, exponent_before + exponent_after_point, out);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after_point;
  }
  // Zero means no digit followed the point, since a digit that did not fit has already returned
  // above.
  if (exponent_after_point == 0) {
    if (peek() < 0)
      return fail_at_peek("EOF while parsing a value");
    return fail_at_peek("invalid number");
  }
  const int exp = exponent_before + exponent_after_point;
  const int c = peek();
  if (c == 'e' || c == 'E')
    return exponent(positive, significand, exp, out);
  return f64_from_parts(positive, significand, exp, out);
}

bool NumberReader::exponent(bool positive, std::uint64_t significand, int starting_exp,
                            double& out) {
  eat(); // 'e' or 'E'
  bool positive_exp = true;
  if (peek() == '+') {
    eat();
  } else if (peek() == '-') {
    eat();
    positive_exp = false;
  }
  if (pos_ >= text_.size())
    return fail_here("EOF while parsing a value");
  const char first = text_[pos_++];
  if (!is_digit(first))
    return fail_here("invalid number");
  int exp = first - '0';
  while (is_digit(peek())) {
    eat();
    const int digit = text_[pos_ - 1] - '0';
    if (overflows(static_cast<std::uint64_t>(exp), static_cast<std::uint64_t>(digit),
                  std::numeric_limits<int>::max())) {
      // An exponent beyond any double: zero for a negative exponent or a zero significand,
      // otherwise out of range.
      if (significand != 0 && positive_exp)
        return fail_here("number out of range");
      // The remaining digits are still consumed, so that the position ends after the whole number.
      while (is_digit(peek()))
        eat();
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // The sum is held at the limits of int, since signed overflow is undefined. In 1.5e-7 the
  // fraction gives -1 and the exponent 7, so 15 is scaled by 10^-8.
  int final_exp;
  if (positive_exp)
    final_exp = starting_exp > std::numeric_limits<int>::max() - exp
                    ? std::numeric_limits<int>::max()
                    : starting_exp + exp;
  else
    final_exp = starting_exp < std::numeric_limits<int>::min() + exp
                    ? std::numeric_limits<int>::min()
                    : starting_exp - exp;
  return f64_from_parts(positive, significand, final_exp, out);
}

bool NumberReader::f64_from_parts(bool positive, std::uint64_t significand, int exp, double& out) {
  double f = static_cast<double>(significand);
  while (true) {
    // Negated as unsigned, because the lowest int has no positive counterpart.
    const unsigned magnitude =
        exp < 0 ? 0u - static_cast<unsigned>(exp) : static_cast<unsigned>(exp);
    if (magnitude < std::size(kPow10)) {
      if (exp >= 0) {
        f *= kPow10[magnitude];
        // A power within the table can still overflow: 10e308 has exponent 308 but a value beyond
        // a double.
        if (std::isinf(f))
          return fail_here("number out of range");
      } else {
        f /= kPow10[magnitude];
      }
      break;
    }
    // Zero stays zero at any scale, so 0e999 is accepted, and an underflowed value ends the loop
    // here.
    if (f == 0)
      break;
    if (exp >= 0)
      return fail_here("number out of range");
    // Below the table the division goes in steps: 1e-400 is divided by 1e308 and then by 1e92,
    // which ends at zero. Two full steps take even the largest significand to zero, so the loop
    // stays short.
    f /= 1e308;
    exp += 308;
  }
  out = positive ? f : -f;
  return true;
}

} // namespace

// The kind in out may already have changed when this fails, so out is meaningful only on success.
bool read_number(std::string_view text, std::size_t& pos, Number& out, NumberError& error) {
  return NumberReader(text, pos, error).number(out);
}

// Unlike read_number this accepts 1e400, since the range is not looked at.
bool skip_number(std::string_view text, std::size_t& pos, NumberError& error) {
  return NumberReader(text, pos, error).skip();
}

} // namespace kalvo::records::json
