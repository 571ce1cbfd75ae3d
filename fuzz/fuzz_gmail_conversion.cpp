// Arbitrary bytes as Gmail's answers: a message resource (first byte "J") converted in both modes,
// or a part's Content-Type and Content-Transfer-Encoding values and body bytes (otherwise), one
// per line. Neither may crash or hand out text that is not UTF-8, and previews keep their bound.

#include "common/text.h"
#include "modules/gmail_api/message_conversion.h"
#include "tests/support/clock.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

using namespace kalvo;

void require_utf8(std::string_view text) {
  if (!common::is_valid_utf8(text))
    std::abort();
}

void require_preview(std::string_view preview) {
  require_utf8(preview);
  std::size_t characters = 0;
  for (std::size_t pos = 0; pos < preview.size(); ++characters)
    common::decode_utf8(preview, pos);
  if (characters > gmail_api::kPreviewCharacters)
    std::abort();
}

std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty())
    return 0;
  const char mode = input.front();
  input.remove_prefix(1);
  if (mode == 'J') {
    auto message = records::read_gmail_message(input);
    if (!message)
      return 0;
    records::MailAccount account;
    account.id = "acc";
    account.email = "conta@example.com";
    const test_support::FixedClock clock{common::SystemTime{}};
    for (bool full : {false, true}) {
      const auto converted = gmail_api::build_cached_message_from_gmail(
          account, "acc:inbox:gmail:" + message->id, "inbox", *message, full, clock);
      require_preview(converted.message.bodyPreview);
      if (converted.message.body)
        require_utf8(*converted.message.body);
      require_utf8(converted.message.receivedAt);
    }
    return 0;
  }
  const std::string_view content_type = take_line(input);
  const std::string_view transfer = take_line(input);
  const std::vector<records::GmailHeader> headers = {
      {"Content-Type", std::string(content_type)},
      {"Content-Transfer-Encoding", std::string(transfer)},
  };
  const std::string text = gmail_api::decode_part_text(headers, input);
  require_utf8(text);
  require_preview(gmail_api::html_to_plain_text(text));
  gmail_api::looks_like_html(text);
  return 0;
}
