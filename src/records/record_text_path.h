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

// Reads a member of type M at its address.
using TextReading = bool (*)(json::TextReader& r, void* member);
template <class M> bool read_member_text(json::TextReader& r, void* member) {
  return Codec<M>::read_text(r, *static_cast<M*>(member));
}

// The readers of a record's fields, in table order.
template <IsRecord R>
inline constexpr auto text_readers = per_member_type<R, TextReading>(
    []<class M>(std::type_identity<M>) { return &read_member_text<M>; });

// Reads the record at the reader's position, object or array form, into `record`: a fresh record
// of the layout, whose member initializers stand for the keys it does not find. `expected`
// describes the record in the error of a value of another type.
bool read_record_text(json::TextReader& r, const RecordLayout& layout, const TextReading* readers,
                      std::string_view expected, void* record);

} // namespace detail

// Reads a fresh record: keys missing inside a present record take the record's own defaults.
template <IsRecord R> inline bool Codec<R>::read_text(json::TextReader& r, R& out) {
  static_assert(detail::check_table<R>());
  R record{};
  if (!detail::read_record_text(r, detail::layout_of<R>, detail::text_readers<R>.data(),
                                detail::expected_record<R>, &record))
    return false;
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
