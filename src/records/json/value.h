#pragma once

// A parsed JSON value, as command arguments arrive from the page. An object holds each key once,
// its members in ascending byte order of their keys; a repeated key keeps its last value.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "records/json/text_reader.h"

namespace kalvo::records::json {

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
using Object = std::vector<Member>; // sorted by key, keys unique

class Value {
public:
  struct Null {};
  Value() = default;
  explicit Value(bool b) : data_(b) {}
  explicit Value(Number n) : data_(n) {}
  explicit Value(std::string s) : data_(std::move(s)) {}
  explicit Value(Array a) : data_(std::move(a)) {}
  explicit Value(Object o) : data_(std::move(o)) {}

  bool is_null() const { return std::holds_alternative<Null>(data_); }
  bool is_bool() const { return std::holds_alternative<bool>(data_); }
  bool is_number() const { return std::holds_alternative<Number>(data_); }
  bool is_string() const { return std::holds_alternative<std::string>(data_); }
  bool is_array() const { return std::holds_alternative<Array>(data_); }
  bool is_object() const { return std::holds_alternative<Object>(data_); }

  bool as_bool() const { return std::get<bool>(data_); }
  const Number& as_number() const { return std::get<Number>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }

  // The member with this key of an object value, or nullptr.
  const Value* find(std::string_view key) const;

  // The description of this value in "invalid type" errors ("null", "map", "string \"x\"").
  std::string describe() const;

private:
  std::variant<Null, bool, Number, std::string, Array, Object> data_;
};

// Parses a whole JSON text (only white space may follow the value).
Result<Value> parse_value(std::string_view text);
// Parses the value at the reader's position.
bool parse_value(TextReader& reader, Value& out);

} // namespace kalvo::records::json
