// Any byte string read as compose HTML (a reply quotes mail from anyone): no crash, no hang, no
// read past the input, and a text that is UTF-8 with never two blank lines in a row.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"
#include "modules/mime/html_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const std::string text = kalvo::mime::plain_text_of_html(html);
  if (!kalvo::common::is_valid_utf8(text))
    std::abort();
  if (text.find("\n\n\n") != std::string::npos || text.starts_with("\n"))
    std::abort();
  if (!text.empty() && !text.ends_with("\n"))
    std::abort();
  return 0;
}
