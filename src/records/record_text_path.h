#pragma once

// The text path: a record read straight from JSON text (files, database columns, credential
// entries, HTTP bodies) in one pass, members in text order, errors with their line and column.
// It follows the same rules as the value path (record_value_path.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "records/json/describe.h"
#include "records/json/text_reader.h"
#include "records/record_codecs.h"
#include "records/record_table.h"

namespace kalvo::records {
namespace detail {

static_assert(kMaxFields <= 64, "the text path marks the fields it has met in 64 bits");

template <IsRecord R, std::size_t I> bool read_field_text(json::TextReader& r, R& out) {
  using M = member_type_t<R, I>;
  return Codec<M>::read_text(r, out.*(field_at<I>(Record<R>::fields).member));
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

} // namespace detail

// Reads a fresh record: keys missing inside a present record take the record's own defaults.
template <IsRecord R> inline bool Codec<R>::read_text(json::TextReader& r, R& out) {
  static_assert(detail::check_table<R>());
  const int opened = detail::open_nested(r, "{[", detail::expected_record<R>);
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

} // namespace kalvo::records
