// Any byte string read as the stored records: no crash, no hang, no read past the input, and
// whatever reads also writes and reads back to the same record.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/config_records.h"

namespace {

using namespace kalvo::records;

template <class R> void round_trip(std::string_view text) {
  auto record = read_whole_text<R>(text);
  if (!record)
    return;
  auto again = read_whole_text<R>(to_pretty_json(*record));
  if (!again || !(*again == *record))
    std::abort();
  auto compact = read_whole_text<R>(to_compact_json(*record));
  if (!compact || !(*compact == *record))
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<AppConfig>(text);
  round_trip<AppSettings>(text);
  round_trip<MailRule>(text);
  round_trip<SignatureConfig>(text);
  return 0;
}
