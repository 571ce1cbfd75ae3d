#pragma once

// The record layer: every record is a plain struct plus one field table, and every reader and
// writer of the record follows from that table.
//
//   template <> struct Record<MailFolder> {
//     static constexpr std::string_view name = "MailFolder";
//     static constexpr auto fields = std::tuple{
//         required("id", &MailFolder::id), required("name", &MailFolder::name),
//         required("kind", &MailFolder::kind), defaulted("unreadCount", &MailFolder::unreadCount)};
//   };
//
// The table lists the fields in declaration order with their JSON key, an optional second key,
// and what a missing key means:
// - required: "missing field `{key}`"; in array form the array may not end before it;
// - defaulted: the value of a default-constructed record, so a struct's member initializers are
//   its defaults (a record nested as a section takes the enclosing record's initializer when the
//   section is missing, and its own initializers for keys missing inside a present section);
// - optional (std::optional members): absent when the key is missing, but its array element may
//   not be left out.
//
// Reading has two paths with the same rules: the text path (TextReader, members in text order,
// positions in errors) and the value path (json::Value from the page, members in key order, no
// positions). Writing has the compact and the pretty form. A table that does not cover every
// member of its struct does not compile.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/result.h"
#include "records/json/describe.h"
#include "records/json/text_reader.h"
#include "records/json/value.h"
#include "records/json/writer.h"

