/*
 * Walks JSON text straight into a record by its layout, with one reader function per field at the
 * same index. read_record_text opens the bracket, lets the object or array loop fill the members
 * and then closes it. The loops' results are not checked there, because an error stays in the
 * reader and close_nested reports it.
 */
#include "records/record_text_path.h"

namespace kalvo::records::detail {
namespace {

static_assert(kMaxFields <= 64, "the text path marks the fields it has met in 64 bits");

bool read_object_text(json::TextReader& r, const RecordLayout& layout, const TextReading* readers,
                      void* record) {
  std::uint64_t seen = 0;
  bool first = true;
  while (true) {
    std::string_view name;
    const int next = r.next_key(first, name);
    if (next < 0)
      return false;
    if (next == 0)
      break;
    const std::size_t index = match_field(layout, name);
    if (index == layout.count) {
      // The value of an unknown key must still be consumed, or the next next_key would start
      // inside this member.
      if (!r.parse_colon() || !r.skip_value())
        return false;
      continue;
    }
    const FieldEntry& field = layout.fields[index];
    const std::uint64_t bit = std::uint64_t{1} << index;
    // The bit belongs to the field, so a key followed by its alias is a duplicate too.
    if (seen & bit)
      return r.fail_unpositioned(json::duplicate_field(field.key));
    seen |= bit;
    if (!r.parse_colon() || !readers[index](r, field.member(record)))
      return false;
  }
  // Defaulted and optional fields that were not met keep what the fresh record holds.
  for (std::size_t i = 0; i < layout.count; ++i)
    if (!(seen & (std::uint64_t{1} << i)) && layout.fields[i].presence == Presence::required)
      return r.fail_unpositioned(json::missing_field(layout.fields[i].key));
  return true;
}

bool read_array_text(json::TextReader& r, const RecordLayout& layout, const TextReading* readers,
                     void* record) {
  bool first = true;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const int next = r.next_element(first);
    if (next < 0)
      return false;
    if (next == 0) {
      // With required, defaulted, required fields and one element, j passes 1 and stops at 2, so
      // the error gives length 2.
      for (std::size_t j = i; j < layout.count; ++j)
        if (layout.fields[j].presence != Presence::defaulted)
          return r.fail_unpositioned(json::invalid_length(j, length_description(layout)));
      return true;
    }
    if (!readers[i](r, layout.fields[i].member(record)))
      return false;
  }
  return true;
}

} // namespace

bool read_record_text(json::TextReader& r, const RecordLayout& layout, const TextReading* readers,
                      std::string_view expected, void* record) {
  const int opened = open_nested(r, "{[", expected);
  if (opened == 0) {
    // The value found in the record's place may itself be the secret.
    if (layout.holds_secrets)
      r.hide_string_in_error();
    return false;
  }
  if (opened == '{')
    read_object_text(r, layout, readers, record);
  else
    read_array_text(r, layout, readers, record);
  if (!close_nested(r, opened)) {
    if (layout.holds_secrets)
      r.hide_string_in_error();
    return false;
  }
  return true;
}

} // namespace kalvo::records::detail
