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

// Reads a member of type M at its address; on failure `error` is the text.
using ValueReading = bool (*)(const json::Value& v, void* member, std::string& error);
template <class M> bool read_member_value(const json::Value& v, void* member, std::string& error) {
  return Codec<M>::read_value(v, *static_cast<M*>(member), error);
}

// The readers of a record's fields, in table order.
template <IsRecord R>
inline constexpr auto value_readers = per_member_type<R, ValueReading>(
    []<class M>(std::type_identity<M>) { return &read_member_value<M>; });

// Read into `record`, a fresh record of the layout, whose member initializers stand for the keys
// they do not find: a value of either form (`expected` describes the record in the error of a
// value of another type), an object, an array. The error of a record that holds secrets loses any
// text it quotes.
bool read_record_value(const json::Value& v, const RecordLayout& layout,
                       const ValueReading* readers, std::string_view expected, void* record,
                       std::string& error);
bool read_record_object(const json::Object& object, const RecordLayout& layout,
                        const ValueReading* readers, void* record, std::string& error);
bool read_record_array(const json::Array& items, const RecordLayout& layout,
                       const ValueReading* readers, void* record, std::string& error);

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
  if (!detail::read_record_value(v, detail::layout_of<R>, detail::value_readers<R>.data(),
                                 detail::expected_record<R>, &record, error))
    return false;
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
    return detail::read_record_object(object, detail::layout_of<R>, detail::value_readers<R>.data(),
                                      &record, error);
  });
}

template <IsRecord R> Result<R> read_array(const json::Array& items) {
  static_assert(detail::check_table<R>());
  return detail::read_into<R>([&](R& record, std::string& error) {
    return detail::read_record_array(items, detail::layout_of<R>, detail::value_readers<R>.data(),
                                     &record, error);
  });
}

} // namespace kalvo::records
