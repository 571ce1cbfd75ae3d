#pragma once

// The writers of a record: the compact form (replies, event payloads, database columns) and the
// pretty form ("config.json", "settings.json"), members in table order.

#include <string>

#include "records/json/writer.h"
#include "records/record_codecs.h"
#include "records/record_table.h"

namespace kalvo::records {
namespace detail {

template <class M> inline void write_member(std::string& out, const M& m) {
  Codec<M>::write(out, m);
}
template <class M> inline void write_member_pretty(json::PrettyWriter& w, const M& m) {
  Codec<M>::write_pretty(w, m);
}

} // namespace detail

template <IsRecord R> inline void Codec<R>::write(std::string& out, const R& v) {
  out += '{';
  bool first = true;
  Record<R>::fields.apply([&](const auto&... field) {
    ((out += first ? "" : ",", first = false, json::write_json_escaped_string(out, field.key),
      out += ':', detail::write_member(out, v.*(field.member))),
     ...);
  });
  out += '}';
}

template <IsRecord R> inline void Codec<R>::write_pretty(json::PrettyWriter& w, const R& v) {
  w.begin_object();
  Record<R>::fields.apply([&](const auto&... field) {
    ((w.key(field.key), detail::write_member_pretty(w, v.*(field.member))), ...);
  });
  w.end_object();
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
