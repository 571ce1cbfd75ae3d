#pragma once

// The writers of a record: the compact form (replies, event payloads, database columns) and the
// pretty form ("config.json", "settings.json"), members in table order.

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "records/json/writer.h"
#include "records/record_codecs.h"
#include "records/record_table.h"

namespace kalvo::records {
namespace detail {

// Writes a member of type M at its address, in the compact or the pretty form.
using CompactWriting = void (*)(std::string& out, const void* member);
using PrettyWriting = void (*)(json::PrettyWriter& w, const void* member);
template <class M> void write_member(std::string& out, const void* member) {
  Codec<M>::write(out, *static_cast<const M*>(member));
}
template <class M> void write_member_pretty(json::PrettyWriter& w, const void* member) {
  Codec<M>::write_pretty(w, *static_cast<const M*>(member));
}

// The writers of a record's fields, in table order.
template <IsRecord R>
inline constexpr auto compact_writers = per_member_type<R, CompactWriting>(
    []<class M>(std::type_identity<M>) { return &write_member<M>; });
template <IsRecord R>
inline constexpr auto pretty_writers = per_member_type<R, PrettyWriting>(
    []<class M>(std::type_identity<M>) { return &write_member_pretty<M>; });

// Writes the record at `record` as an object, members in table order.
void write_record(std::string& out, const RecordLayout& layout, const CompactWriting* writers,
                  const void* record);
void write_record_pretty(json::PrettyWriter& w, const RecordLayout& layout,
                         const PrettyWriting* writers, const void* record);

} // namespace detail

template <IsRecord R> inline void Codec<R>::write(std::string& out, const R& v) {
  detail::write_record(out, detail::layout_of<R>, detail::compact_writers<R>.data(), &v);
}

template <IsRecord R> inline void Codec<R>::write_pretty(json::PrettyWriter& w, const R& v) {
  detail::write_record_pretty(w, detail::layout_of<R>, detail::pretty_writers<R>.data(), &v);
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
