/*
 * Fills a record from an already parsed JSON value, matching object members by key and array
 * elements by position. The first failure ends the walk with its text in `error`, and `record` may
 * then be partly filled. read_record_value picks the form, and failures of either form or of a
 * wrong type leave through fail_reading.
 */
#include "records/record_value_path.h"

namespace kalvo::records::detail {
namespace {

static_assert(kMaxFields <= 64, "the value path marks the fields it has met in 64 bits");

bool read_object_value(const json::Object& object, const RecordLayout& layout,
                       const ValueReading* readers, void* record, std::string& error) {
  std::uint64_t seen = 0;
  for (const auto& [name, value] : object) {
    const std::size_t index = match_field(layout, name);
    // Unknown keys are ignored without looking at their value.
    if (index == layout.count)
      continue;
    const FieldEntry& field = layout.fields[index];
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) {
      error = json::duplicate_field(field.key);
      return false;
    }
    seen |= bit;
    if (!readers[index](value, field.member(record), error))
      return false;
  }
  for (std::size_t i = 0; i < layout.count; ++i) {
    // With three fields and seen = 0b101, only field 1 is unmet, and it fails only if required.
    if (!(seen & (std::uint64_t{1} << i)) && layout.fields[i].presence == Presence::required) {
      error = json::missing_field(layout.fields[i].key);
      return false;
    }
  }
  return true;
}

bool read_array_value(const json::Array& items, const RecordLayout& layout,
                      const ValueReading* readers, void* record, std::string& error) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (i >= items.size()) {
      // If only the last two of four fields are defaulted, two elements are enough; a single one
      // fails at j = 1.
      for (std::size_t j = i; j < layout.count; ++j) {
        if (layout.fields[j].presence != Presence::defaulted) {
          error = json::invalid_length(j, length_description(layout));
          return false;
        }
      }
      return true;
    }
    if (!readers[i](items[i], layout.fields[i].member(record), error))
      return false;
  }
  // Tested after the elements are read, so a bad element is reported before the excess length.
  if (items.size() > layout.count) {
    error = json::invalid_length(items.size(), "fewer elements in array");
    return false;
  }
  return true;
}

// Runs at each enclosing record, so an outer record that holds secrets also hides text in a nested
// record's error. The constant false lets callers chain it after `||`, where it runs only on
// failure.
bool fail_reading(const RecordLayout& layout, std::string& error) {
  if (layout.holds_secrets)
    json::hide_string_in_error(error);
  return false;
}

} // namespace

bool read_record_value(const json::Value& v, const RecordLayout& layout,
                       const ValueReading* readers, std::string_view expected, void* record,
                       std::string& error) {
  if (v.is_object())
    return read_record_object(v.as_object(), layout, readers, record, error);
  if (v.is_array())
    return read_record_array(v.as_array(), layout, readers, record, error);
  error = json::invalid_type(v.describe(), expected);
  return fail_reading(layout, error);
}

bool read_record_object(const json::Object& object, const RecordLayout& layout,
                        const ValueReading* readers, void* record, std::string& error) {
  return read_object_value(object, layout, readers, record, error) || fail_reading(layout, error);
}

bool read_record_array(const json::Array& items, const RecordLayout& layout,
                       const ValueReading* readers, void* record, std::string& error) {
  return read_array_value(items, layout, readers, record, error) || fail_reading(layout, error);
}

} // namespace kalvo::records::detail
