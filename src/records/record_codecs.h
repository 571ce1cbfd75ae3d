#pragma once

// How one field type is read and written: the codecs of texts, booleans, integers, optional
// values, lists and maps of text to text, and the codec of a record, whose members follow from its
// table.
//
// A codec has one member per path and form:
//   static bool read_text(json::TextReader&, T&)                 the text path
//   static bool read_value(const json::Value&, T&, std::string&)  the value path, error in the last
//   static void write(std::string&, const T&)                    the compact form
//   static void write_pretty(json::PrettyWriter&, const T&)      the pretty form

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json/describe.h"
#include "records/json/text_reader.h"
#include "records/json/value.h"
#include "records/json/writer.h"
#include "records/record_table.h"

namespace kalvo::records {

// Unsigned 128-bit integers are written only (the latency of a connection test).
__extension__ typedef unsigned __int128 uint128;

// Specialised for the scalar types, optional, vector, map of text to text and records (below); a
// record with a field type of its own adds one.
template <class T, class = void> struct Codec;

namespace detail {

// Opens the list, map or record at the reader's position; `opens` holds the brackets that may
// start it. Returns the opening bracket, or 0 after an error.
inline int open_nested(json::TextReader& r, std::string_view opens, std::string_view expected) {
  const int c = r.skip_whitespace();
  if (c == -1) {
    r.fail_at_peek("EOF while parsing a value");
    return 0;
  }
  if (opens.find(static_cast<char>(c)) == std::string_view::npos) {
    r.fail_invalid_type(expected);
    return 0;
  }
  if (!r.enter_nesting())
    return 0;
  r.eat();
  return c;
}

// Closes what open_nested opened, also after an error inside it (the closing bracket still moves
// the position that an error of the record's own rules takes). False when anything failed.
inline bool close_nested(json::TextReader& r, int opened) {
  r.leave_nesting();
  if (opened == '{')
    r.end_object();
  else
    r.end_array();
  if (r.failed()) {
    r.position_error();
    return false;
  }
  return true;
}

} // namespace detail

// --- codecs of the field types ----------------------------------------------------------------

template <> struct Codec<std::string> {
  static constexpr std::string_view kExpected = "a string";
  static bool read_text(json::TextReader& r, std::string& out) {
    const int c = r.skip_whitespace();
    if (c == '"') {
      r.eat();
      return r.parse_string(out);
    }
    if (c == -1)
      return r.fail_at_peek("EOF while parsing a value");
    return r.fail_invalid_type(kExpected);
  }
  static bool read_value(const json::Value& v, std::string& out, std::string& error) {
    if (!v.is_string()) {
      error = json::invalid_type(v.describe(), kExpected);
      return false;
    }
    out = v.as_string();
    return true;
  }
  static void write(std::string& out, const std::string& v) {
    json::write_json_escaped_string(out, v);
  }
  static void write_pretty(json::PrettyWriter& w, const std::string& v) { write(w.out(), v); }
};

template <> struct Codec<bool> {
  static constexpr std::string_view kExpected = "a boolean";
  static bool read_text(json::TextReader& r, bool& out) {
    const int c = r.skip_whitespace();
    if (c == 't' || c == 'f') {
      r.eat();
      out = c == 't';
      return r.parse_ident(out ? "rue" : "alse");
    }
    if (c == -1)
      return r.fail_at_peek("EOF while parsing a value");
    return r.fail_invalid_type(kExpected);
  }
  static bool read_value(const json::Value& v, bool& out, std::string& error) {
    if (!v.is_bool()) {
      error = json::invalid_type(v.describe(), kExpected);
      return false;
    }
    out = v.as_bool();
    return true;
  }
  static void write(std::string& out, bool v) { out += v ? "true" : "false"; }
  static void write_pretty(json::PrettyWriter& w, bool v) { write(w.out(), v); }
};

namespace detail {

template <class T> constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "i32";
  else
    return "i64";
}

// Checks a parsed number against the integer type; on failure `error` is the text.
template <class T> bool integer_from(const json::Number& n, T& out, std::string& error) {
  constexpr std::string_view name = integer_name<T>();
  switch (n.kind) {
  case json::Number::Kind::unsigned_integer:
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      error = json::invalid_value(json::describe_unsigned(n.u), name);
      return false;
    }
    out = static_cast<T>(n.u);
    return true;
  case json::Number::Kind::negative_integer:
    if constexpr (std::is_unsigned_v<T>) {
      error = json::invalid_value(json::describe_signed(n.i), name);
      return false;
    } else {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) {
        error = json::invalid_value(json::describe_signed(n.i), name);
        return false;
      }
      out = static_cast<T>(n.i);
      return true;
    }
  case json::Number::Kind::floating_point:
    break;
  }
  error = json::invalid_type(json::describe_float(n.f), name);
  return false;
}

template <class T> struct IntegerCodec {
  static constexpr std::string_view kExpected = integer_name<T>();
  static bool read_text(json::TextReader& r, T& out) {
    const int c = r.skip_whitespace();
    if (c == '-' || (c >= '0' && c <= '9')) {
      json::Number n;
      if (!r.parse_number(n))
        return false;
      std::string error;
      if (!integer_from(n, out, error))
        return r.fail_here(error);
      return true;
    }
    if (c == -1)
      return r.fail_at_peek("EOF while parsing a value");
    return r.fail_invalid_type(kExpected);
  }
  static bool read_value(const json::Value& v, T& out, std::string& error) {
    if (!v.is_number()) {
      error = json::invalid_type(v.describe(), kExpected);
      return false;
    }
    return integer_from(v.as_number(), out, error);
  }
  static void write(std::string& out, T v) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
  }
  static void write_pretty(json::PrettyWriter& w, T v) { write(w.out(), v); }
};

} // namespace detail

