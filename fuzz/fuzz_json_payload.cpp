// Any byte string as the arguments of a command: parsed into a value, then read as records.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "records/config_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvo::records;
  auto value = json::parse_value(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value)
    return 0;
  (void)value->describe();
  if (auto config = read_value<AppConfig>(*value)) {
    auto again = read_value<AppConfig>(*json::parse_value(to_compact_json(*config)));
    if (!again || !(*again == *config))
      std::abort();
  }
  (void)read_value<std::vector<MailRule>>(*value);
  (void)read_value<MailAccount>(*value);
  return 0;
}