namespace kalvo::records {

// Unsigned 128-bit integers are written only (the latency of a connection test).
__extension__ typedef unsigned __int128 uint128;

enum class Presence : std::uint8_t { required, defaulted, optional };

template <class R, class M> struct Field {
  std::string_view key;
  M R::*member;
  Presence presence;
  std::string_view alias;
};

template <class R, class M> constexpr Field<R, M> required(std::string_view key, M R::*member) {
  return {key, member, Presence::required, {}};
}
template <class R, class M>
constexpr Field<R, M> defaulted(std::string_view key, M R::*member, std::string_view alias = {}) {
  return {key, member, Presence::defaulted, alias};
}
template <class R, class M>
constexpr Field<R, std::optional<M>> optional(std::string_view key, std::optional<M> R::*member) {
  return {key, member, Presence::optional, {}};
}

// Specialised once per record: `name` and `fields` as shown above.
template <class R> struct Record;

template <class R>
concept IsRecord = requires {
  Record<R>::name;
  Record<R>::fields;
};

// How one field type is read and written. Specialised for the scalar types, optional, vector,
// map of text to text and records below; a record with a field type of its own adds one.
template <class T, class = void> struct Codec;

namespace detail {

// The number of members of an aggregate: the largest n for which T{{}, ..., {}} with n empty
// braces is valid.
template <class T> constexpr std::size_t aggregate_member_count() {
#define KALVO_B4                                                                                   \
  {}, {}, {}, {}
#define KALVO_COUNT(n, ...)                                                                        \
  if constexpr (requires { T{__VA_ARGS__}; })                                                      \
    return n;                                                                                      \
  else
  KALVO_COUNT(24, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(23, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(22, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(21, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(20, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(19, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(18, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(17, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(16, KALVO_B4, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(15, KALVO_B4, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(14, KALVO_B4, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(13, KALVO_B4, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(12, KALVO_B4, KALVO_B4, KALVO_B4)
  KALVO_COUNT(11, KALVO_B4, KALVO_B4, {}, {}, {})
  KALVO_COUNT(10, KALVO_B4, KALVO_B4, {}, {})
  KALVO_COUNT(9, KALVO_B4, KALVO_B4, {})
  KALVO_COUNT(8, KALVO_B4, KALVO_B4)
  KALVO_COUNT(7, KALVO_B4, {}, {}, {})
  KALVO_COUNT(6, KALVO_B4, {}, {})
  KALVO_COUNT(5, KALVO_B4, {})
  KALVO_COUNT(4, KALVO_B4)
  KALVO_COUNT(3, {}, {}, {})
  KALVO_COUNT(2, {}, {})
  KALVO_COUNT(1, {})
  return 0;
#undef KALVO_COUNT
#undef KALVO_B4
}

template <class F> struct field_member;
template <class R, class M> struct field_member<Field<R, M>> { using type = M; };

template <class R, std::size_t I>
using member_type_t =
    typename field_member<std::remove_cvref_t<decltype(std::get<I>(Record<R>::fields))>>::type;

} // namespace detail

// A record that holds tokens or passwords says `static constexpr bool holds_secrets = true;` in
// its Record<> specialisation: its reading errors, nested ones included, then describe a misplaced
// text by its kind alone, never by its content.
template <class R>
concept HoldsSecrets = IsRecord<R> && requires {
  requires Record<R>::holds_secrets;
};

template <IsRecord R>
inline constexpr std::size_t field_count = std::tuple_size_v<decltype(Record<R>::fields)>;

// "struct {Name}"
template <IsRecord R> std::string type_description() {
  return fmt::format("struct {}", Record<R>::name);
}

// "struct {Name} with {N} elements", shown when an array form is too short.
template <IsRecord R> std::string length_description() {
  return fmt::format("struct {} with {} element{}", Record<R>::name, field_count<R>,
                     field_count<R> == 1 ? "" : "s");
}

// The index of the field that `key` names, or field_count<R> for a key the record does not have.
template <IsRecord R> std::size_t match_field(std::string_view key) {
  std::size_t found = field_count<R>;
  std::size_t i = 0;
  std::apply(
      [&](const auto&... field) {
        ((found == field_count<R> &&
                  (field.key == key || (!field.alias.empty() && field.alias == key))
              ? void(found = i)
              : void(),
          ++i),
         ...);
      },
      Record<R>::fields);
  return found;
}

namespace detail {

template <IsRecord R> constexpr auto presences() {
  return std::apply(
      [](const auto&... f) { return std::array<Presence, sizeof...(f)>{f.presence...}; },
      Record<R>::fields);
}
template <IsRecord R> constexpr auto keys() {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      Record<R>::fields);
}

template <IsRecord R> constexpr bool check_table() {
  static_assert(field_count<R> == aggregate_member_count<R>(),
                "the field table must list every member of the record");
  static_assert(field_count<R> <= 64, "records hold at most 64 fields");
  return true;
}

// --- text path --------------------------------------------------------------------------------

template <IsRecord R, std::size_t I> bool read_field_text(json::TextReader& r, R& out) {
  using M = member_type_t<R, I>;
  return Codec<M>::read_text(r, out.*(std::get<I>(Record<R>::fields).member));
}

template <IsRecord R, std::size_t... Is>
constexpr auto make_text_readers(std::index_sequence<Is...>) {
  return std::array<bool (*)(json::TextReader&, R&), sizeof...(Is)>{&read_field_text<R, Is>...};
}

template <IsRecord R> bool read_object_text(json::TextReader& r, R& out) {
  static constexpr auto readers = make_text_readers<R>(std::make_index_sequence<field_count<R>>{});
  static constexpr auto presence = presences<R>();
  static constexpr auto key = keys<R>();
  std::uint64_t seen = 0;
  bool first = true;
  while (true) {
    std::string_view name;
    const int next = r.next_key(first, name);
    if (next < 0)
      return false;
    if (next == 0)
      break;
    const std::size_t index = match_field<R>(name);
    if (index == field_count<R>) {
      if (!r.parse_colon() || !r.skip_value())
        return false;
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit)
      return r.fail_unpositioned(json::duplicate_field(key[index]));
    seen |= bit;
    if (!r.parse_colon() || !readers[index](r, out))
      return false;
  }
  for (std::size_t i = 0; i < field_count<R>; ++i)
    if (!(seen & (std::uint64_t{1} << i)) && presence[i] == Presence::required)
      return r.fail_unpositioned(json::missing_field(key[i]));
  return true;
}

template <IsRecord R> bool read_array_text(json::TextReader& r, R& out) {
  static constexpr auto readers = make_text_readers<R>(std::make_index_sequence<field_count<R>>{});
  static constexpr auto presence = presences<R>();
  bool first = true;
  for (std::size_t i = 0; i < field_count<R>; ++i) {
    const int next = r.next_element(first);
    if (next < 0)
      return false;
    if (next == 0) {
      for (std::size_t j = i; j < field_count<R>; ++j)
        if (presence[j] != Presence::defaulted)
          return r.fail_unpositioned(json::invalid_length(j, length_description<R>()));
      return true;
    }
    if (!readers[i](r, out))
      return false;
  }
  return true;
}

// --- value path -------------------------------------------------------------------------------

template <IsRecord R, std::size_t I>
bool read_field_value(const json::Value& v, R& out, std::string& error) {
  using M = member_type_t<R, I>;
  return Codec<M>::read_value(v, out.*(std::get<I>(Record<R>::fields).member), error);
}

template <IsRecord R, std::size_t... Is>
constexpr auto make_value_readers(std::index_sequence<Is...>) {
  return std::array<bool (*)(const json::Value&, R&, std::string&), sizeof...(Is)>{
      &read_field_value<R, Is>...};
}

template <IsRecord R>
bool read_object_value(const json::Object& object, R& out, std::string& error) {
  static constexpr auto readers = make_value_readers<R>(std::make_index_sequence<field_count<R>>{});
  static constexpr auto presence = presences<R>();
  static constexpr auto key = keys<R>();
  std::uint64_t seen = 0;
  for (const auto& [name, value] : object) {
    const std::size_t index = match_field<R>(name);
    if (index == field_count<R>)
      continue;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) {
      error = json::duplicate_field(key[index]);
      return false;
    }
    seen |= bit;
    if (!readers[index](value, out, error))
      return false;
  }
  for (std::size_t i = 0; i < field_count<R>; ++i) {
    if (!(seen & (std::uint64_t{1} << i)) && presence[i] == Presence::required) {
      error = json::missing_field(key[i]);
      return false;
    }
  }
  return true;
}

template <IsRecord R> bool read_array_value(const json::Array& items, R& out, std::string& error) {
  static constexpr auto readers = make_value_readers<R>(std::make_index_sequence<field_count<R>>{});
  static constexpr auto presence = presences<R>();
  for (std::size_t i = 0; i < field_count<R>; ++i) {
    if (i >= items.size()) {
      for (std::size_t j = i; j < field_count<R>; ++j) {
        if (presence[j] != Presence::defaulted) {
          error = json::invalid_length(j, length_description<R>());
          return false;
        }
      }
      return true;
    }
    if (!readers[i](items[i], out, error))
      return false;
  }
  if (items.size() > field_count<R>) {
    error = json::invalid_length(items.size(), "fewer elements in array");
    return false;
  }
  return true;
}

} // namespace detail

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
  static void write(std::string& out, T v) { fmt::format_to(std::back_inserter(out), "{}", v); }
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

namespace detail {
template <IsRecord R> bool fail_reading(std::string& error) {
  if constexpr (HoldsSecrets<R>)
    json::hide_string_in_error(error);
  return false;
}
} // namespace detail

template <IsRecord R> struct Codec<R> {
  static inline const std::string kExpected = type_description<R>();

  // Reads a fresh record: keys missing inside a present record take the record's own defaults.
  static bool read_text(json::TextReader& r, R& out) {
    static_assert(detail::check_table<R>());
    const int opened = detail::open_nested(r, "{[", kExpected);
    if (opened == 0) {
      // The value found in the record's place may itself be the secret.
      if constexpr (HoldsSecrets<R>)
        r.hide_string_in_error();
      return false;
    }
    R record{};
    if (opened == '{')
      detail::read_object_text(r, record);
    else
      detail::read_array_text(r, record);
    if (!detail::close_nested(r, opened)) {
      if constexpr (HoldsSecrets<R>)
        r.hide_string_in_error();
      return false;
    }
    out = std::move(record);
    return true;
  }

  static bool read_value(const json::Value& v, R& out, std::string& error) {
    static_assert(detail::check_table<R>());
    R record{};
    if (v.is_object()) {
      if (!detail::read_object_value(v.as_object(), record, error))
        return detail::fail_reading<R>(error);
    } else if (v.is_array()) {
      if (!detail::read_array_value(v.as_array(), record, error))
        return detail::fail_reading<R>(error);
    } else {
      error = json::invalid_type(v.describe(), kExpected);
      return detail::fail_reading<R>(error);
    }
    out = std::move(record);
    return true;
  }

  static void write(std::string& out, const R& v) {
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... field) {
          ((out += first ? "" : ",", first = false, json::write_json_escaped_string(out, field.key),
            out += ':', write_member(out, v.*(field.member))),
           ...);
        },
        Record<R>::fields);
    out += '}';
  }

  static void write_pretty(json::PrettyWriter& w, const R& v) {
    w.begin_object();
    std::apply(
        [&](const auto&... field) {
          ((w.key(field.key), write_member_pretty(w, v.*(field.member))), ...);
        },
        Record<R>::fields);
    w.end_object();
  }

private:
  template <class M> static void write_member(std::string& out, const M& m) {
    Codec<M>::write(out, m);
  }
  template <class M> static void write_member_pretty(json::PrettyWriter& w, const M& m) {
    Codec<M>::write_pretty(w, m);
  }
};

// --- entry points -----------------------------------------------------------------------------

// Reads a value of type T at the reader's position (a record, list or scalar field type).
template <class T> bool read_text(json::TextReader& r, T& out) {
  return Codec<T>::read_text(r, out);
}

// Reads a whole text that holds one T and nothing else but white space.
template <class T> Result<T> read_whole_text(std::string_view text) {
  json::TextReader reader(text);
  T value{};
  if (!Codec<T>::read_text(reader, value) || !reader.finish_text())
    return fail(reader.take_error());
  return value;
}

namespace detail {
template <class T, class Read> Result<T> read_into(Read&& read) {
  T value{};
  std::string error;
  if (!read(value, error))
    return fail(std::move(error));
  return value;
}
} // namespace detail

// Reads a T from a parsed value (object or array form for a record).
template <class T> Result<T> read_value(const json::Value& v) {
  return detail::read_into<T>(
      [&](T& value, std::string& error) { return Codec<T>::read_value(v, value, error); });
}

template <IsRecord R> Result<R> read_object(const json::Object& object) {
  static_assert(detail::check_table<R>());
  return detail::read_into<R>([&](R& record, std::string& error) {
    return detail::read_object_value(object, record, error) || detail::fail_reading<R>(error);
  });
}

template <IsRecord R> Result<R> read_array(const json::Array& items) {
  static_assert(detail::check_table<R>());
  return detail::read_into<R>([&](R& record, std::string& error) {
    return detail::read_array_value(items, record, error) || detail::fail_reading<R>(error);
  });
}

template <class T> void write_compact(std::string& out, const T& v) {
  Codec<T>::write(out, v);
}
template <class T> void write_pretty(json::PrettyWriter& w, const T& v) {
  Codec<T>::write_pretty(w, v);
}

// The compact text of a value, in a fresh reply buffer.
template <class T> std::string to_compact_json(const T& v) {
  std::string out = json::new_reply_buffer();
  Codec<T>::write(out, v);
  return out;
}

// The pretty text of a value, as "config.json" holds it (no final line feed).
template <class T> std::string to_pretty_json(const T& v) {
  std::string out;
  json::PrettyWriter writer(out);
  Codec<T>::write_pretty(writer, v);
  return out;
}

} // namespace kalvo::records

// The named functions of one record, all derived from its table:
//   read_{snake}(text)              the whole text holds the record
//   read_{snake}(reader, out)       the record at the reader's position
//   read_{snake}_object(object), read_{snake}_array(array), read_{snake}_value(value)
//   read_list_of_{snake}(reader, out), read_list_of_{snake}_value(value)
//   match_{snake}_field(key)        field index, or the field count for any other key
//   write_{snake}(out, record), write_{snake}_pretty(writer, record)
#define KALVO_RECORD_FUNCTIONS(snake, Type)                                                        \
  inline ::kalvo::Result<Type> read_##snake(std::string_view text) {                               \
    return ::kalvo::records::read_whole_text<Type>(text);                                          \
  }                                                                                                \
  inline bool read_##snake(::kalvo::records::json::TextReader& reader, Type& out) {                \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  inline ::kalvo::Result<Type> read_##snake##_object(const ::kalvo::records::json::Object& o) {    \
    return ::kalvo::records::read_object<Type>(o);                                                 \
  }                                                                                                \
  inline ::kalvo::Result<Type> read_##snake##_array(const ::kalvo::records::json::Array& a) {      \
    return ::kalvo::records::read_array<Type>(a);                                                  \
  }                                                                                                \
  inline ::kalvo::Result<Type> read_##snake##_value(const ::kalvo::records::json::Value& v) {      \
    return ::kalvo::records::read_value<Type>(v);                                                  \
  }                                                                                                \
  inline bool read_list_of_##snake(::kalvo::records::json::TextReader& reader,                     \
                                   std::vector<Type>& out) {                                       \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  inline ::kalvo::Result<std::vector<Type>> read_list_of_##snake##_value(                          \
      const ::kalvo::records::json::Value& v) {                                                    \
    return ::kalvo::records::read_value<std::vector<Type>>(v);                                     \
  }                                                                                                \
  inline std::size_t match_##snake##_field(std::string_view key) {                                 \
    return ::kalvo::records::match_field<Type>(key);                                               \
  }                                                                                                \
  inline void write_##snake(std::string& out, const Type& v) {                                     \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  inline void write_##snake##_pretty(::kalvo::records::json::PrettyWriter& w, const Type& v) {     \
    ::kalvo::records::write_pretty(w, v);                                                          \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())

// The writers of a record that is only ever written (a command result or an event payload):
//   write_{snake}(out, record)      appends the compact JSON
//   write_{snake}(record)           the compact JSON in a fresh reply buffer
#define KALVO_RESULT_WRITERS(snake, Type)                                                          \
  inline void write_##snake(std::string& out, const Type& v) {                                     \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  inline std::string write_##snake(const Type& v) {                                                \
    return ::kalvo::records::to_compact_json(v);                                                   \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())
