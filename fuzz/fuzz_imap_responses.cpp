// Any byte stream read as a server's responses: no crash, no hang, no read past the input. Each
// response goes through the parser its name calls for, and the whole input also goes through
// every parser directly; mailbox names that decode encode back to the same wire text.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "modules/imap/mailbox_name.h"
#include "modules/imap/response_reader.h"
#include "modules/imap/responses.h"

namespace {

using namespace kalvo::imap;

// Hands the bytes out in reads of varying size, as a network would.
class FuzzSource final : public ByteSource {
public:
  explicit FuzzSource(std::string_view bytes) : bytes_(bytes) {}
  kalvo::Result<std::size_t> read_some(char* buffer, std::size_t size) override {
    std::size_t count = std::min(size, bytes_.size() - offset_);
    if (count > 1)
      count = 1 + (offset_ * 7919) % count;
    std::memcpy(buffer, bytes_.data() + offset_, count);
    offset_ += count;
    return count;
  }

private:
  std::string_view bytes_;
  std::size_t offset_ = 0;
};

void parse_by_name(const ResponseHead& head) {
  if (head.kind == ResponseKind::continuation)
    return;
  if (head.name == "OK" || head.name == "NO" || head.name == "BAD" || head.name == "BYE" ||
      head.name == "PREAUTH") {
    auto status = parse_status(head.name, head.rest);
    if (status && status->code == "CAPABILITY")
      (void)parse_capabilities(status->code_arguments);
    if (status && (status->code == "UIDVALIDITY" || status->code == "UIDNEXT"))
      (void)parse_code_number(status->code_arguments);
    if (status && status->code == "HIGHESTMODSEQ")
      (void)parse_code_mod_sequence(status->code_arguments);
    if (status && status->code == "PERMANENTFLAGS")
      (void)parse_flag_list(status->code_arguments);
  } else if (head.name == "CAPABILITY") {
    (void)parse_capabilities(head.rest);
  } else if (head.name == "SEARCH") {
    (void)parse_search(head.rest);
  } else if (head.name == "FLAGS") {
    (void)parse_flag_list(head.rest);
  } else if (head.name == "LIST") {
    (void)parse_list(head.rest);
  } else if (head.name == "FETCH" && head.number) {
    auto message = parse_fetch(*head.number, head.rest);
    if (message)
      (void)merge_fetch(*message, head.rest);
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  FuzzSource source(bytes);
  ResponseReader reader(source, ReaderLimits{1 << 20, 1 << 20});
  for (;;) {
    auto response = reader.next();
    if (!response)
      break;
    auto head = parse_head(*response);
    if (head)
      parse_by_name(*head);
  }

  (void)parse_body_structure(bytes);
  (void)parse_fetch(1, bytes);
  (void)parse_list(bytes);
  (void)parse_search(bytes);
  (void)parse_flag_list(bytes);
  (void)parse_capabilities(bytes);
  (void)parse_status("OK", bytes);
  (void)parse_code_mod_sequence(bytes);
  if (auto name = decode_mailbox_name(bytes)) {
    auto wire = encode_mailbox_name(*name);
    // A decoded name may hold a CR, LF or NUL, which encoding refuses; every other one must
    // come back as one well-formed wire text that decodes to the same name.
    if (wire && decode_mailbox_name(*wire) != *name)
      std::abort();
  }
  return 0;
}
