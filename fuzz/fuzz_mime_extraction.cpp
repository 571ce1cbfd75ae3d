// Arbitrary bytes as a fetched message: extraction must neither crash nor hand out text that is
// not UTF-8, and the part walks must finish.

#include "common/text.h"
#include "modules/sync/mime_extraction.h"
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

// Overload for a whole converted message: it runs the text check over its string fields, then
// holds the preview to 220 bytes, counted with size() and so not in characters.
void require_utf8(const records::CachedMessage& m) {
  for (const std::string* text : {&m.fromAddr, &m.toAddr, &m.ccAddr, &m.subject, &m.bodyPreview,
                                  &m.rawHeaders, &m.receivedAt}) {
    require_utf8(*text);
  }
  // The body is optional, and an absent one has nothing to check.
  if (m.body)
    require_utf8(*m.body);
  if (m.bodyPreview.size() > 220)
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Static, so the account is built on the first run and reused by later ones.
  static const records::MailAccount account = [] {
    records::MailAccount made;
    made.id = "acc";
    made.email = "eu@example.com";
    return made;
  }();
  static const std::vector<std::string> flags = {"\\Seen", "$Label"};
  // A clock fixed at the epoch keeps a run dependent on the input bytes alone, so a crashing input
  // fails again when replayed.
  test_support::FixedClock clock{common::SystemTime{}};

  // The same bytes serve as both raw arguments here, and again as the header block in the next
  // call.
  require_utf8(
      sync::parse_fetched_message(account, "acc:inbox:1", "inbox", raw, raw, flags, 0, clock));
  require_utf8(sync::parse_fetched_headers(account, 1, raw, {}, flags, 0, clock));

  // Input that does not parse as a message skips the two walks below.
  if (std::optional<mime::Message> message = mime::Message::parse(raw)) {
    for (const sync::IndexedMimePart& part : sync::index_mime_parts(*message)) {
      if (part.section.empty())
        std::abort();
    }
    for (const auto& [key, uri] : sync::collect_inline_data_uris(*message)) {
      if (key.empty() || !uri.starts_with("data:"))
        std::abort();
    }
  }
  return 0;
}
