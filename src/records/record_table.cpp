/*
 * Finds the field a JSON key names and words the expected length for both reading paths.
 */
#include "records/record_table.h"

namespace kalvo::records::detail {

std::size_t match_field(const RecordLayout& layout, std::string_view key) {
  for (std::size_t i = 0; i < layout.count; ++i) {
    const FieldEntry& field = layout.fields[i];
    // An empty alias means none; without this check the key "" would match it.
    if (field.key == key || (!field.alias.empty() && field.alias == key))
      return i;
  }
  return layout.count;
}

std::string length_description(const RecordLayout& layout) {
  return fmt::format("struct {} with {} element{}", layout.name, layout.count,
                     layout.count == 1 ? "" : "s");
}

} // namespace kalvo::records::detail
