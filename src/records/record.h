#pragma once

// The record layer: every record is a plain struct plus one field table, and every reader and
// writer of the record follows from that table. Every record header includes this one, which joins:
// - record_table.h: the table (required, defaulted and optional fields; the check that it covers
//   every member of its struct) and its layout, which the loops of every path walk at run time;
// - record_codecs.h: how each field type is read and written;
// - record_text_path.h and record_value_path.h: the two reading paths, with the same rules: the
//   text path (json::TextReader, members in text order, positions in errors) and the value path
//   (json::Value from the page, members in key order, no positions);
// - record_writers.h: the compact and the pretty form.
// This header includes them all and declares the named functions of each record (below).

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
// The record's header declares them as plain functions; the .cpp file of that header defines them
// with KALVO_RECORD_FUNCTION_DEFINITIONS (below), where the check of the table stands too. They are
// made once there: each makes the codecs of its record, of the lists of it and of the types of its
// fields, which made in every file that called them were most of the build.
#define KALVO_RECORD_FUNCTIONS(snake, Type)                                                        \
  ::kalvo::Result<Type> read_##snake(std::string_view text);                                       \
  bool read_##snake(::kalvo::records::json::TextReader& reader, Type& out);                        \
  ::kalvo::Result<Type> read_##snake##_object(const ::kalvo::records::json::Object& o);            \
  ::kalvo::Result<Type> read_##snake##_array(const ::kalvo::records::json::Array& a);              \
  ::kalvo::Result<Type> read_##snake##_value(const ::kalvo::records::json::Value& v);              \
  bool read_list_of_##snake(::kalvo::records::json::TextReader& reader, std::vector<Type>& out);   \
  ::kalvo::Result<std::vector<Type>> read_list_of_##snake##_value(                                 \
      const ::kalvo::records::json::Value& v);                                                     \
  std::size_t match_##snake##_field(std::string_view key);                                         \
  void write_##snake(std::string& out, const Type& v);                                             \
  void write_##snake##_pretty(::kalvo::records::json::PrettyWriter& w, const Type& v)

// The definitions of the functions above, once per record in the .cpp file of its header, inside
// the namespace of the declarations.
#define KALVO_RECORD_FUNCTION_DEFINITIONS(snake, Type)                                             \
  ::kalvo::Result<Type> read_##snake(std::string_view text) {                                      \
    return ::kalvo::records::read_whole_text<Type>(text);                                          \
  }                                                                                                \
  bool read_##snake(::kalvo::records::json::TextReader& reader, Type& out) {                       \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  ::kalvo::Result<Type> read_##snake##_object(const ::kalvo::records::json::Object& o) {           \
    return ::kalvo::records::read_object<Type>(o);                                                 \
  }                                                                                                \
  ::kalvo::Result<Type> read_##snake##_array(const ::kalvo::records::json::Array& a) {             \
    return ::kalvo::records::read_array<Type>(a);                                                  \
  }                                                                                                \
  ::kalvo::Result<Type> read_##snake##_value(const ::kalvo::records::json::Value& v) {             \
    return ::kalvo::records::read_value<Type>(v);                                                  \
  }                                                                                                \
  bool read_list_of_##snake(::kalvo::records::json::TextReader& reader, std::vector<Type>& out) {  \
    return ::kalvo::records::read_text(reader, out);                                               \
  }                                                                                                \
  ::kalvo::Result<std::vector<Type>> read_list_of_##snake##_value(                                 \
      const ::kalvo::records::json::Value& v) {                                                    \
    return ::kalvo::records::read_value<std::vector<Type>>(v);                                     \
  }                                                                                                \
  std::size_t match_##snake##_field(std::string_view key) {                                        \
    return ::kalvo::records::match_field<Type>(key);                                               \
  }                                                                                                \
  void write_##snake(std::string& out, const Type& v) {                                            \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  void write_##snake##_pretty(::kalvo::records::json::PrettyWriter& w, const Type& v) {            \
    ::kalvo::records::write_pretty(w, v);                                                          \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())

// The writers of a record that is only ever written (a command result or an event payload), named
// in a comment above each use, declared and defined like the functions above:
//   write_{snake}(out, record)      appends the compact JSON
//   write_{snake}(record)           the compact JSON in a fresh reply buffer
#define KALVO_RESULT_WRITERS(snake, Type)                                                          \
  void write_##snake(std::string& out, const Type& v);                                             \
  std::string write_##snake(const Type& v)

#define KALVO_RESULT_WRITER_DEFINITIONS(snake, Type)                                               \
  void write_##snake(std::string& out, const Type& v) {                                            \
    ::kalvo::records::write_compact(out, v);                                                       \
  }                                                                                                \
  std::string write_##snake(const Type& v) {                                                       \
    return ::kalvo::records::to_compact_json(v);                                                   \
  }                                                                                                \
  static_assert(::kalvo::records::detail::check_table<Type>())
