#pragma once

// The JSON tokenizer that every text reader is built on: files, database columns, credential
// entries and HTTP bodies are read in one pass, members met in text order, without building a
// general value first.
//
// Errors carry the exact texts the system shows and, once positioned, the suffix
// " at line {line} column {column}": the line counts from 1, the column is the number of bytes from
// the start of that line up to and including the character where reading stopped. Readers report
// an error and return false; the first error wins and reading ends there.

#include <cstdint>
#include <string>
#include <string_view>

#include "records/json/number.h"

namespace kalvo::records::json {

class TextReader {
public:
  // At most 127 levels of records, lists and maps may be open at once.
  static constexpr int kMaxDepth = 128;

  explicit TextReader(std::string_view text) : text_(text) {}

  // Skips JSON white space (space, tab, line feed, carriage return) and returns the next byte
  // without consuming it, or -1 at the end of the text.
  int skip_whitespace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r')
        return static_cast<unsigned char>(c);
      ++pos_;
    }
    return -1;
  }
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  void eat() { ++pos_; }
  std::size_t index() const { return pos_; }

  // --- errors -------------------------------------------------------------------------------
  // An error at the character just peeked (included in the column).
  bool fail_at_peek(std::string_view message);
  // An error after the characters consumed so far.
  bool fail_here(std::string_view message);
  // An error of a record or value rule (missing field, invalid value ...) that takes its position
  // when the value being read is left (position_error()).
  bool fail_unpositioned(std::string message);
  // Gives an unpositioned error the current position.
  void position_error();
  bool failed() const { return failed_; }
  bool error_positioned() const { return positioned_; }
  const std::string& error() const { return error_; }
  std::string take_error() { return std::move(error_); }
  // See hide_string_in_error (describe.h).
  void hide_string_in_error();

  // --- nesting ------------------------------------------------------------------------------
  // Called with the opening bracket or brace peeked, before consuming it.
  bool enter_nesting() {
    if (--remaining_depth_ == 0)
      return fail_at_peek("recursion limit exceeded");
    return true;
  }
  void leave_nesting() { ++remaining_depth_; }

  // --- tokens -------------------------------------------------------------------------------
  // The rest of a literal whose first letter was consumed ("ull" of null).
  bool parse_ident(std::string_view rest);
  // A string whose opening quote was consumed. The text is a view of the input when it has no
  // escape, else of `scratch`; it stays valid until the next call that uses `scratch`.
  bool parse_string(std::string_view& text, std::string& scratch);
  bool parse_string(std::string& out);
  // A number (number.h); the first character (a digit or '-') is peeked, not consumed.
  bool parse_number(Number& out);
  // Skips one whole value, checking its syntax, without recursion and without keeping anything.
  bool skip_value();

  // --- objects and arrays ---------------------------------------------------------------------
  // Object members: `first` is true before the first member. Returns 1 with the key read, 0 at the
  // closing brace (not consumed), -1 on error. The key view follows parse_string's rules.
  int next_key(bool& first, std::string_view& key);
  bool parse_colon();
  // Array elements: returns 1 when an element follows (not consumed), 0 at the closing bracket
  // (not consumed), -1 on error.
  int next_element(bool& first);
  // Closes an object or array. After an earlier error it still moves past the closing bracket,
  // whose position an unpositioned error then takes; the earlier error is the one kept.
  bool end_object();
  bool end_array();
  // After a whole record: only white space may follow.
  bool finish_text();

  // --- descriptions -------------------------------------------------------------------------
  // Reads the value at the current position far enough to describe it and fails with
  // "invalid type: {unexpected}, expected {expected}".
  bool fail_invalid_type(std::string_view expected);

  std::string& scratch() { return scratch_; }

private:
  static constexpr int kEnd = -2;
  static constexpr int kFailed = -3;
  // The separator before the next member or element: kEnd at `close`, kFailed on error, else the
  // first character of the member, peeked.
  int next_member(bool& first, char close, std::string_view eof_message,
                  std::string_view comma_message);
  void set_error(std::string_view message, std::size_t at);
  bool fail_number(const NumberError& error);
  bool parse_escape(std::string& out);
  bool decode_hex_escape(std::uint16_t& out);
  bool skip_string();
  bool skip_number();

  std::string_view text_;
  std::size_t pos_ = 0;
  int remaining_depth_ = kMaxDepth;
  bool failed_ = false;
  bool positioned_ = false;
  std::string error_;
  std::string scratch_;
};

} // namespace kalvo::records::json
