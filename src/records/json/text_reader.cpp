/*
 * Reads JSON text step by step from one moving position: callers ask for the next key or element,
 * parse or skip its value, then close the object or array. A step that fails returns false or a
 * failure code, and the first error is the one kept. scratch_ serves both decoded strings and the
 * bracket stack of skip_value, so a string view handed out lasts only until the next string is
 * decoded or value skipped. Line and column are worked out only on failure, from the byte offset.
 */
#include "records/json/text_reader.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text.h"
#include "records/json/describe.h"

namespace kalvo::records::json {
namespace {

// Byte classes inside a string: 0 plain, 1 quote, 2 backslash, 3 control, 4 not ASCII.
constexpr std::array<std::uint8_t, 256> make_string_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int b = 0; b < 0x20; ++b)
    classes[b] = 3;
  classes['"'] = 1;
  classes['\\'] = 2;
  for (int b = 0x80; b < 0x100; ++b)
    classes[b] = 4;
  return classes;
}
constexpr auto kStringClasses = make_string_classes();

// Length of the valid UTF-8 sequence at text[pos], or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
  std::size_t next = pos;
  const char32_t c = common::decode_utf8(text, next);
  // A genuine U+FFFD takes three bytes in UTF-8, so the same character after a step of one byte
  // marks an invalid sequence.
  if (c == 0xFFFD && next == pos + 1)
    return 0;
  return next - pos;
}

} // namespace

// --- errors ---------------------------------------------------------------------------------

