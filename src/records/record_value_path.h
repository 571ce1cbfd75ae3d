#pragma once

// The value path: a record read from a parsed json::Value (the arguments of the page's commands),
// members in key order, errors without positions. It follows the same rules as the text path
// (record_text_path.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "common/result.h"
#include "records/json/describe.h"
#include "records/json/value.h"
#include "records/record_codecs.h"
#include "records/record_table.h"

namespace kalvo::records {
namespace detail {

static_assert(kMaxFields <= 64, "the value path marks the fields it has met in 64 bits");

template <IsRecord R, std::size_t I>
bool read_field_value(const json::Value& v, R& out, std::string& error) {
  using M = member_type_t<R, I>;
  return Codec<M>::read_value(v, out.*(field_at<I>(Record<R>::fields).member), error);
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

// The error of a record that holds secrets loses any text it quotes.
template <IsRecord R> bool fail_reading(std::string& error) {
  if constexpr (HoldsSecrets<R>)
    json::hide_string_in_error(error);
  return false;
}

template <class T, class Read> Result<T> read_into(Read&& read) {
  T value{};
  std::string error;
  if (!read(value, error))
    return fail(std::move(error));
  return value;
}

} // namespace detail

template <IsRecord R>
inline bool Codec<R>::read_value(const json::Value& v, R& out, std::string& error) {
  static_assert(detail::check_table<R>());
  R record{};
  if (v.is_object()) {
    if (!detail::read_object_value(v.as_object(), record, error))
      return detail::fail_reading<R>(error);
  } else if (v.is_array()) {
    if (!detail::read_array_value(v.as_array(), record, error))
      return detail::fail_reading<R>(error);
  } else {
    error = json::invalid_type(v.describe(), detail::expected_record<R>);
    return detail::fail_reading<R>(error);
  }
  out = std::move(record);
  return true;
}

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

} // namespace kalvo::records
