#include "records/record_writers.h"

namespace kalvo::records::detail {
namespace {

// The member of a field in a record that is only read: the entry's accessor computes the address
// and touches nothing.
const void* member_of(const FieldEntry& field, const void* record) {
  return field.member(const_cast<void*>(record));
}

} // namespace

void write_record(std::string& out, const RecordLayout& layout, const CompactWriting* writers,
                  const void* record) {
  out += '{';
  for (std::size_t i = 0; i < layout.count; ++i) {
    if (i)
      out += ',';
    json::write_json_escaped_string(out, layout.fields[i].key);
    out += ':';
    writers[i](out, member_of(layout.fields[i], record));
  }
  out += '}';
}

void write_record_pretty(json::PrettyWriter& w, const RecordLayout& layout,
                         const PrettyWriting* writers, const void* record) {
  w.begin_object();
  for (std::size_t i = 0; i < layout.count; ++i) {
    w.key(layout.fields[i].key);
    writers[i](w, member_of(layout.fields[i], record));
  }
  w.end_object();
}

} // namespace kalvo::records::detail
