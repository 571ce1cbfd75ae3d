#pragma once

// The record layer: every record is a plain struct plus one field table, and every reader and
// writer of the record follows from that table. Every record header includes this one, which joins:
// - record_table.h: the table (required, defaulted and optional fields; the check that it covers
//   every member of its struct);
// - record_codecs.h: how each field type is read and written;
// - record_text_path.h and record_value_path.h: the two reading paths, with the same rules: the
//   text path (json::TextReader, members in text order, positions in errors) and the value path
//   (json::Value from the page, members in key order, no positions);
// - record_writers.h: the compact and the pretty form.
// This header includes them all and makes the named functions of each record.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/result.h"
#include "records/json/text_reader.h"
#include "records/json/value.h"
#include "records/json/writer.h"
#include "records/record_codecs.h"
#include "records/record_table.h"
#include "records/record_text_path.h"
#include "records/record_value_path.h"
#include "records/record_writers.h"

// The named functions of one record, all derived from its table. Each use lists the names it makes
// in a comment above it, so that a search for a name finds its record.
//   read_{snake}(text)              the whole text holds the record
//   read_{snake}(reader, out)       the record at the reader's position
//   read_{snake}_object(object), read_{snake}_array(array), read_{snake}_value(value)
//   read_list_of_{snake}(reader, out), read_list_of_{snake}_value(value)
//   match_{snake}_field(key)        field index, or the field count for any other key
//   write_{snake}(out, record), write_{snake}_pretty(writer, record)
// Each is a template whose one parameter is the record itself, so that a file makes only the
// readers and writers it calls: made as plain inline functions, every file that could see a record
// made all of them, deep templates that were most of the build. Called as plain functions.
#define KALVO_RECORD_FUNCTIONS(snake, Type)                                                        \
  template <class R = Type> auto read_##snake(std::string_view text)->::kalvo::Result<R> {         \
    return ::kalvo::records::read_whole_text<R>(text);                                             \
  }                                                                                                \
  template <class R = Type>                                                                        \
  bool read_##snake(::kalvo::records::json::TextReader& reader, std::type_identity_t<R>& out) {    \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  template <class R = Type>                                                                        \
  ::kalvo::Result<R> read_##snake##_object(const ::kalvo::records::json::Object& o) {              \
    return ::kalvo::records::read_object<R>(o);                                                    \
  }                                                                                                \
  template <class R = Type>                                                                        \
  ::kalvo::Result<R> read_##snake##_array(const ::kalvo::records::json::Array& a) {                \
    return ::kalvo::records::read_array<R>(a);                                                     \
  }                                                                                                \
  template <class R = Type>                                                                        \
  ::kalvo::Result<R> read_##snake##_value(const ::kalvo::records::json::Value& v) {                \
    return ::kalvo::records::read_value<R>(v);                                                     \
  }                                                                                                \
  template <class R = Type>                                                                        \
  bool read_list_of_##snake(::kalvo::records::json::TextReader& reader,                            \
                            std::vector<std::type_identity_t<R>>& out) {                           \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  template <class R = Type>                                                                        \
  ::kalvo::Result<std::vector<R>> read_list_of_##snake##_value(                                    \
      const ::kalvo::records::json::Value& v) {                                                    \
    return ::kalvo::records::read_value<std::vector<R>>(v);                                        \
  }                                                                                                \
  template <class R = Type> std::size_t match_##snake##_field(std::string_view key) {              \
    return ::kalvo::records::match_field<R>(key);                                                  \
  }                                                                                                \
  template <class R = Type>                                                                        \
  void write_##snake(std::string& out, const std::type_identity_t<R>& v) {                         \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  template <class R = Type>                                                                        \
  void write_##snake##_pretty(::kalvo::records::json::PrettyWriter& w,                             \
                              const std::type_identity_t<R>& v) {                                  \
    ::kalvo::records::write_pretty(w, v);                                                          \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())

// The writers of a record that is only ever written (a command result or an event payload), named
// in a comment above each use as well, templates like the functions above:
//   write_{snake}(out, record)      appends the compact JSON
//   write_{snake}(record)           the compact JSON in a fresh reply buffer
#define KALVO_RESULT_WRITERS(snake, Type)                                                          \
  template <class R = Type>                                                                        \
  void write_##snake(std::string& out, const std::type_identity_t<R>& v) {                         \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  template <class R = Type> std::string write_##snake(const std::type_identity_t<R>& v) {          \
    return ::kalvo::records::to_compact_json(v);                                                   \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())