void TextReader::set_error(std::string_view message, std::size_t at) {
  if (failed_)
    return;
  // fail_at_peek asks for one past the length at the end of the text; the cut makes the column end
  // at the last byte.
  at = std::min(at, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = fmt::format("{} at line {} column {}", message, line, at - line_start);
  failed_ = true;
  positioned_ = true;
}

bool TextReader::fail_at_peek(std::string_view message) {
  set_error(message, pos_ + 1);
  return false;
}

bool TextReader::fail_here(std::string_view message) {
  set_error(message, pos_);
  return false;
}

bool TextReader::fail_unpositioned(std::string message) {
  if (!failed_) {
    error_ = std::move(message);
    failed_ = true;
    positioned_ = false;
  }
  return false;
}

void TextReader::hide_string_in_error() {
  // The qualifier is needed: the plain name would find this member, which takes no argument.
  json::hide_string_in_error(error_);
}

void TextReader::position_error() {
  // The place used is pos_ at the time of this call, so the call has to come before the reader
  // moves on. failed_ is cleared because set_error ignores a second error.
  if (failed_ && !positioned_) {
    const std::string message = std::move(error_);
    failed_ = false;
    set_error(message, pos_);
  }
}

// --- literals and strings -------------------------------------------------------------------

bool TextReader::parse_ident(std::string_view rest) {
  // The caller has eaten the first letter, and each further one is consumed before it is compared,
  // so trux fails at column 4.
  for (char expected : rest) {
    if (pos_ >= text_.size())
      return fail_here("EOF while parsing a value");
    const char c = text_[pos_++];
    if (c != expected)
      return fail_here("expected ident");
  }
  return true;
}

bool TextReader::decode_hex_escape(std::uint16_t& out) {
  if (text_.size() - pos_ < 4) {
    pos_ = text_.size();
    return fail_here("EOF while parsing a string");
  }
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = common::hex_digit_value(text_[pos_++]);
    if (digit < 0)
      return fail_here("invalid escape");
    value = (value << 4) | static_cast<unsigned>(digit);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

bool TextReader::parse_escape(std::string& out) {
  if (pos_ >= text_.size())
    return fail_here("EOF while parsing a string");
  const char c = text_[pos_++];
  switch (c) {
  case '"':
    out += '"';
    return true;
  case '\\':
    out += '\\';
    return true;
  case '/':
    out += '/';
    return true;
  case 'b':
    out += '\b';
    return true;
  case 'f':
    out += '\f';
    return true;
  case 'n':
    out += '\n';
    return true;
  case 'r':
    out += '\r';
    return true;
  case 't':
    out += '\t';
    return true;
  case 'u':
    break;
  default:
    return fail_here("invalid escape");
  }
  std::uint16_t first = 0;
  if (!decode_hex_escape(first))
    return false;
  if (first >= 0xDC00 && first <= 0xDFFF)
    return fail_here("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    common::append_utf8(out, first);
    return true;
  }
  // A leading surrogate must be followed by the escape of a trailing one.
  if (pos_ >= text_.size())
    return fail_here("EOF while parsing a string");
  if (text_[pos_] != '\\') {
    // Stepping over the wrong character makes fail_here count it in the column.
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  if (pos_ >= text_.size())
    return fail_here("EOF while parsing a string");
  if (text_[pos_] != 'u') {
    ++pos_;
    return fail_here("unexpected end of hex escape");
  }
  ++pos_;
  std::uint16_t second = 0;
  if (!decode_hex_escape(second))
    return false;
  if (second < 0xDC00 || second > 0xDFFF)
    return fail_here("lone leading surrogate in hex escape");
  // Each half carries ten bits: d83d gives 3d and de00 gives 200, so the result is 10000 + f400 +
  // 200 = 1f600, all in hex.
  common::append_utf8(out, 0x10000 + ((static_cast<char32_t>(first) - 0xD800) << 10) +
                               (static_cast<char32_t>(second) - 0xDC00));
  return true;
}

// Entered after the opening quote. The result is a view of the text itself when there is no
// escape, otherwise of scratch, and then it lasts only until scratch is used again.
bool TextReader::parse_string(std::string_view& text, std::string& scratch) {
  std::size_t start = pos_;
  bool escaped = false;
  bool valid_utf8 = true;
  while (true) {
    while (pos_ < text_.size() && kStringClasses[static_cast<unsigned char>(text_[pos_])] == 0)
      ++pos_;
    if (pos_ >= text_.size())
      return fail_here("EOF while parsing a string");
    switch (kStringClasses[static_cast<unsigned char>(text_[pos_])]) {
    case 1: { // closing quote
      const std::string_view run = text_.substr(start, pos_ - start);
      ++pos_;
      // Bad bytes are reported only at the closing quote, so an open string or a bad escape later
      // on is reported in their place.
      if (!valid_utf8)
        return fail_here("invalid unicode code point");
      if (escaped) {
        scratch.append(run);
        text = scratch;
      } else {
        text = run;
      }
      return true;
    }
    case 2: // escape
      if (!escaped) {
        // Cleared at the first escape only; later ones add to what is already decoded.
        scratch.clear();
        escaped = true;
      }
      scratch.append(text_.substr(start, pos_ - start));
      ++pos_;
      if (!parse_escape(scratch))
        return false;
      start = pos_;
      break;
    case 3: // raw control character
      ++pos_;
      return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    default: { // not ASCII: keep a valid UTF-8 sequence whole
      const std::size_t length = utf8_sequence_length(text_, pos_);
      if (length == 0) {
        valid_utf8 = false;
        ++pos_;
      } else {
        pos_ += length;
      }
      break;
    }
    }
  }
}

bool TextReader::parse_string(std::string& out) {
  std::string_view text;
  if (!parse_string(text, scratch_))
    return false;
  // Copied out, because the view may lie in scratch_, which the next string with an escape
  // overwrites.
  out.assign(text);
  return true;
}

// Leaves scratch_ alone, which skip_value relies on while its brackets are kept there. UTF-8 and
// surrogate pairs are not checked.
bool TextReader::skip_string() {
  while (true) {
    while (pos_ < text_.size()) {
      const std::uint8_t cls = kStringClasses[static_cast<unsigned char>(text_[pos_])];
      if (cls != 0 && cls != 4)
        break;
      ++pos_;
    }
    if (pos_ >= text_.size())
      return fail_here("EOF while parsing a string");
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size())
        return fail_here("EOF while parsing a string");
      const char e = text_[pos_++];
      if (e == 'u') {
        std::uint16_t ignored = 0;
        if (!decode_hex_escape(ignored))
          return false;
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' &&
                 e != 'r' && e != 't') {
        return fail_here("invalid escape");
      }
      continue;
    }
    ++pos_;
    return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// --- numbers --------------------------------------------------------------------------------

bool TextReader::fail_number(const NumberError& error) {
  set_error(error.message, error.at);
  return false;
}

bool TextReader::parse_number(Number& out) {
  NumberError error;
  return read_number(text_, pos_, out, error) || fail_number(error);
}

bool TextReader::skip_number() {
  NumberError error;
  // Qualified because this member hides the function of the same name.
  return json::skip_number(text_, pos_, error) || fail_number(error);
}

// --- skipping whole values ------------------------------------------------------------------

bool TextReader::skip_value() {
  // An explicit stack of open brackets, so no depth of input can exhaust the call stack.
  std::string& frames = scratch_;
  // A key view from next_key may lie in this same buffer and is gone from here on.
  frames.clear();
  // Each turn reads the start of one value. For [{"a":1}] the stack grows to [ and then [{, the }
  // takes it back to [, and the ] empties it, which ends the skip.
  while (true) {
    const int c = skip_whitespace();
    bool opened = false;
    switch (c) {
    case -1:
      return fail_at_peek("EOF while parsing a value");
    case 'n':
      eat();
      if (!parse_ident("ull"))
        return false;
      break;
    case 't':
      eat();
      if (!parse_ident("rue"))
        return false;
      break;
    case 'f':
      eat();
      if (!parse_ident("alse"))
        return false;
      break;
    case '"':
      eat();
      if (!skip_string())
        return false;
      break;
    case '[':
    case '{':
      eat();
      frames += static_cast<char>(c);
      opened = true;
      break;
    default:
      if (c == '-' || is_digit(c)) {
        if (!skip_number())
          return false;
        break;
      }
      return fail_at_peek("expected value");
    }

    // After a value (or an opening bracket): close what ends here, then expect the next member.
    bool accept_comma = !opened;
    if (!opened && frames.empty())
      return true;
    while (true) {
      const char frame = frames.back();
      const int next = skip_whitespace();
      if (next == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (next == ']' && frame == '[') || (next == '}' && frame == '{');
      if (next == -1)
        return fail_at_peek(frame == '[' ? "EOF while parsing a list"
                                         : "EOF while parsing an object");
      // Right after an opening bracket no comma is due, so whatever does not close it is taken as
      // the first member.
      if (!closes) {
        if (accept_comma)
          return fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        break;
      }
      eat();
      frames.pop_back();
      if (frames.empty())
        return true;
      // The container just closed is itself a member of the one around it, so a comma may follow.
      accept_comma = true;
    }
    // Key and colon are taken here, so the top of the loop has only values to deal with.
    if (frames.back() == '{') {
      const int quote = skip_whitespace();
      if (quote == -1)
        return fail_at_peek("EOF while parsing an object");
      if (quote != '"')
        return fail_at_peek("key must be a string");
      eat();
      if (!skip_string())
        return false;
      const int colon = skip_whitespace();
      if (colon == -1)
        return fail_at_peek("EOF while parsing an object");
      if (colon != ':')
        return fail_at_peek("expected `:`");
      eat();
    }
  }
}

// --- objects and arrays ---------------------------------------------------------------------

int TextReader::next_member(bool& first, char close, std::string_view eof_message,
                            std::string_view comma_message) {
  // The first character of the next member is returned without being eaten. The closing bracket is
  // left too, for end_object or end_array.
  int c = skip_whitespace();
  if (c == close)
    return kEnd;
  if (c == -1) {
    fail_at_peek(eof_message);
    return kFailed;
  }
  // Only the first member comes without a comma; the caller must pass the same flag for the whole
  // object or array, true at the start.
  if (first) {
    first = false;
    return c;
  }
  if (c != ',') {
    fail_at_peek(comma_message);
    return kFailed;
  }
  eat();
  c = skip_whitespace();
  // A close is legal before a comma but not after one, which is why it is tested twice.
  if (c == close) {
    fail_at_peek("trailing comma");
    return kFailed;
  }
  if (c == -1) {
    fail_at_peek("EOF while parsing a value");
    return kFailed;
  }
  return c;
}

// Returns 1 for a key, 0 at the end and -1 on failure. The key may lie in scratch_, so it must be
// used or copied before the value is read.
int TextReader::next_key(bool& first, std::string_view& key) {
  const int c = next_member(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  if (c == kEnd)
    return 0;
  if (c == kFailed)
    return -1;
  if (c != '"') {
    fail_at_peek("key must be a string");
    return -1;
  }
  eat();
  return parse_string(key, scratch_) ? 1 : -1;
}

bool TextReader::parse_colon() {
  const int c = skip_whitespace();
  if (c == ':') {
    eat();
    return true;
  }
  if (c == -1)
    return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("expected `:`");
}

int TextReader::next_element(bool& first) {
  const int c = next_member(first, ']', "EOF while parsing a list", "expected `,` or `]`");
  if (c == kEnd)
    return 0;
  // On 1 the element's first character is still unread, so the caller parses or skips it next.
  return c == kFailed ? -1 : 1;
}

bool TextReader::end_object() {
  const int c = skip_whitespace();
  if (c == '}') {
    eat();
    return true;
  }
  if (c == ',')
    return fail_at_peek("trailing comma");
  if (c == -1)
    return fail_at_peek("EOF while parsing an object");
  return fail_at_peek("trailing characters");
}

bool TextReader::end_array() {
  const int c = skip_whitespace();
  if (c == ']') {
    eat();
    return true;
  }
  if (c == ',') {
    // The comma is eaten to see what follows: a bracket makes it a trailing comma, anything else
    // is reported as trailing characters.
    eat();
    if (skip_whitespace() == ']')
      return fail_at_peek("trailing comma");
    return fail_at_peek("trailing characters");
  }
  if (c == -1)
    return fail_at_peek("EOF while parsing a list");
  return fail_at_peek("trailing characters");
}

bool TextReader::finish_text() {
  if (skip_whitespace() != -1)
    return fail_at_peek("trailing characters");
  return true;
}

// --- descriptions ---------------------------------------------------------------------------

bool TextReader::fail_invalid_type(std::string_view expected) {
  std::string unexpected;
  // pos_ must already be on the value's first character, as white space is not skipped here.
  switch (peek()) {
  case 'n':
    eat();
    // A malformed literal, string or number reports its own syntax error in place of the type
    // error.
    if (!parse_ident("ull"))
      return false;
    unexpected = "null";
    break;
  case 't':
    eat();
    if (!parse_ident("rue"))
      return false;
    unexpected = describe_bool(true);
    break;
  case 'f':
    eat();
    if (!parse_ident("alse"))
      return false;
    unexpected = describe_bool(false);
    break;
  case '"': {
    eat();
    std::string_view text;
    if (!parse_string(text, scratch_))
      return false;
    unexpected = describe_string(text);
    break;
  }
  case '[':
    // Brackets are only looked at, so the error is placed before them, while scalars are consumed
    // and the error is placed at their end: "993" at the start of a text gives column 5.
    unexpected = "sequence";
    break;
  case '{':
    unexpected = "map";
    break;
  default: {
    const int c = peek();
    if (c != '-' && !is_digit(c))
      return fail_at_peek("expected value");
    Number number;
    if (!parse_number(number))
      return false;
    switch (number.kind) {
    case Number::Kind::unsigned_integer:
      unexpected = describe_unsigned(number.u);
      break;
    case Number::Kind::negative_integer:
      unexpected = describe_signed(number.i);
      break;
    case Number::Kind::floating_point:
      unexpected = describe_float(number.f);
      break;
    }
  }
  }
  return fail_here(invalid_type(unexpected, expected));
}

} // namespace kalvo::records::json