template <> struct Codec<std::uint16_t> : detail::IntegerCodec<std::uint16_t> {};
template <> struct Codec<std::uint32_t> : detail::IntegerCodec<std::uint32_t> {};
template <> struct Codec<std::uint64_t> : detail::IntegerCodec<std::uint64_t> {};
template <> struct Codec<std::int32_t> : detail::IntegerCodec<std::int32_t> {};
template <> struct Codec<std::int64_t> : detail::IntegerCodec<std::int64_t> {};

template <> struct Codec<uint128> {
  static constexpr std::string_view kExpected = "u128";
  static void write(std::string& out, uint128 v) {
    char digits[40];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
      v /= 10;
    } while (v != 0);
    while (n > 0)
      out += digits[--n];
  }
  static void write_pretty(json::PrettyWriter& w, uint128 v) { write(w.out(), v); }
};

template <class T> struct Codec<std::optional<T>> {
  static bool read_text(json::TextReader& r, std::optional<T>& out) {
    if (r.skip_whitespace() == 'n') {
      r.eat();
      out.reset();
      return r.parse_ident("ull");
    }
    T value{};
    if (!Codec<T>::read_text(r, value))
      return false;
    out = std::move(value);
    return true;
  }
  static bool read_value(const json::Value& v, std::optional<T>& out, std::string& error) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    T value{};
    if (!Codec<T>::read_value(v, value, error))
      return false;
    out = std::move(value);
    return true;
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v)
      Codec<T>::write(out, *v);
    else
      out += "null";
  }
  static void write_pretty(json::PrettyWriter& w, const std::optional<T>& v) {
    if (v)
      Codec<T>::write_pretty(w, *v);
    else
      w.out() += "null";
  }
};

template <class T> struct Codec<std::vector<T>> {
  static constexpr std::string_view kExpected = "a sequence";
  static bool read_text(json::TextReader& r, std::vector<T>& out) {
    const int opened = detail::open_nested(r, "[", kExpected);
    if (opened == 0)
      return false;
    std::vector<T> items;
    bool first = true;
    while (r.next_element(first) > 0) {
      T item{};
      if (!Codec<T>::read_text(r, item))
        break;
      items.push_back(std::move(item));
    }
    if (!detail::close_nested(r, opened))
      return false;
    out = std::move(items);
    return true;
  }
  static bool read_value(const json::Value& v, std::vector<T>& out, std::string& error) {
    if (!v.is_array()) {
      error = json::invalid_type(v.describe(), kExpected);
      return false;
    }
    const json::Array& array = v.as_array();
    std::vector<T> items;
    items.reserve(array.size());
    for (const json::Value& element : array) {
      T item{};
      if (!Codec<T>::read_value(element, item, error))
        return false;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (i)
        out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static void write_pretty(json::PrettyWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const T& item : v) {
      w.element();
      Codec<T>::write_pretty(w, item);
    }
    w.end_array();
  }
};

// A JSON object whose member values are texts; a repeated key keeps its last value.
template <> struct Codec<std::map<std::string, std::string>> {
  using Map = std::map<std::string, std::string>;
  static constexpr std::string_view kExpected = "a map";
  static bool read_text(json::TextReader& r, Map& out) {
    const int opened = detail::open_nested(r, "{", kExpected);
    if (opened == 0)
      return false;
    Map items;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key) > 0) {
      std::string name(key);
      std::string value;
      if (!r.parse_colon() || !Codec<std::string>::read_text(r, value))
        break;
      items.insert_or_assign(std::move(name), std::move(value));
    }
    if (!detail::close_nested(r, opened))
      return false;
    out = std::move(items);
    return true;
  }
  static bool read_value(const json::Value& v, Map& out, std::string& error) {
    if (!v.is_object()) {
      error = json::invalid_type(v.describe(), kExpected);
      return false;
    }
    Map items;
    for (const auto& [key, value] : v.as_object()) {
      std::string text;
      if (!Codec<std::string>::read_value(value, text, error))
        return false;
      items.emplace(key, std::move(text));
    }
    out = std::move(items);
    return true;
  }
  static void write(std::string& out, const Map& v) {
    out += '{';
    bool first = true;
    for (const auto& [key, value] : v) {
      if (!first)
        out += ',';
      first = false;
      json::write_json_escaped_string(out, key);
      out += ':';
      json::write_json_escaped_string(out, value);
    }
    out += '}';
  }
  static void write_pretty(json::PrettyWriter& w, const Map& v) {
    w.begin_object();
    for (const auto& [key, value] : v) {
      w.key(key);
      json::write_json_escaped_string(w.out(), value);
    }
    w.end_object();
  }
};

// The codec of a record. Each member is defined with its path: read_text in record_text_path.h,
// read_value in record_value_path.h, write and write_pretty in record_writers.h (record.h includes
// all three). Each hands the record's layout and its fields' codecs to the loop of its path.
template <IsRecord R> struct Codec<R> {
  static bool read_text(json::TextReader& r, R& out);
  static bool read_value(const json::Value& v, R& out, std::string& error);
  static void write(std::string& out, const R& v);
  static void write_pretty(json::PrettyWriter& w, const R& v);
};

} // namespace kalvo::records
